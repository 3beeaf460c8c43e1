// dspbench: the built dspdemo in a pseudo-terminal, with COM2 on another pseudo-terminal whose
// bytes it reads with their arrival times. It measures what the operator and the display notice
// (the cost of an idle menu, keystroke latency, frame pacing, the reply and its time-out,
// start-up and memory) and prints one table of the figures against their targets. Where tio or
// picocom is installed, the keystroke measurement runs on them as well, in the same run.
//
// --short takes fewer samples and a shorter idle window, for CI, and then fails only on a gross
// regression: an idle menu that costs more than 5 % of a core, a frame gap shorter than the
// display needs by more than the receive jitter measured in the same run (and again when that
// frame is measured once more), a frame lost or garbled, or a program that stops answering.
// Noisy absolute figures never fail it.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "bench/measure.h"
#include "bench/line_run.h"
#include "bench/mixed_run.h"
#include "bench/net_run.h"
#include "bench/results.h"
#include "bench/table.h"

namespace {

std::string locate_dspdemo(const char *given) {
    if (given)
        return given;
    // Next to the build tree: dspbench is <build>/bench/dspbench, dspdemo is <build>/dspdemo.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir = self;
        dir = dir.substr(0, dir.rfind('/'));
        std::string p = dir.substr(0, dir.rfind('/')) + "/dspdemo";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
#ifdef DSPDEMO_BUILT
    if (access(DSPDEMO_BUILT, X_OK) == 0)
        return DSPDEMO_BUILT;
#endif
    return "";
}

const char usage[] = "Usage: dspbench [--short | --mixed MINUTES | --keys N | --server N |\n"
                     "                --line N] [path/to/dspdemo]\n"
                     "\n"
                     "Runs dspdemo in pseudo-terminals and prints one table of its figures:\n"
                     "idle CPU, keystroke -> line latency (also through tio and picocom when\n"
                     "installed), frame gaps, F10, the F9 reply and its time-out, start-up and\n"
                     "peak RSS. Without a path it uses the dspdemo of its own build tree.\n"
                     "\n"
                     "  --short  fewer samples (about 40 s), for CI: the exit status is non-zero\n"
                     "           only on a gross regression (idle CPU above 5 %, a frame gap\n"
                     "           shorter than mandated beyond the measured receive jitter, twice,\n"
                     "           a lost or garbled frame, a program that stops answering)\n"
                     "\n"
                     "  --mixed MINUTES  only the long mixed run (keys, resizes, exchanges, the\n"
                     "           display unplugged and back, with --trace) for so many minutes,\n"
                     "           printing the resident memory every 10 s\n"
                     "\n"
                     "  --keys N  only the idle window and the keystroke rows, N keys on each\n"
                     "           program, idle and with the other processors busy\n"
                     "\n"
                     "  --server N  only the rows through a serial server (ser2net on\n"
                     "           127.0.0.1): N keys to dspdemo, miniterm and socat, the gaps\n"
                     "           of N/10 frames beside a reference sender's, and the check\n"
                     "           against the check on the line\n"
                     "  --line N  only the line rows: --check of 64 dspsims at once against\n"
                     "           one, with and without a judge of the glass, N rounds each\n"
                     "\n"
                     "Without --short the exit status is also non-zero when a target is missed.\n";

// The long mixed run alone, its memory as it goes; non-zero when something did not come.
int mixed_only(const std::string &bin, int minutes) {
    bench::progress("mixed run of %s, %d min", bin.c_str(), minutes);
    bench::mixed_run r = bench::run_mixed(bin, minutes * 60, [](const bench::mixed_run::sample &s) {
        printf("%7.0f s  VmRSS %ld kB\n", s.s, s.rss_kb);
        fflush(stdout);
    });
    printf("\nkeys %d, resizes %d, replies %d, replugs %d\n", r.keys, r.resizes, r.replies,
           r.replugs);
    printf("VmRSS after the first replug %ld kB, at the end %ld kB: %+ld kB\n", r.start_kb,
           r.end_kb, r.end_kb - r.start_kb);
    for (const auto &f : r.faults)
        printf("fault: %s\n", f.c_str());
    return r.faults.empty() && r.start_kb >= 0 && r.end_kb >= 0 ? 0 : 1;
}

// The table, what a second look found, and the verdict of the run as its exit status.
int report(const std::string &bin, bool short_run, double seconds, const bench::results &res) {
    bench::table t = bench::build_table(res);
    printf("dspbench%s: %s, %.0f s\n\n", short_run ? " --short" : "", bin.c_str(), seconds);
    bench::print_table(t, stdout);
    bench::print_confirmation(res, stdout);
    if (!res.gross.empty()) {
        printf("\nGROSS REGRESSION (%zu):\n", res.gross.size());
        for (size_t i = 0; i < res.gross.size() && i < 10; i++)
            printf("- %s\n", res.gross[i].c_str());
        if (res.gross.size() > 10)
            printf("- and %zu more\n", res.gross.size() - 10);
        return 1;
    }
    if (short_run) {
        printf("\nshort run: no gross regression (idle CPU ≤ 5 %%, no gap shorter than mandated "
               "beyond the receive jitter, every frame whole)\n");
        return 0;
    }
    if (t.target_missed) {
        printf("\nsome targets missed (FAIL above)\n");
        return 1;
    }
    return 0;
}

// The keystroke rows of the table alone.
int keys_report(const std::string &bin, double seconds, const bench::results &res) {
    bench::table t = bench::build_table(res), keys;
    for (const bench::row &r : t.rows)
        if (r.figure.find("key → ") != std::string::npos ||
            r.figure.find("read → ") != std::string::npos ||
            r.figure.find("line write → ") != std::string::npos ||
            r.figure.find("idle CPU") != std::string::npos) {
            keys.rows.push_back(r);
            keys.target_missed = keys.target_missed || r.result == "FAIL";
        }
    printf("dspbench --keys: %s, %.0f s\n\n", bin.c_str(), seconds);
    bench::print_table(keys, stdout);
    return res.gross.empty() && !keys.target_missed ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    bool short_run = false;
    int mixed_minutes = 0, keys = 0, server_keys = 0, line_rounds = 0;
    const char *given = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            short_run = true;
        } else if (strcmp(argv[i], "--mixed") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            mixed_minutes = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--keys") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            keys = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            server_keys = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--line") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            line_rounds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        } else if (argv[i][0] == '-' || given) {
            fprintf(stderr, "dspbench: unexpected argument '%s' (try --help)\n", argv[i]);
            return 2;
        } else {
            given = argv[i];
        }
    }
    std::string bin = locate_dspdemo(given);
    if (bin.empty() || access(bin.c_str(), X_OK) != 0) {
        fprintf(stderr, "dspbench: dspdemo not found%s%s; give its path\n", given ? " at " : "",
                given ? given : "");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (mixed_minutes)
        return mixed_only(bin, mixed_minutes);
    if (server_keys)
        return bench::measure_serial_server(bin, server_keys, std::max(server_keys / 10, 5), 3);
    if (line_rounds)
        return bench::measure_line(bin, line_rounds);
    int64_t t_begin = harness::now_ns();
    bench::progress("measuring %s%s", bin.c_str(), short_run ? " (short run)" : "");
    bench::results res;
    if (keys) {
        bench::plan pl = bench::short_plan;
        pl.keys = keys;
        bench::measure_keys_only(bin, pl, res);
        return keys_report(bin, (double)(harness::now_ns() - t_begin) / 1e9, res);
    }
    bench::measure_all(bin, short_run ? bench::short_plan : bench::full_plan, res);
    return report(bin, short_run, (double)(harness::now_ns() - t_begin) / 1e9, res);
}
