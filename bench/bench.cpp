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
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/pty_harness.h"

namespace {

// Keys as a terminal with TERM=screen sends them.
const std::string F5 = "\x1b[15~", F6 = "\x1b[17~", F7 = "\x1b[18~", F9 = "\x1b[20~",
                  F10 = "\x1b[21~", ESC = "\x1b";
const char *const menu_end = "ESC   QUIT";

const std::string start_frame("\x04\x01L\x01\x17", 5);
const std::string f5_frame("\x04\x01P\x3c\x17", 5);
const std::string f6_frame("\x04\x01\x43\x58\x31\x17", 6);
const std::string f7_frame("\x04\x01\x44\x33\x32\x17", 6);
const std::string t_request("\x04\x01T\x30\x17", 5);
const uint8_t fill_byte = 0xB2;

// The program's tick, 1e9 / 18.2065 ns (times 10), counted from the zero of CLOCK_MONOTONIC.
constexpr int64_t tick_ns_x10 = 549254387;

struct plan {
    int starts;       // start-up samples
    int idle_s;       // idle window
    int keys;         // keystrokes per program
    int frame_rounds; // rounds of F5, F6 and F7
    int fills;        // F10
    int replies;      // F9 answered
    int timeouts;     // F9 unanswered
    int tio_bursts;   // bursts through tio's own output delay
    int confirm;      // repeats of a frame kind that showed a short gap
};
const plan full_plan = {20, 10, 500, 20, 20, 20, 6, 20, 10};
const plan short_plan = {5, 5, 200, 8, 5, 8, 3, 5, 5};

double ms_of(int64_t ns) {
    return (double)ns / 1e6;
}

// --- reading the programs -------------------------------------------------------------------

int64_t read_ns;       // when the last read of a terminal in pump() returned
pty::line *probe_line; // the jitter probe's line, read by every pump() while it runs

void reap(pty::program &p) {
    int st;
    if (p.pid > 0 && p.status < 0 && waitpid(p.pid, &st, WNOHANG) == p.pid)
        p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Reads the terminals and lines of `progs` until `done` holds or `ms` pass; gives whether it
// held. Line bytes are read first, each read stamped the moment it returns: never earlier than
// the bytes arrived, and what the terminals say at the same time adds nothing to their times.
bool pump(const std::vector<pty::program *> &progs, int ms,
          const std::function<bool()> &done = nullptr) {
    int64_t end = pty::now_ns() + (int64_t)ms * 1000000;
    std::vector<pollfd> f;
    std::vector<pty::line *> lines;
    std::vector<pty::program *> terms;
    for (;;) {
        if (done && done())
            return true;
        int64_t left = end - pty::now_ns();
        if (left <= 0)
            return done ? done() : true;
        f.clear();
        lines.clear();
        terms.clear();
        if (probe_line)
            lines.push_back(probe_line);
        for (auto *p : progs)
            for (auto *l : p->lines)
                if (l->master >= 0 && l->reading)
                    lines.push_back(l);
        for (auto *l : lines)
            f.push_back({l->master, POLLIN, 0});
        for (auto *p : progs)
            if (p->master >= 0) {
                f.push_back({p->master, POLLIN, 0});
                terms.push_back(p);
            }
        int wait_ms = (int)std::min<int64_t>((left + 999999) / 1000000, 50);
        if (poll(f.data(), f.size(), wait_ms) <= 0)
            continue;
        char buf[4096];
        ssize_t n;
        for (size_t i = 0; i < lines.size(); i++) {
            if (!(f[i].revents & POLLIN))
                continue;
            while ((n = read(lines[i]->master, buf, sizeof buf)) > 0) {
                int64_t t = pty::now_ns();
                for (ssize_t k = 0; k < n; k++)
                    lines[i]->got.push_back({t, (uint8_t)buf[k]});
            }
        }
        for (size_t i = 0; i < terms.size(); i++) {
            pty::program *p = terms[i];
            if (!f[lines.size() + i].revents)
                continue;
            while ((n = read(p->master, buf, sizeof buf)) > 0) {
                read_ns = pty::now_ns();
                p->out.append(buf, (size_t)n);
                p->scr.feed(std::string(buf, (size_t)n));
            }
            if (n < 0 && errno == EIO) {
                // The program has ended and its terminal is closed: all it wrote has been read.
                close(p->master);
                p->master = -1;
            }
        }
        for (auto *p : progs)
            reap(*p);
    }
}

struct session {
    std::string name;
    pty::line line;
    pty::program prog;
    session() = default;
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session() {
        pty::kill_program(prog);
        pty::close_line(line);
    }
    bool run(int ms, const std::function<bool()> &done = nullptr) {
        return pump({&prog}, ms, done);
    }
    bool wait_text(const std::string &text, int ms = 3000) {
        return run(ms, [&] { return prog.scr.all().find(text) != std::string::npos; });
    }
    bool wait_out(size_t from, const std::string &text, int ms) {
        return run(ms, [&] { return prog.out.find(text, from) != std::string::npos; });
    }
    bool wait_bytes(size_t count, int ms = 3000) {
        return run(ms, [&] { return line.got.size() >= count; });
    }
    bool wait_exit(int ms = 3000) {
        return run(ms, [&] {
            reap(prog);
            return prog.status >= 0;
        });
    }
};

// A program in a terminal of 80x25 with its serial line on a pseudo-terminal; `argv` gets the
// line's path appended when `path_last`, dspdemo gets it through its environment instead.
std::unique_ptr<session> start_session(const std::string &name, std::vector<std::string> argv,
                                       bool path_last) {
    auto s = std::make_unique<session>();
    s->name = name;
    s->line = pty::open_line();
    std::vector<std::string> env;
    if (path_last)
        argv.push_back(s->line.path);
    else
        env.push_back("DSPDEMO_COM2=" + s->line.path);
    s->prog = pty::start(argv, env);
    s->prog.lines.push_back(&s->line);
    return s;
}

// --- what went wrong ------------------------------------------------------------------------

std::vector<std::string> gross; // gross regressions: these fail even a short run

void gross_fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void gross_fault(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fprintf(stderr, "dspbench: %s\n", buf);
    gross.push_back(buf);
}

void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void progress(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("dspbench: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

// --- statistics -----------------------------------------------------------------------------

// The q-quantile with linear interpolation between the two nearest ranks.
double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    double pos = q * (double)(v.size() - 1);
    size_t lo = (size_t)pos;
    if (lo + 1 >= v.size())
        return v.back();
    return v[lo] + (v[lo + 1] - v[lo]) * (pos - (double)lo);
}

double min_of(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

double max_of(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

// --- /proc ----------------------------------------------------------------------------------

struct cpu_use {
    int64_t clock_ticks = -1; // utime + stime
    int64_t run_ns = -1;      // time on a CPU as the scheduler counts it, to the nanosecond
};

cpu_use cpu_of(pid_t pid) {
    cpu_use c;
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    if (FILE *f = fopen(path, "r")) {
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        // The command name may hold blanks and parentheses; the fields follow its last ')'.
        // From there: state (field 3), then numbers up to utime and stime (fields 14 and 15).
        if (char *p = strrchr(buf, ')')) {
            long long v[12] = {0};
            char state;
            if (sscanf(p + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                       &state, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                       &v[10], &v[11]) == 13)
                c.clock_ticks = v[10] + v[11];
        }
    }
    snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
    if (FILE *f = fopen(path, "r")) {
        long long ns;
        if (fscanf(f, "%lld", &ns) == 1)
            c.run_ns = ns;
        fclose(f);
    }
    return c;
}

long status_kb(pid_t pid, const char *field) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long kb = -1;
    size_t len = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, len) == 0 && line[len] == ':')
            kb = atol(line + len + 1);
    fclose(f);
    return kb;
}

// --- the receive jitter of this side of the line ----------------------------------------------

// A gap seen here is the sender's gap plus the later byte's delay through the pseudo-terminal
// minus the earlier byte's, so it can look shorter here than it was at the sender by the spread
// of those delays. While frames are measured, a thread writes single bytes into a spare
// pseudo-terminal at known moments, every 0.5 to 1.5 ms, and every pump() reads them along with
// the program's lines: the spread of their delays (slowest minus fastest) is the receive jitter
// of the same run.
struct jitter_probe {
    pty::line line;
    std::vector<int64_t> sent = std::vector<int64_t>(1 << 17);
    std::atomic<size_t> count{0};
    std::atomic<bool> stop{false};
    std::thread writer;

    void start() {
        line = pty::open_line();
        count.store(0);
        stop.store(false);
        probe_line = &line;
        writer = std::thread([this] {
            std::mt19937 rng(5);
            std::uniform_int_distribution<long> pause_ns(500000, 1500000);
            size_t i = 0;
            while (!stop.load() && i < sent.size()) {
                struct timespec t = {0, pause_ns(rng)};
                nanosleep(&t, nullptr);
                sent[i] = pty::now_ns();
                if (write(line.slave, "j", 1) != 1)
                    break;
                count.store(++i);
            }
        });
    }
    // Ends the writer and adds the delays (ms) of every byte that arrived to `delays`.
    void finish(std::vector<double> &delays) {
        stop.store(true);
        writer.join();
        size_t n = count.load();
        pump({}, 200, [&] { return line.got.size() >= n; });
        probe_line = nullptr;
        for (size_t i = 0; i < n && i < line.got.size(); i++)
            delays.push_back(ms_of(line.got[i].t_ns - sent[i]));
        pty::close_line(line);
        line.got.clear();
    }
};

double spread(const std::vector<double> &delays) {
    return delays.empty() ? 0.0 : max_of(delays) - min_of(delays);
}

// --- the figures ----------------------------------------------------------------------------

struct gap {
    double got_ms;
    double need_ms;
    std::string kind; // which frame: start, F5, F6, F7, F9
    std::string where;
};

struct results {
    std::vector<double> startup_ms;
    double idle_pct = NAN, idle_exact_pct = NAN, idle_s = 0;
    std::vector<std::pair<std::string, double>> other_idle; // tio, picocom
    std::vector<double> keys_ms;                            // dspdemo
    struct terminal {
        std::string name;
        std::string state; // why it was not measured
        std::vector<double> keys_ms;
    };
    std::vector<terminal> terminals;
    std::vector<double> tio_delay_ms; // gaps of tio's own 10 ms output delay
    std::string tio_delay_state;
    std::vector<double> gaps10, gaps100; // F5, F6, F7
    std::vector<gap> every_gap;          // every frame seen, for the never-shorter check
    std::vector<double> frame5_ms, frame6_ms;
    std::vector<double> f5_digit_to_eot_ms;
    std::vector<double> fill_ms;
    std::vector<double> reply_ms;
    std::vector<double> timeout_s, timeout_ideal_s;
    long rss_kb = -1;
    std::vector<double> jitter_ms;
    // A second look at the kinds of frame that showed a gap too short even for the jitter.
    struct {
        bool ran = false;
        std::vector<std::string> first; // the short gaps of the first pass
        std::set<std::string> kinds;
        std::vector<gap> gaps;
        std::vector<double> jitter_ms;
        std::vector<std::string> still_short;
    } confirm;
};

results res;
std::vector<gap> *gap_sink = &res.every_gap;
bool for_figures = true; // false while confirming: those frames only decide pass or fail

// Checks the bytes of one frame and files its gaps. Gives the frame's span, first to last byte,
// or NAN when the frame did not arrive whole.
double take_frame(session &s, size_t from, const std::string &want, const std::string &kind,
                  const std::string &what) {
    if (s.line.got.size() < from + want.size()) {
        gross_fault("%s: %zu of the %zu bytes of the frame arrived", what.c_str(),
                    s.line.got.size() - std::min(from, s.line.got.size()), want.size());
        return NAN;
    }
    std::string got = pty::got_bytes(s.line, from).substr(0, want.size());
    if (got != want) {
        std::string hex;
        for (unsigned char c : got) {
            char b[4];
            snprintf(b, sizeof b, "%02X ", c);
            hex += b;
        }
        gross_fault("%s: the line carried %sinstead of the frame", what.c_str(), hex.c_str());
        return NAN;
    }
    for (size_t i = 1; i < want.size(); i++) {
        double g = ms_of(s.line.got[from + i].t_ns - s.line.got[from + i - 1].t_ns);
        // The display needs 10 ms after every byte, and 100 ms before the ETB that follows a
        // second parameter.
        double need = want.size() == 6 && i == 5 ? 100.0 : 10.0;
        gap_sink->push_back({g, need, kind, what + ", byte " + std::to_string(i + 1)});
        if (for_figures && kind != "start" && kind != "F9")
            (need == 10.0 ? res.gaps10 : res.gaps100).push_back(g);
    }
    return ms_of(s.line.got[from + want.size() - 1].t_ns - s.line.got[from].t_ns);
}

// One start: to the menu, the start frame, ESC and the exit.
bool one_start(const std::string &bin, int i) {
    int64_t t0 = pty::now_ns();
    auto s = start_session("dspdemo", {bin}, false);
    if (!s->wait_text(menu_end, 3000)) {
        gross_fault("start-up: no menu within 3 s:\n%s", s->prog.scr.all().c_str());
        return false;
    }
    if (for_figures)
        res.startup_ms.push_back(ms_of(read_ns - t0));
    s->wait_bytes(start_frame.size());
    if (std::isnan(take_frame(*s, 0, start_frame, "start", "start " + std::to_string(i + 1))))
        return false;
    pty::keys(s->prog, ESC);
    if (!s->wait_exit(3000)) {
        gross_fault("start-up run %d: ESC did not end the program within 3 s", i + 1);
        return false;
    }
    if (s->prog.status != 0) {
        gross_fault("start-up run %d: exit status %d after ESC", i + 1, s->prog.status);
        return false;
    }
    return true;
}

// The time from writing one key into the program's terminal to its first byte on the line.
// Negative when nothing or something else came within 3 s.
double one_key(session &s, char c) {
    size_t n0 = s.line.got.size();
    int64_t t0 = pty::now_ns();
    if (write(s.prog.master, &c, 1) != 1)
        return -1;
    if (!s.run(3000, [&] { return s.line.got.size() > n0; }))
        return -1;
    if (s.line.got[n0].byte != (uint8_t)c)
        return -2;
    return ms_of(s.line.got[n0].t_ns - t0);
}

// Each key goes to every program in turn, so that all of them see the same moment of the
// machine. A short random pause after each key keeps them from falling into step with any
// polling period.
void measure_keys(const std::vector<session *> &targets, std::vector<std::vector<double>> &out,
                  int keys) {
    progress("keystroke -> line, %d keys on each of %zu programs", keys, targets.size());
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pause_ms(1, 3);
    out.assign(targets.size(), {});
    std::vector<bool> failed(targets.size(), false);
    for (int k = 0; k < keys; k++) {
        char c = (char)('a' + k % 26);
        for (size_t t = 0; t < targets.size(); t++) {
            if (failed[t])
                continue;
            session &s = *targets[t];
            double d = one_key(s, c);
            if (d < 0) {
                failed[t] = true;
                if (t == 0)
                    gross_fault("keystroke '%c': %s on the line within 3 s", c,
                                d == -2 ? "another byte" : "nothing");
                else
                    progress("%s: keystroke '%c' did not reach the line; %s skipped",
                             s.name.c_str(), c, s.name.c_str());
                continue;
            }
            out[t].push_back(d);
            s.run(pause_ms(rng));
        }
    }
    for (size_t t = 1; t < targets.size(); t++)
        if (failed[t])
            out[t].clear();
}

void measure_idle(session &demo, const std::vector<session *> &others, int seconds) {
    progress("idle CPU, %d s window", seconds);
    std::vector<pty::program *> all = {&demo.prog};
    for (auto *o : others)
        all.push_back(&o->prog);
    pump(all, 300); // settle: the start frame and the first draw are done
    std::vector<cpu_use> before;
    for (auto *p : all)
        before.push_back(cpu_of(p->pid));
    int64_t t0 = pty::now_ns();
    pump(all, seconds * 1000);
    double wall_s = (double)(pty::now_ns() - t0) / 1e9;
    double hz = (double)sysconf(_SC_CLK_TCK);
    for (size_t i = 0; i < all.size(); i++) {
        cpu_use after = cpu_of(all[i]->pid);
        double pct = NAN, exact = NAN;
        if (after.clock_ticks >= 0 && before[i].clock_ticks >= 0)
            pct = (double)(after.clock_ticks - before[i].clock_ticks) / hz / wall_s * 100.0;
        if (after.run_ns >= 0 && before[i].run_ns >= 0)
            exact = (double)(after.run_ns - before[i].run_ns) / 1e9 / wall_s * 100.0;
        if (i == 0) {
            res.idle_pct = pct;
            res.idle_exact_pct = exact;
            res.idle_s = wall_s;
        } else {
            res.other_idle.push_back({others[i - 1]->name, pct});
        }
    }
}

bool press_and_wait(session &s, const std::string &key, const char *prompt) {
    pty::keys(s.prog, key);
    if (!s.wait_text(prompt, 3000)) {
        gross_fault("no \"%s\" within 3 s after a key:\n%s", prompt, s.prog.scr.all().c_str());
        return false;
    }
    return true;
}

bool back_at_menu(session &s, const std::string &after) {
    if (!s.wait_text(menu_end, 3000)) {
        gross_fault("%s: the menu did not come back within 3 s:\n%s", after.c_str(),
                    s.prog.scr.all().c_str());
        return false;
    }
    return true;
}

// One frame after the keys `last`: waits for its bytes and files them.
bool frame_after(session &s, const std::string &last, const std::string &want,
                 const std::string &kind, int i, std::vector<double> &spans) {
    std::string what = kind + " frame " + std::to_string(i + 1);
    size_t n0 = s.line.got.size();
    int64_t t_key = pty::now_ns();
    pty::keys(s.prog, last);
    s.wait_bytes(n0 + want.size(), 3000);
    double span = take_frame(s, n0, want, kind, what);
    if (std::isnan(span))
        return false;
    if (for_figures) {
        spans.push_back(span);
        if (kind == "F5")
            res.f5_digit_to_eot_ms.push_back(ms_of(s.line.got[n0].t_ns - t_key));
    }
    return back_at_menu(s, what);
}

// F5 "12": 04 01 50 3C 17.
bool f5_round(session &s, int i) {
    return press_and_wait(s, F5, "position(1-40/ESC):") &&
           frame_after(s, "12", f5_frame, "F5", i, res.frame5_ms);
}

// F6 "40" "1" Enter: 04 01 43 58 31 17, 100 ms before the ETB.
bool f6_round(session &s, int i) {
    return press_and_wait(s, F6, "START position(1-40/ESC):") &&
           press_and_wait(s, "40", "END position(1-40/ESC):") &&
           frame_after(s, "1\r", f6_frame, "F6", i, res.frame6_ms);
}

// F7 "3" Enter "2" Enter: 04 01 44 33 32 17.
bool f7_round(session &s, int i) {
    return press_and_wait(s, F7, "Layer(1-7/ESC):") && press_and_wait(s, "3\r", "Mode(1-7/ESC):") &&
           frame_after(s, "2\r", f7_frame, "F7", i, res.frame6_ms);
}

void measure_frames(session &s, int rounds) {
    progress("frames of F5, F6 and F7, %d rounds", rounds);
    for (int i = 0; i < rounds; i++)
        if (!f5_round(s, i) || !f6_round(s, i) || !f7_round(s, i))
            return;
}

void measure_fills(session &s, int n) {
    progress("F10, %d fills", n);
    for (int i = 0; i < n; i++) {
        size_t n0 = s.line.got.size();
        int64_t t0 = pty::now_ns();
        if (write(s.prog.master, F10.data(), F10.size()) != (ssize_t)F10.size() ||
            !s.wait_bytes(n0 + 40, 3000)) {
            gross_fault("F10: %zu of 40 bytes within 3 s", s.line.got.size() - n0);
            return;
        }
        for (size_t k = n0; k < n0 + 40; k++)
            if (s.line.got[k].byte != fill_byte) {
                gross_fault("F10: byte %zu is %02X, not %02X", k - n0 + 1, s.line.got[k].byte,
                            fill_byte);
                return;
            }
        res.fill_ms.push_back(ms_of(s.line.got[n0 + 39].t_ns - t0));
        s.run(20);
    }
}

// F9 and its request frame; gives the index of the request's first byte, or -1.
long request(session &s, const std::string &what) {
    size_t n0 = s.line.got.size();
    pty::keys(s.prog, F9);
    s.wait_bytes(n0 + t_request.size(), 3000);
    if (std::isnan(take_frame(s, n0, t_request, "F9", what)))
        return -1;
    return (long)n0;
}

// F9 answered at once: from writing the reply's ETB to the reply on the screen.
bool reply_round(session &s, int i) {
    if (request(s, "F9 request " + std::to_string(i + 1)) < 0)
        return false;
    char id[16];
    snprintf(id, sizeof id, "VDX%02dQ", i % 100);
    size_t o0 = s.prog.out.size();
    int64_t t0 = pty::now_ns();
    pty::write_line(s.line, std::string(id) + "\x17");
    if (!s.wait_out(o0, id, 3000)) {
        gross_fault("F9: the reply %s was not shown within 3 s:\n%s", id, s.prog.scr.all().c_str());
        return false;
    }
    if (for_figures)
        res.reply_ms.push_back(ms_of(read_ns - t0));
    return back_at_menu(s, "F9 reply");
}

void measure_replies(session &s, int n) {
    progress("F9 reply -> screen, %d replies", n);
    for (int i = 0; i < n; i++)
        if (!reply_round(s, i))
            return;
}

// The tick edge at which more than 18 ticks have passed since `t0_ns` on the program's clock.
int64_t timeout_edge_ns(int64_t t0_ns) {
    __int128 tick0 = (__int128)t0_ns * 10 / tick_ns_x10;
    __int128 edge_x10 = (tick0 + 19) * tick_ns_x10;
    return (int64_t)((edge_x10 + 9) / 10);
}

void measure_timeouts(session &s, int n) {
    progress("F9 without reply -> \"receive fail!\", %d times", n);
    for (int i = 0; i < n; i++) {
        long at = request(s, "F9 unanswered request " + std::to_string(i + 1));
        if (at < 0)
            return;
        int64_t t0 = s.line.got[(size_t)at + t_request.size() - 1].t_ns;
        size_t o0 = s.prog.out.size();
        if (!s.wait_out(o0, "receive fail!", 3000)) {
            gross_fault("F9 with no reply: no \"receive fail!\" within 3 s of the request");
            return;
        }
        res.timeout_s.push_back((double)(read_ns - t0) / 1e9);
        res.timeout_ideal_s.push_back((double)(timeout_edge_ns(t0) - t0) / 1e9);
        if (!back_at_menu(s, "receive fail"))
            return;
    }
}

// The gaps shorter than their mandated length by more than `jitter`.
std::vector<const gap *> too_short(const std::vector<gap> &gaps, double jitter) {
    std::vector<const gap *> out;
    for (auto &g : gaps)
        if (g.got_ms < g.need_ms - jitter)
            out.push_back(&g);
    return out;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// A gap too short even for the jitter is either the sender's doing or one byte held up on its
// way here for longer than any probe byte was. The first comes back at every attempt, the second
// is rare and does not: so the kinds of frame concerned are measured again, `repeats` times each
// with a fresh probe, and only a gap that is short again is a fault.
void confirm_short_gaps(const std::string &bin, int repeats) {
    auto &c = res.confirm;
    double jitter = spread(res.jitter_ms);
    for (const gap *g : too_short(res.every_gap, jitter)) {
        c.first.push_back(fmt("%s: %.3f ms", g->where.c_str(), g->got_ms));
        c.kinds.insert(g->kind);
    }
    if (c.kinds.empty())
        return;
    c.ran = true;
    progress("%zu gap(s) shorter than mandated beyond the receive jitter of %.3f ms; measuring "
             "those frames again",
             c.first.size(), jitter);
    gap_sink = &c.gaps;
    for_figures = false;
    jitter_probe probe;
    probe.start();
    if (c.kinds.count("start"))
        for (int i = 0; i < repeats; i++)
            if (!one_start(bin, i))
                break;
    if (c.kinds.size() > c.kinds.count("start")) {
        auto s = start_session("dspdemo", {bin}, false);
        if (s->wait_text(menu_end) && s->wait_bytes(start_frame.size()) &&
            !std::isnan(take_frame(*s, 0, start_frame, "start", "start"))) {
            for (int i = 0; i < repeats; i++) {
                if (c.kinds.count("F5") && !f5_round(*s, i))
                    break;
                if (c.kinds.count("F6") && !f6_round(*s, i))
                    break;
                if (c.kinds.count("F7") && !f7_round(*s, i))
                    break;
                if (c.kinds.count("F9") && !reply_round(*s, i))
                    break;
            }
        } else {
            gross_fault("no menu and start frame within 3 s when measuring frames again");
        }
    }
    probe.finish(c.jitter_ms);
    gap_sink = &res.every_gap;
    for_figures = true;
    for (const gap *g : too_short(c.gaps, spread(c.jitter_ms)))
        c.still_short.push_back(fmt("%s: %.3f ms after the previous byte, the display needs "
                                    "%.0f ms (receive jitter %.3f ms)",
                                    g->where.c_str(), g->got_ms, g->need_ms, spread(c.jitter_ms)));
}

// --- the terminals to compare with ----------------------------------------------------------

std::string find_in_path(const char *name) {
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        std::string p = dirs.substr(from, to - from) + "/" + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
        from = to + 1;
    }
    return "";
}

struct terminal_kind {
    const char *name;
    std::vector<std::string> args; // before the device path
    const char *ready;             // what it writes once the line is open
};

const terminal_kind terminal_kinds[] = {
    {"tio", {"-b", "9600"}, "Connected"},
    {"picocom", {"-b", "9600"}, "Terminal ready"},
};

// tio's own 10 ms output delay between characters: how close a plain sleep between two writes
// comes to 10 ms on this machine, the anchor of the 10 ms gap.
void measure_tio_delay(int bursts) {
    std::string path = find_in_path("tio");
    if (path.empty()) {
        res.tio_delay_state = "tio not installed: skipped";
        return;
    }
    progress("tio's own 10 ms output delay, %d bursts", bursts);
    auto s = start_session("tio", {path, "-b", "9600", "-o", "10"}, true);
    if (!s->wait_text("Connected", 3000)) {
        res.tio_delay_state = "tio did not open the line: skipped";
        return;
    }
    const std::string burst = "0123456789ab";
    for (int i = 0; i < bursts; i++) {
        size_t n0 = s->line.got.size();
        pty::keys(s->prog, burst);
        if (!s->wait_bytes(n0 + burst.size(), 3000)) {
            res.tio_delay_state = "tio sent too few bytes: skipped";
            res.tio_delay_ms.clear();
            return;
        }
        for (size_t k = n0 + 1; k < n0 + burst.size(); k++)
            res.tio_delay_ms.push_back(ms_of(s->line.got[k].t_ns - s->line.got[k - 1].t_ns));
        s->run(30);
    }
}

// --- the table ------------------------------------------------------------------------------

struct row {
    std::string figure, measured, ideal, target, ratio, result;
};
std::vector<row> table;
bool target_missed = false;

std::string ratio(double got, double ideal) {
    if (std::isnan(got) || std::isnan(ideal) || ideal <= 0)
        return "—";
    return fmt("%.3f×", got / ideal);
}

std::string verdict(bool measured, bool ok) {
    if (!measured)
        return "—";
    if (!ok)
        target_missed = true;
    return ok ? "pass" : "FAIL";
}

void add(std::string figure, std::string measured, std::string ideal, std::string target,
         std::string r, std::string result) {
    table.push_back({figure, measured, ideal, target, r, result});
}

size_t width(const std::string &s) {
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            w++;
    return w;
}

void print_table(FILE *f) {
    const row head = {"figure", "measured", "ideal", "target", "ratio to ideal", "result"};
    auto cells = [](const row &r) {
        return std::vector<const std::string *>{&r.figure, &r.measured, &r.ideal,
                                                &r.target, &r.ratio,    &r.result};
    };
    std::vector<size_t> w(6, 0);
    for (size_t i = 0; i < 6; i++)
        w[i] = width(*cells(head)[i]);
    for (auto &r : table)
        for (size_t i = 0; i < 6; i++)
            w[i] = std::max(w[i], width(*cells(r)[i]));
    auto line = [&](const row &r) {
        auto c = cells(r);
        fputs("|", f);
        for (size_t i = 0; i < 6; i++)
            fprintf(f, " %s%*s |", c[i]->c_str(), (int)(w[i] - width(*c[i])), "");
        fputs("\n", f);
    };
    line(head);
    fputs("|", f);
    for (size_t i = 0; i < 6; i++)
        fprintf(f, "%s|", std::string(w[i] + 2, '-').c_str());
    fputs("\n", f);
    for (auto &r : table)
        line(r);
}

// Whether no gap of this length was shorter than mandated beyond the receive jitter, or the
// frames that showed one were whole and paced when measured again.
bool gaps_hold(double need) {
    bool first = true;
    for (const gap *g : too_short(res.every_gap, spread(res.jitter_ms)))
        if (g->need_ms == need)
            first = false;
    if (first)
        return true;
    if (!res.confirm.ran)
        return false;
    for (const gap *g : too_short(res.confirm.gaps, spread(res.confirm.jitter_ms)))
        if (g->need_ms == need)
            return false;
    return true;
}

void shortest_row(double need) {
    std::vector<double> all;
    for (auto &g : res.every_gap)
        if (g.need_ms == need)
            all.push_back(g.got_ms);
    double jitter = spread(res.jitter_ms);
    double n = min_of(all);
    add(fmt("%.0f ms gap, shortest here, every frame (n=%zu)", need, all.size()), fmt("%.3f ms", n),
        fmt("%.0f ms", need), fmt("≥ %.0f ms − receive jitter %.3f", need, jitter), ratio(n, need),
        verdict(!all.empty(), gaps_hold(need)));
}

void build_table() {
    // Idle CPU.
    bool have = !std::isnan(res.idle_pct);
    add(fmt("idle CPU at the menu, %.0f s (utime+stime)", res.idle_s),
        have ? fmt("%.2f %%", res.idle_pct) : "not measured", "0 %", "≤ 0.5 % of a core", "—",
        verdict(have, res.idle_pct <= 0.5));
    if (!std::isnan(res.idle_exact_pct))
        add("  the same, to the ns (/proc/PID/schedstat)", fmt("%.3f %%", res.idle_exact_pct),
            "0 %", "≤ 0.5 % of a core", "—", verdict(true, res.idle_exact_pct <= 0.5));
    for (auto &[name, pct] : res.other_idle)
        add(fmt("  anchor: idle CPU of %s", name.c_str()),
            std::isnan(pct) ? "not measured" : fmt("%.2f %%", pct), "0 %", "—", "—", "—");

    // Keystrokes.
    const results::terminal *tio = nullptr;
    for (auto &t : res.terminals)
        if (t.name == "tio" && !t.keys_ms.empty())
            tio = &t;
    double tio50 = tio ? quantile(tio->keys_ms, 0.5) : NAN;
    double tio99 = tio ? quantile(tio->keys_ms, 0.99) : NAN;
    for (auto &t : res.terminals) {
        if (t.keys_ms.empty()) {
            add(fmt("  anchor: key → line, %s", t.name.c_str()), t.state, "—", "—", "—", "—");
            continue;
        }
        bool is_tio = &t == tio;
        double p50 = quantile(t.keys_ms, 0.5), p99 = quantile(t.keys_ms, 0.99);
        add(fmt("  anchor: key → line p50, %s (n=%zu)", t.name.c_str(), t.keys_ms.size()),
            fmt("%.3f ms", p50), is_tio ? "—" : fmt("%.3f ms (tio)", tio50), "—",
            is_tio ? "—" : ratio(p50, tio50), "—");
        add(fmt("  anchor: key → line p99, %s", t.name.c_str()), fmt("%.3f ms", p99),
            is_tio ? "—" : fmt("%.3f ms (tio)", tio99), "—", is_tio ? "—" : ratio(p99, tio99), "—");
    }
    have = !res.keys_ms.empty();
    double k50 = quantile(res.keys_ms, 0.5), k99 = quantile(res.keys_ms, 0.99);
    add(fmt("key → line p50, dspdemo (n=%zu)", res.keys_ms.size()),
        have ? fmt("%.3f ms", k50) : "not measured",
        tio ? fmt("%.3f ms (tio)", tio50) : "— (no tio)",
        tio ? fmt("≤ %.3f ms (tio's)", tio50) : "≤ tio's", ratio(k50, tio50),
        verdict(have && tio, k50 <= tio50));
    add("key → line p99, dspdemo", have ? fmt("%.3f ms", k99) : "not measured",
        tio ? fmt("%.3f ms (tio)", tio99) : "— (no tio)", "≤ 1 ms", ratio(k99, tio99),
        verdict(have, k99 <= 1.0));

    // Frame pacing.
    if (res.tio_delay_ms.empty())
        add("  anchor: tio's own 10 ms delay (-o 10), median", res.tio_delay_state, "10 ms", "—",
            "—", "—");
    else
        add(fmt("  anchor: tio's own 10 ms delay (-o 10), median (n=%zu)", res.tio_delay_ms.size()),
            fmt("%.3f ms", quantile(res.tio_delay_ms, 0.5)), "10 ms", "—",
            ratio(quantile(res.tio_delay_ms, 0.5), 10.0), "—");
    double m10 = quantile(res.gaps10, 0.5), m100 = quantile(res.gaps100, 0.5);
    add(fmt("10 ms gap median, F5 F6 F7 (n=%zu)", res.gaps10.size()), fmt("%.3f ms", m10), "10 ms",
        "≤ 10.2 ms", ratio(m10, 10.0), verdict(!res.gaps10.empty(), m10 <= 10.2));
    shortest_row(10.0);
    // The 100 ms gap and the 6-byte frame have no target of their own beyond the display's
    // minimum; their ratio to the ideal shows what the wake-ups of five delays add up to.
    add(fmt("100 ms gap median, F6 F7 (n=%zu)", res.gaps100.size()), fmt("%.3f ms", m100), "100 ms",
        "—", ratio(m100, 100.0), "—");
    shortest_row(100.0);
    double f5 = quantile(res.frame5_ms, 0.5), f6 = quantile(res.frame6_ms, 0.5);
    add(fmt("5-byte frame F5, first → last byte, median (n=%zu)", res.frame5_ms.size()),
        fmt("%.3f ms (max %.3f)", f5, max_of(res.frame5_ms)), "40 ms + wire 0",
        "≤ 41 ms (40 + wire + 1)", ratio(f5, 40.0), verdict(!res.frame5_ms.empty(), f5 <= 41.0));
    add(fmt("6-byte frame F6 F7, first → last byte, median (n=%zu)", res.frame6_ms.size()),
        fmt("%.3f ms (max %.3f)", f6, max_of(res.frame6_ms)), "140 ms + wire 0", "—",
        ratio(f6, 140.0), "—");
    add("  F5 second digit → first byte of its frame, median",
        fmt("%.3f ms", quantile(res.f5_digit_to_eot_ms, 0.5)), "—", "—", "—", "—");

    // F10.
    add(fmt("F10 key → 40th byte, median (n=%zu)", res.fill_ms.size()),
        fmt("%.3f ms (max %.3f)", quantile(res.fill_ms, 0.5), max_of(res.fill_ms)),
        "wire 0 (41.7 ms at 9600 on a wire)", "—", "—", "—");

    // The reply and its time-out.
    double rp = quantile(res.reply_ms, 0.5);
    add(fmt("reply ETB → text on screen, median (n=%zu)", res.reply_ms.size()),
        fmt("%.3f ms (max %.3f)", rp, max_of(res.reply_ms)), "—", "≤ 1 ms", "—",
        verdict(!res.reply_ms.empty(), rp <= 1.0));
    std::vector<double> tr;
    for (size_t i = 0; i < res.timeout_s.size(); i++)
        tr.push_back(res.timeout_s[i] / res.timeout_ideal_s[i]);
    double to_med = quantile(res.timeout_s, 0.5);
    double to_min = min_of(res.timeout_s), to_max = max_of(res.timeout_s);
    // More than 18 ticks: the earliest a correct program may give up is 18 ticks (0.9887 s)
    // after the request, the latest 19 ticks (1.0436 s), by where in a tick the request ended.
    add(fmt("receive time-out, request → \"receive fail!\" (n=%zu)", res.timeout_s.size()),
        fmt("%.4f s (%.4f–%.4f)", to_med, to_min, to_max),
        fmt("19th tick edge: %.4f s median", quantile(res.timeout_ideal_s, 0.5)), "0.99–1.05 s",
        ratio(quantile(tr, 0.5), 1.0),
        verdict(!res.timeout_s.empty(),
                to_med >= 0.99 && to_med <= 1.05 && to_min >= 18 * 0.0549254387 && to_max <= 1.05));

    // Start-up and memory.
    double su = quantile(res.startup_ms, 0.5);
    add(fmt("start-up to menu drawn, median (n=%zu)", res.startup_ms.size()),
        fmt("%.2f ms (max %.2f)", su, max_of(res.startup_ms)), "—", "≤ 20 ms", "—",
        verdict(!res.startup_ms.empty(), su <= 20.0));
    add("peak RSS (VmHWM before exit)",
        res.rss_kb >= 0 ? fmt("%ld kB", res.rss_kb) : "not measured", "—", "≤ 4 MB (4096 kB)", "—",
        verdict(res.rss_kb >= 0, res.rss_kb <= 4096));

    // What the gap checks allow for.
    add(fmt("  receive jitter here, slowest − fastest (n=%zu)", res.jitter_ms.size()),
        fmt("%.3f ms", spread(res.jitter_ms)),
        fmt("delays %.3f–%.3f ms", min_of(res.jitter_ms), max_of(res.jitter_ms)), "—", "—", "—");
}

void print_confirmation(FILE *f) {
    auto &c = res.confirm;
    if (!c.ran)
        return;
    fprintf(f, "\nShorter than mandated beyond the receive jitter at first (%zu):\n",
            c.first.size());
    for (size_t i = 0; i < c.first.size() && i < 10; i++)
        fprintf(f, "- %s\n", c.first[i].c_str());
    if (c.first.size() > 10)
        fprintf(f, "- and %zu more\n", c.first.size() - 10);
    std::string kinds;
    for (auto &k : c.kinds)
        kinds += (kinds.empty() ? "" : ", ") + k;
    if (c.still_short.empty())
        fprintf(f,
                "Measured again (%s; %zu gaps, receive jitter %.3f ms): none short. A byte was "
                "held up on its way here, not sent early.\n",
                kinds.c_str(), c.gaps.size(), spread(c.jitter_ms));
    else
        fprintf(f, "Measured again (%s): %zu gaps short again.\n", kinds.c_str(),
                c.still_short.size());
}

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

const char usage[] = "Usage: dspbench [--short] [path/to/dspdemo]\n"
                     "\n"
                     "Runs dspdemo in pseudo-terminals and prints one table of its figures:\n"
                     "idle CPU, keystroke -> line latency (also through tio and picocom when\n"
                     "installed), frame gaps, F10, the F9 reply and its time-out, start-up and\n"
                     "peak RSS. Without a path it uses the dspdemo of its own build tree.\n"
                     "\n"
                     "  --short  fewer samples (about 20 s), for CI: the exit status is non-zero\n"
                     "           only on a gross regression (idle CPU above 5 %, a frame gap\n"
                     "           shorter than mandated beyond the measured receive jitter, twice,\n"
                     "           a lost or garbled frame, a program that stops answering)\n"
                     "\n"
                     "Without --short the exit status is also non-zero when a target is missed.\n";

} // namespace

int main(int argc, char **argv) {
    bool short_run = false;
    const char *given = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            short_run = true;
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
    const plan &pl = short_run ? short_plan : full_plan;
    int64_t t_begin = pty::now_ns();
    progress("measuring %s%s", bin.c_str(), short_run ? " (short run)" : "");

    jitter_probe probe;
    probe.start();
    progress("start-up, %d runs", pl.starts);
    for (int i = 0; i < pl.starts; i++)
        if (!one_start(bin, i))
            break;

    // The program under test, and the serial terminals to compare with, side by side.
    int64_t t0 = pty::now_ns();
    auto demo = start_session("dspdemo", {bin}, false);
    bool up = demo->wait_text(menu_end, 3000);
    if (up) {
        res.startup_ms.push_back(ms_of(read_ns - t0));
        demo->wait_bytes(start_frame.size(), 3000);
        up = !std::isnan(take_frame(*demo, 0, start_frame, "start", "start of the main run"));
    } else {
        gross_fault("no menu within 3 s:\n%s", demo->prog.scr.all().c_str());
    }
    probe.finish(res.jitter_ms);

    std::vector<std::unique_ptr<session>> terms;
    for (auto &k : terminal_kinds) {
        results::terminal t;
        t.name = k.name;
        std::string path = find_in_path(k.name);
        if (path.empty()) {
            t.state = "not installed: skipped";
            res.terminals.push_back(t);
            continue;
        }
        std::vector<std::string> argv_t = {path};
        argv_t.insert(argv_t.end(), k.args.begin(), k.args.end());
        auto s = start_session(k.name, argv_t, true);
        if (!s->wait_text(k.ready, 3000)) {
            t.state = "did not open the line: skipped";
            progress("%s did not say \"%s\" within 3 s:\n%s", k.name, k.ready,
                     s->prog.scr.all().c_str());
            res.terminals.push_back(t);
            continue;
        }
        res.terminals.push_back(t);
        terms.push_back(std::move(s));
    }

    if (up) {
        std::vector<session *> others;
        for (auto &s : terms)
            others.push_back(s.get());
        measure_idle(*demo, others, pl.idle_s);

        std::vector<session *> targets = {demo.get()};
        targets.insert(targets.end(), others.begin(), others.end());
        std::vector<std::vector<double>> lat;
        measure_keys(targets, lat, pl.keys);
        res.keys_ms = lat[0];
        for (size_t i = 1; i < targets.size(); i++)
            for (auto &t : res.terminals)
                if (t.name == targets[i]->name) {
                    t.keys_ms = lat[i];
                    if (lat[i].empty())
                        t.state = "no byte on the line: skipped";
                }
        terms.clear();
        measure_tio_delay(pl.tio_bursts);

        // Back to a fresh menu: the typed keys filled the window.
        if (press_and_wait(*demo, F5, "position(1-40/ESC):")) {
            pty::keys(demo->prog, ESC);
            back_at_menu(*demo, "ESC at the F5 prompt");
        }

        probe.start();
        measure_frames(*demo, pl.frame_rounds);
        measure_fills(*demo, pl.fills);
        measure_replies(*demo, pl.replies);
        measure_timeouts(*demo, pl.timeouts);
        probe.finish(res.jitter_ms);

        res.rss_kb = status_kb(demo->prog.pid, "VmHWM");
        pty::keys(demo->prog, ESC);
        if (!demo->wait_exit(3000))
            gross_fault("ESC did not end the program within 3 s");
        else if (demo->prog.status != 0)
            gross_fault("exit status %d after ESC", demo->prog.status);
    }
    demo.reset();
    terms.clear();

    confirm_short_gaps(bin, pl.confirm);
    for (auto &s : res.confirm.still_short)
        gross_fault("%s", s.c_str());
    if (!std::isnan(res.idle_pct) && res.idle_pct > 5.0)
        gross_fault("idle CPU %.2f %% of a core at the menu", res.idle_pct);

    build_table();
    printf("dspbench%s: %s, %.0f s\n\n", short_run ? " --short" : "", bin.c_str(),
           (double)(pty::now_ns() - t_begin) / 1e9);
    print_table(stdout);
    print_confirmation(stdout);
    if (!gross.empty()) {
        printf("\nGROSS REGRESSION (%zu):\n", gross.size());
        for (size_t i = 0; i < gross.size() && i < 10; i++)
            printf("- %s\n", gross[i].c_str());
        if (gross.size() > 10)
            printf("- and %zu more\n", gross.size() - 10);
        return 1;
    }
    if (short_run) {
        printf("\nshort run: no gross regression (idle CPU ≤ 5 %%, no gap shorter than mandated "
               "beyond the receive jitter, every frame whole)\n");
        return 0;
    }
    if (target_missed) {
        printf("\nsome targets missed (FAIL above)\n");
        return 1;
    }
    return 0;
}
