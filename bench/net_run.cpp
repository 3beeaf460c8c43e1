#include "bench/net_run.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/results.h"
#include "harness/detached.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "harness/serial_server.h"

namespace bench {

namespace {

// A program in a terminal whose line is a pseudo-terminal behind a ser2net of its own: ser2net
// lets one client at a time at a device.
struct served {
    std::string name;
    harness::line line;
    std::unique_ptr<harness::ser2net> server;
    std::unique_ptr<harness::program> prog;
    std::vector<double> ms;
    bool failed = false;
};

double ms_between(int64_t a, int64_t b) {
    return (double)(b - a) / 1e6;
}

// The key's byte at the far end of the program's line, in ms; negative when it did not come.
double one_key(served &s, char c) {
    size_t n0 = s.line.got.size();
    int64_t t0 = harness::now_ns();
    if (write(s.prog->terminal(), &c, 1) != 1)
        return -1;
    if (!harness::pump({}, {&s.line}, 3000, [&] { return s.line.got.size() > n0; }))
        return -1;
    return s.line.got[n0].byte == (uint8_t)c ? ms_between(t0, s.line.got[n0].t_ns) : -1;
}

void print_quantiles(const char *what, const std::vector<double> &v) {
    if (v.empty()) {
        printf("| %s | not measured | |\n", what);
        return;
    }
    printf("| %s | p50 %.3f ms, p99 %.3f ms | n=%zu |\n", what, quantile(v, 0.5), quantile(v, 0.99),
           v.size());
}

// Keys to dspdemo, miniterm and socat in turn, each through a ser2net of its own.
int measure_keys(const harness::scratch_dir &dir, const std::string &dspdemo, int keys) {
    std::vector<std::unique_ptr<served>> all;
    for (const char *name : {"dspdemo rfc2217://", "miniterm rfc2217://", "socat raw tcp"}) {
        auto s = std::make_unique<served>();
        s->name = name;
        s->server = std::make_unique<harness::ser2net>(dir, s->line.path());
        if (!s->server->ok()) {
            fprintf(stderr, "dspbench: %s\n", s->server->problem().c_str());
            return 1;
        }
        all.push_back(std::move(s));
    }
    all[0]->prog = std::make_unique<harness::program>(
        harness::program::start({dspdemo}, {"DSPDEMO_COM2=" + all[0]->server->rfc2217()}));
    all[1]->prog = std::make_unique<harness::program>(
        harness::program::start({"/usr/bin/python3", "-m", "serial.tools.miniterm", "--raw", "-q",
                                 all[1]->server->rfc2217() + "?ign_set_control", "9600"}));
    std::string raw = all[2]->server->raw().substr(strlen("socket://"));
    all[2]->prog = std::make_unique<harness::program>(
        harness::program::start({"/usr/bin/socat", "-,raw,echo=0", "TCP:" + raw + ",nodelay"}));
    if (!all[0]->prog->wait_text("ESC   QUIT")) {
        fprintf(stderr, "dspbench: dspdemo's menu did not come through ser2net\n");
        return 1;
    }
    // The others show nothing to wait for: their connections are given the time to settle.
    all[0]->prog->pump(1500);
    for (auto &s : all)
        s->line.read_now(), s->line.got.clear();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pause_ms(1, 3);
    std::vector<size_t> turn(all.size());
    std::iota(turn.begin(), turn.end(), 0);
    for (int k = 0; k < keys; k++) {
        char c = (char)('a' + k % 26);
        std::shuffle(turn.begin(), turn.end(), rng);
        for (size_t t : turn) {
            served &s = *all[t];
            if (s.failed)
                continue;
            double ms = one_key(s, c);
            if (ms < 0) {
                s.failed = true;
                fprintf(stderr, "dspbench: %s: key '%c' did not reach the line\n", s.name.c_str(),
                        c);
                continue;
            }
            s.ms.push_back(ms);
            s.prog->pump(pause_ms(rng));
        }
    }
    for (auto &s : all)
        print_quantiles(("key → line, " + s->name).c_str(),
                        s->failed ? std::vector<double>{} : s->ms);
    return all[0]->failed ? 1 : 0;
}

// F5 "12" again and again through ser2net: the gaps of each frame at the line's far end.
int measure_gaps(const harness::scratch_dir &dir, const std::string &dspdemo, int frames) {
    harness::line line;
    harness::ser2net server(dir, line.path());
    if (!server.ok())
        return 1;
    harness::program p = harness::program::start({dspdemo}, {"DSPDEMO_COM2=" + server.rfc2217()});
    p.watch(line);
    if (!p.wait_text("ESC   QUIT"))
        return 1;
    p.pump(300);
    std::vector<double> gaps;
    for (int i = 0; i < frames; i++) {
        p.keys(keys::F5);
        if (!p.wait_text("position(1-40/ESC):"))
            return 1;
        size_t from = line.got.size();
        p.keys("12");
        if (!p.wait_line(line, from + 5) || !p.wait_text("ESC   QUIT"))
            return 1;
        for (size_t b = from + 1; b < from + 5; b++)
            gaps.push_back(ms_between(line.got[b - 1].t_ns, line.got[b].t_ns));
    }
    std::sort(gaps.begin(), gaps.end());
    printf("| 10 ms gaps through ser2net | shortest %.3f ms, median %.3f ms | n=%zu, no jitter "
           "probe |\n",
           gaps.front(), quantile(gaps, 0.5), gaps.size());
    return 0;
}

// The check's wall time, in s; negative when it did not pass.
double one_check(const std::string &dspdemo, const std::string &device) {
    int64_t t0 = harness::now_ns();
    pid_t pid = harness::spawn_detached({dspdemo, "--check", device}, {"DSPDEMO_COM2"});
    int status = harness::wait_status(pid);
    return status == 0 ? ms_between(t0, harness::now_ns()) / 1e3 : -1;
}

int measure_checks(const harness::scratch_dir &dir, const std::string &dspdemo, int rounds) {
    std::string dspsim = std::filesystem::path(dspdemo).parent_path() / "dspsim";
    std::string link = dir / "dsp";
    pid_t sim = harness::spawn_detached({dspsim, "--link", link}, {});
    int64_t end = harness::now_ns() + 3000000000LL;
    while (!std::filesystem::is_symlink(link) && harness::now_ns() < end)
        usleep(2000);
    int bad = 0;
    {
        harness::ser2net server(dir, std::filesystem::read_symlink(link));
        std::vector<double> local, served;
        for (int i = 0; i < rounds && server.ok(); i++) {
            local.push_back(one_check(dspdemo, link));
            served.push_back(one_check(dspdemo, server.rfc2217()));
        }
        bad = !server.ok() ||
              std::count_if(local.begin(), local.end(), [](double s) { return s < 0; }) +
                      std::count_if(served.begin(), served.end(), [](double s) { return s < 0; }) >
                  0;
        if (!bad) {
            double l = quantile(local, 0.5), s = quantile(served, 0.5);
            printf("| --check on the line | median %.2f s | n=%zu |\n", l, local.size());
            printf("| --check through ser2net | median %.2f s, %.2f × the line's | n=%zu |\n", s,
                   s / l, served.size());
        }
    }
    kill(sim, SIGTERM);
    harness::wait_status(sim);
    return bad;
}

} // namespace

int measure_serial_server(const std::string &dspdemo, int keys, int frames, int checks) {
    harness::scratch_dir dir;
    printf("| through a serial server (ser2net, 127.0.0.1) | measured | |\n|---|---|---|\n");
    int bad = measure_keys(dir, dspdemo, keys);
    bad |= measure_gaps(dir, dspdemo, frames);
    bad |= measure_checks(dir, dspdemo, checks);
    return bad;
}

} // namespace bench
