#include "bench/line_run.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "bench/procfs.h"
#include "bench/results.h"
#include "harness/detached.h"
#include "harness/line.h"
#include "harness/scratch_dir.h"

namespace bench {

namespace {

enum { LINE = 64 };

// dspsim at a link with its glass beside it, until it goes out of scope.
struct glass_sim {
    pid_t pid;
    std::string link;
    glass_sim(const std::string &bin, std::string at) : link(std::move(at)) {
        pid = harness::spawn_detached({bin, "--link", link, "--glass", link + ".glass"}, {});
        int64_t end = harness::now_ns() + 3000000000LL;
        while (!std::filesystem::is_symlink(link) && harness::now_ns() < end)
            usleep(2000);
    }
    ~glass_sim() {
        kill(pid, SIGTERM);
        harness::wait_status(pid);
    }
};

// A process's proportional share of the memory it maps (Pss), in kB, 0 when it is gone: pages
// shared after a fork count once between the processes that share them, not once in each.
long pss_kb(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE *f = fopen(path, "re");
    long kb = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "Pss: %ld kB", &kb) == 1)
            break;
    if (f)
        fclose(f);
    return kb;
}

// The memory of pid and of every process below it, in kB, as /proc lists them now.
long tree_rss_kb(pid_t top) {
    std::map<pid_t, pid_t> parent;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            pid_t pid = (pid_t)atoi(e->d_name);
            if (pid <= 0)
                continue;
            char path[64], buf[512];
            snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
            FILE *f = fopen(path, "re");
            if (!f)
                continue;
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            fclose(f);
            buf[n] = 0;
            // The parent is the second field after the name, which ends at the last ')'.
            const char *end = strrchr(buf, ')');
            int ppid = 0;
            if (end && sscanf(end + 1, " %*c %d", &ppid) == 1)
                parent[pid] = (pid_t)ppid;
        }
        closedir(d);
    }
    long kb = 0;
    for (const auto &[pid, ppid] : parent) {
        bool below = false;
        for (pid_t p = pid; p > 1 && !below; p = parent.count(p) ? parent[p] : 0)
            below = p == top;
        if (below)
            kb += pss_kb(pid);
    }
    return kb;
}

struct one_run {
    bool ok = false;
    double wall_s = 0, cpu_s = 0;
    long peak_kb = 0;
};

// One --check of n displays, judged or not: its wall time, the processor time of it and every
// process it waited for, and the largest sum of their memory seen, sampled every 20 ms.
one_run check_of(const std::string &bin, const std::string &dspsim, int n, bool judged) {
    harness::scratch_dir dir;
    std::vector<std::unique_ptr<glass_sim>> sims;
    std::vector<std::string> args = {bin,           "--check", "--junit",
                                     dir / "r.xml", "--json",  dir / "r.json"};
    if (judged) {
        std::string judge = dir.write(
            "judge", "#!/bin/sh\n[ \"$(cat \"$DSPDEMO_DEVICE.glass\")\" = \"$DSPDEMO_EXPECT\" ]\n");
        chmod(judge.c_str(), 0755);
        args.insert(args.end(), {"--judge", judge});
    }
    for (int i = 0; i < n; i++) {
        sims.push_back(std::make_unique<glass_sim>(dspsim, dir / ("dsp" + std::to_string(i))));
        args.push_back(sims.back()->link);
    }
    one_run r;
    int64_t t0 = harness::now_ns();
    pid_t pid = harness::spawn_detached(args, {});
    int st = 0;
    struct rusage ru = {};
    for (;;) {
        pid_t w = wait4(pid, &st, WNOHANG, &ru);
        if (w == pid)
            break;
        r.peak_kb = std::max(r.peak_kb, tree_rss_kb(pid));
        usleep(20000);
    }
    r.wall_s = (double)(harness::now_ns() - t0) / 1e9;
    r.cpu_s = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!r.ok)
        fprintf(stderr, "dspbench: --check of %d dspsim%s: status %d\n", n,
                judged ? ", judged" : "", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int measure_line(const std::string &bin, int rounds) {
    std::string dspsim = bin.substr(0, bin.rfind('/') + 1) + "dspsim";
    // [judged][64 at once]
    std::vector<double> wall[2][2], cpu[2][2];
    long peak[2][2] = {};
    bool ok = true;
    for (int round = 0; round < rounds; round++)
        for (int judged = 0; judged < 2; judged++)
            for (int many = 0; many < 2; many++) {
                progress("line: round %d of %d, %d display%s%s", round + 1, rounds, many ? LINE : 1,
                         many ? "s" : "", judged ? ", judged" : "");
                one_run r = check_of(bin, dspsim, many ? LINE : 1, judged);
                ok = ok && r.ok;
                wall[judged][many].push_back(r.wall_s);
                cpu[judged][many].push_back(r.cpu_s / (many ? LINE : 1));
                peak[judged][many] = std::max(peak[judged][many], r.peak_kb);
            }
    printf("dspbench --line: %s, %d rounds (medians)\n\n", bin.c_str(), rounds);
    printf("  %-44s %10s %12s %14s %12s\n", "run", "wall", "vs one", "CPU a display",
           "peak memory");
    for (int judged = 0; judged < 2; judged++)
        for (int many = 0; many < 2; many++) {
            char name[64];
            snprintf(name, sizeof name, "--check of %d dspsim%s%s", many ? LINE : 1,
                     many ? "s at once" : "", judged ? ", judged" : "");
            double one = median(wall[0][0]);
            printf("  %-44s %8.3f s %10.3f x %11.1f ms %9.1f MB\n", name,
                   median(wall[judged][many]), median(wall[judged][many]) / one,
                   median(cpu[judged][many]) * 1000, (double)peak[judged][many] / 1024);
        }
    printf("\n  64 judged against one judged: %.3f x (target at most 1.05 x)\n",
           median(wall[1][1]) / median(wall[1][0]));
    printf("  64 unjudged against one unjudged: %.3f x\n", median(wall[0][1]) / median(wall[0][0]));
    return ok ? 0 : 1;
}

} // namespace bench
