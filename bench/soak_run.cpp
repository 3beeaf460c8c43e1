// The soak's memory and descriptors, from /proc, of the parent (which draws the live lines) and of
// the child that runs the rounds.
#include "bench/soak_run.h"

#include <ctype.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/procfs.h"
#include "harness/detached.h"
#include "harness/line.h"
#include "harness/scratch_dir.h"

namespace bench {

namespace {

// The first child of pid, or -1.
pid_t child_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t c = -1;
    in >> c;
    return c;
}

void sample(pid_t parent, pid_t child, results::soak_figures::at &a) {
    a.rss_kb[0] = status_kb(parent, "VmRSS");
    a.rss_kb[1] = status_kb(child, "VmRSS");
    a.fds[0] = open_files(parent);
    a.fds[1] = open_files(child);
}

} // namespace

void measure_soak(const std::string &bin, results &res, int seconds) {
    std::string dspsim = bin.substr(0, bin.rfind('/') + 1) + "dspsim";
    if (access(dspsim.c_str(), X_OK) != 0) {
        res.soak.state = "dspsim not found next to dspdemo";
        return;
    }
    progress("a soak of the check for %d s against dspsim", seconds);
    harness::scratch_dir dir;
    std::string link = dir / "dsp";
    pid_t sim = harness::spawn_detached({dspsim, "--link", link}, {});
    int64_t until = harness::now_ns() + 3000000000LL;
    while (!std::filesystem::is_symlink(link) && harness::now_ns() < until)
        usleep(2000);
    int64_t t0 = harness::now_ns();
    int out[2];
    if (pipe(out) != 0) {
        res.soak.state = "no pipe for the soak's output";
        kill(sim, SIGTERM);
        harness::wait_status(sim);
        return;
    }
    pid_t soak = harness::spawn_detached(
        {bin, "--check", "--for", std::to_string(seconds) + "s", "--junit", dir / "soak.xml", link},
        {}, out[1]);
    close(out[1]);
    // After its first line of live figures (a period, some 12 s), when everything a round and a
    // live line need has been had once: that line costs the parent its output buffer.
    std::string got;
    while (got.find('\n') == std::string::npos && harness::now_ns() - t0 < 30000000000LL) {
        struct pollfd p = {out[0], POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
        }
    }
    pid_t child = child_of(soak);
    sample(soak, child, res.soak.start);
    res.soak.start_s = (double)(harness::now_ns() - t0) / 1e9;
    // A little before the end: the child still runs its last round.
    int64_t last = t0 + (int64_t)(seconds - 2) * 1000000000LL;
    while (harness::now_ns() < last)
        usleep(100000);
    sample(soak, child, res.soak.end);
    char buf[4096];
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    int status = harness::wait_status(soak);
    res.soak.seconds = (double)(harness::now_ns() - t0) / 1e9;
    kill(sim, SIGTERM);
    harness::wait_status(sim);
    // "3 of 12 rounds failed": the rounds run, from the report's testcase of the rounds.
    std::string xml = dir.read("soak.xml");
    size_t at = xml.find(" rounds failed; ");
    if (at != std::string::npos) {
        size_t from = at;
        while (from > 0 && isdigit((unsigned char)xml[from - 1]))
            from--;
        res.soak.rounds = atoi(xml.c_str() + from);
    }
    if (status != 0)
        gross_fault(res, "dspdemo --check --for %ds against dspsim: exit status %d", seconds,
                    status);
    res.soak.state = "";
}

} // namespace bench
