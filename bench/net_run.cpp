#include "bench/net_run.h"

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "bench/check_run.h"
#include "bench/results.h"
#include "bench/stamp_file.h"
#include "harness/detached.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "harness/serial_server.h"

namespace bench {

namespace {

// A program in a terminal whose line is a pseudo-terminal behind a ser2net of its own: ser2net
// lets one client at a time at a device. The stamping library is loaded into each program, its
// line being the socket to its ser2net.
struct served {
    std::string name;
    harness::line line;
    std::unique_ptr<harness::ser2net> server;
    std::unique_ptr<harness::program> prog;
    stamp_file stamps;
    bool echoes = false;           // it shows the key on its screen after sending it
    std::vector<double> ms;        // key -> line of each turn
    std::vector<double> inside_us; // the key's read to its line write, where stamped
    bool failed = false;
};

double ms_between(int64_t a, int64_t b) {
    return (double)(b - a) / 1e6;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string stamp_line(int port) {
    return "tcp:" + std::to_string(port);
}

// The key's byte at the far end of the program's line, in ms; negative when it did not come.
// While it is on its way only the line is read.
double one_key(served &s, char c) {
    size_t n0 = s.line.got.size();
    int64_t t0 = harness::now_ns();
    if (write(s.prog->terminal(), &c, 1) != 1)
        return -1;
    if (!harness::pump({}, {&s.line}, 3000, [&] { return s.line.got.size() > n0; }))
        return -1;
    if (s.line.got[n0].byte != (uint8_t)c)
        return -1;
    int64_t arrived = s.line.got[n0].t_ns;
    if (const stamp_key *k = s.stamps.key(t0, arrived))
        s.inside_us.push_back((double)(k->write_ns - k->read_ns) / 1e3);
    return ms_between(t0, arrived);
}

// A program's keys over every start of the programs: its key -> line times turn by turn within
// each start (turn t of a start is one moment for all of them), and its stretch inside.
struct key_figures {
    std::string name;
    std::vector<std::vector<double>> ms; // [start][turn]
    std::vector<double> inside_us;
    bool failed = false;
};

// Turns drawn from the starts: (start, turn).
using draw = std::vector<std::pair<size_t, size_t>>;

double quantile_of(const std::vector<std::vector<double>> &ms, const draw &d, double q) {
    std::vector<double> picked;
    picked.reserve(d.size());
    for (auto [st, t] : d)
        picked.push_back(ms[st][t]);
    return quantile(std::move(picked), q);
}

draw every_turn(const std::vector<std::vector<double>> &ms) {
    draw d;
    for (size_t st = 0; st < ms.size(); st++)
        for (size_t t = 0; t < ms[st].size(); t++)
            d.push_back({st, t});
    return d;
}

// The 95 % interval of a figure from `draws` resamples: the starts drawn with replacement, then
// the turns of each start drawn with replacement, each turn keeping the keys of all the programs
// together. A start's placement of the programs on the processors moves all of its keys, so
// the interval carries the spread between starts as well as between keys.
struct interval {
    double lo, hi;
};
interval bootstrap(const std::vector<size_t> &turns, int draws,
                   const std::function<double(const draw &)> &figure) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> pick_start(0, turns.size() - 1);
    std::vector<double> got;
    draw d;
    for (int k = 0; k < draws; k++) {
        d.clear();
        for (size_t s = 0; s < turns.size(); s++) {
            size_t st = pick_start(rng);
            std::uniform_int_distribution<size_t> pick_turn(0, turns[st] - 1);
            for (size_t t = 0; t < turns[st]; t++)
                d.push_back({st, pick_turn(rng)});
        }
        got.push_back(figure(d));
    }
    return {quantile(got, 0.025), quantile(got, 0.975)};
}

void print_quantiles(const char *what, const std::vector<double> &v, const char *unit) {
    if (v.empty()) {
        printf("| %s | not measured | |\n", what);
        return;
    }
    printf("| %s | p50 %.3f %s, p99 %.3f %s | n=%zu |\n", what, quantile(v, 0.5), unit,
           quantile(v, 0.99), unit, v.size());
}

// dspdemo's quantile q against the faster at q of the programs `against` (indices of all),
// over the same turns: the difference over all the keys, with its interval, and in each start.
void print_against(const std::vector<key_figures> &all, const std::vector<size_t> &against,
                   const char *what, double q) {
    std::vector<size_t> peers;
    for (size_t i : against)
        if (!all[i].failed)
            peers.push_back(i);
    if (all[0].failed || peers.empty())
        return;
    auto faster = [&](const draw &d, size_t *which) {
        double best = INFINITY;
        for (size_t i : peers) {
            double v = quantile_of(all[i].ms, d, q);
            if (v < best)
                best = v, *which = i;
        }
        return best;
    };
    auto diff_us = [&](const draw &d, size_t *which) {
        return (quantile_of(all[0].ms, d, q) - faster(d, which)) * 1e3;
    };
    size_t which = 0;
    double diff = diff_us(every_turn(all[0].ms), &which);
    std::vector<size_t> turns;
    std::string each;
    for (size_t st = 0; st < all[0].ms.size(); st++) {
        turns.push_back(all[0].ms[st].size());
        draw d;
        for (size_t t = 0; t < turns.back(); t++)
            d.push_back({st, t});
        size_t w;
        each += fmt("%s%+.1f", st ? ", " : "", diff_us(d, &w));
    }
    const int draws = 1000;
    interval ci = bootstrap(turns, draws, [&](const draw &d) {
        size_t w;
        return diff_us(d, &w);
    });
    const char *verdict = ci.hi <= 0  ? "at most: met"
                          : ci.lo > 0 ? "above: not met"
                                      : "not told apart";
    std::string whom = peers.size() > 1 ? std::string(what) + " (" + all[which].name + ")" : what;
    printf("| key → line p%.0f, dspdemo − %s | %+.1f µs, 95 %% interval %+.1f to %+.1f µs; in "
           "each start %s µs | %zu starts, %zu turns, %d resamples; %s |\n",
           q * 100, whom.c_str(), diff, ci.lo, ci.hi, each.c_str(), turns.size(),
           every_turn(all[0].ms).size(), draws, verdict);
}

// One start of the programs, each through a ser2net of its own, and `keys` keys to them in
// turn; their times go to the back of `figs`. Gives 0, or 1 when dspdemo could not be measured.
int one_start(const harness::scratch_dir &dir, const std::string &dspdemo, int keys, unsigned seed,
              std::vector<key_figures> &figs) {
    std::vector<std::unique_ptr<served>> all;
    for (auto &f : figs) {
        auto s = std::make_unique<served>();
        s->name = f.name;
        s->server = std::make_unique<harness::ser2net>(dir, s->line.path());
        if (!s->server->ok()) {
            fprintf(stderr, "dspbench: %s\n", s->server->problem().c_str());
            return 1;
        }
        all.push_back(std::move(s));
    }
    served &dsp = *all[0], &mini = *all[1], &socat = *all[2], &socat_telnet = *all[3];
    dsp.echoes = true;
    dsp.prog = std::make_unique<harness::program>(harness::program::start(
        {dspdemo}, joined({"DSPDEMO_COM2=" + dsp.server->rfc2217()},
                          dsp.stamps.env(stamp_line(dsp.server->rfc2217_port())))));
    mini.prog = std::make_unique<harness::program>(
        harness::program::start({"/usr/bin/python3", "-m", "serial.tools.miniterm", "--raw", "-q",
                                 mini.server->rfc2217() + "?ign_set_control", "9600"},
                                mini.stamps.env(stamp_line(mini.server->rfc2217_port()))));
    socat.prog = std::make_unique<harness::program>(harness::program::start(
        {"/usr/bin/socat", "-,raw,echo=0",
         "TCP:127.0.0.1:" + std::to_string(socat.server->raw_port()) + ",nodelay"},
        socat.stamps.env(stamp_line(socat.server->raw_port()))));
    // socat again, into the RFC 2217 accepter that dspdemo and miniterm use: its data bytes pass
    // as they are, and the server's telnet options go to its screen unanswered. It tells the
    // server's telnet accepter apart from the programs.
    socat_telnet.prog = std::make_unique<harness::program>(harness::program::start(
        {"/usr/bin/socat", "-,raw,echo=0",
         "TCP:127.0.0.1:" + std::to_string(socat_telnet.server->rfc2217_port()) + ",nodelay"},
        socat_telnet.stamps.env(stamp_line(socat_telnet.server->rfc2217_port()))));
    if (!dsp.prog->wait_text("ESC   QUIT")) {
        fprintf(stderr, "dspbench: dspdemo's menu did not come through ser2net\n");
        return 1;
    }
    // The others show nothing to wait for: their connections are given the time to settle.
    dsp.prog->pump(1500);
    for (auto &s : all)
        s->line.read_now(), s->line.got.clear();
    std::mt19937 rng(seed);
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
            size_t shown = s.prog->out().size();
            double ms = one_key(s, c);
            if (ms < 0) {
                s.failed = true;
                fprintf(stderr, "dspbench: %s: key '%c' did not reach the line\n", s.name.c_str(),
                        c);
                continue;
            }
            s.ms.push_back(ms);
            s.prog->pump(pause_ms(rng));
            // Its echo is its work for the key: done before the next key to any of them.
            if (s.echoes)
                s.prog->pump(50, [&] { return s.prog->out().size() > shown; });
        }
    }
    for (size_t i = 0; i < all.size(); i++) {
        figs[i].failed |= all[i]->failed;
        figs[i].ms.push_back(all[i]->ms);
        figs[i].inside_us.insert(figs[i].inside_us.end(), all[i]->inside_us.begin(),
                                 all[i]->inside_us.end());
    }
    return dsp.failed ? 1 : 0;
}

// Keys to dspdemo, miniterm, socat and socat into the RFC 2217 accepter in turn, in starts of up
// to 1000 keys, each start with the programs and their servers started afresh.
int measure_keys(const harness::scratch_dir &dir, const std::string &dspdemo, int keys) {
    std::vector<key_figures> figs(4);
    figs[0].name = "dspdemo rfc2217://";
    figs[1].name = "miniterm rfc2217://";
    figs[2].name = "socat raw tcp";
    figs[3].name = "anchor: socat into the rfc2217 accepter";
    const int per_start = 1000;
    for (int done = 0, st = 0; done < keys; done += per_start, st++)
        if (one_start(dir, dspdemo, std::min(per_start, keys - done), 11 + (unsigned)st, figs))
            return 1;
    for (auto &f : figs) {
        std::vector<double> all_ms;
        if (!f.failed)
            for (auto &v : f.ms)
                all_ms.insert(all_ms.end(), v.begin(), v.end());
        print_quantiles(("key → line, " + f.name).c_str(), all_ms, "ms");
        print_quantiles(("  of it inside: read → line write, " + f.name).c_str(),
                        f.failed ? std::vector<double>{} : f.inside_us, "µs");
    }
    for (double q : {0.5, 0.99})
        print_against(figs, {1, 2}, "the faster peer", q);
    for (double q : {0.5, 0.99})
        print_against(figs, {3}, "socat into the same accepter", q);
    return 0;
}

// The bytes of F5 "12": the frame the gaps are measured on, sent by dspdemo and by the reference.
const uint8_t frame_f5_12[] = {0x04, 0x01, 'P', 0x3c, 0x17};
constexpr size_t frame_len = sizeof frame_f5_12;

// The reference sender: a thread of the bench that writes the frame's bytes into the same
// ser2net accepter as dspdemo, on absolute deadlines 10 ms apart, as one write each, stamping
// each write as it is called. Its bytes reach the same far end through the same server, so the
// spread of their delays is the receive jitter that the gaps of dspdemo's frames meet.
class reference_sender {
  public:
    explicit reference_sender(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, (sockaddr *)&a, sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~reference_sender() {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Starts one frame, 2 ms from now.
    void send_frame() {
        {
            std::lock_guard<std::mutex> g(m_);
            asked_++;
        }
        cv_.notify_all();
    }
    // The moments of its writes so far.
    std::vector<int64_t> written() {
        std::lock_guard<std::mutex> g(m_);
        return written_;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return quit_ || done_ < asked_; });
            if (quit_)
                return;
            g.unlock();
            // What the server says (its telnet options) is read and let go, so that it never
            // holds up the server's other connection.
            char junk[256];
            while (recv(fd_, junk, sizeof junk, MSG_DONTWAIT) > 0) {
            }
            int64_t start = harness::now_ns() + 2000000;
            std::vector<int64_t> at;
            for (size_t i = 0; i < frame_len; i++) {
                int64_t deadline = start + (int64_t)i * 10000000;
                timespec ts = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
                }
                at.push_back(harness::now_ns());
                send(fd_, &frame_f5_12[i], 1, MSG_NOSIGNAL);
            }
            g.lock();
            written_.insert(written_.end(), at.begin(), at.end());
            done_++;
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    int asked_ = 0, done_ = 0;
    bool quit_ = false;
    std::vector<int64_t> written_;
};

struct gap_figures {
    std::vector<double> far, written; // the gaps at the far end, and as the sender wrote them
    std::vector<double> delay_ms;     // each byte's write to its arrival at the far end
};

void add_frame(gap_figures &g, const harness::line &line, size_t from,
               const std::vector<int64_t> &written) {
    for (size_t b = 0; b < frame_len; b++) {
        if (b > 0) {
            g.far.push_back(ms_between(line.got[from + b - 1].t_ns, line.got[from + b].t_ns));
            if (!written.empty())
                g.written.push_back(ms_between(written[b - 1], written[b]));
        }
        if (!written.empty())
            g.delay_ms.push_back(ms_between(written[b], line.got[from + b].t_ns));
    }
}

// The single-byte writes to the line from record `from` on, when they are the frame's bytes.
std::vector<int64_t> frame_writes(const stamp_file &stamps, uint32_t from) {
    std::vector<int64_t> at;
    if (!stamps.taken())
        return at;
    uint32_t n = __atomic_load_n(&stamps.get().writes, __ATOMIC_ACQUIRE);
    for (uint32_t i = from; i < n && at.size() < frame_len; i++) {
        const stamp_write &w = stamps.get().line_write[i];
        if (w.len == 1 && w.first != 0xff) {
            if (w.first != frame_f5_12[at.size()])
                return {};
            at.push_back(w.ns);
        }
    }
    return at.size() == frame_len ? at : std::vector<int64_t>{};
}

void print_gaps(const char *what, const std::vector<double> &v) {
    if (v.empty()) {
        printf("| %s | not measured | |\n", what);
        return;
    }
    printf("| %s | shortest %.3f ms, median %.3f ms, longest %.3f ms | n=%zu |\n", what, min_of(v),
           quantile(v, 0.5), max_of(v), v.size());
}

void print_delays(const char *what, const std::vector<double> &v) {
    if (v.empty()) {
        printf("| %s | not measured | |\n", what);
        return;
    }
    printf("| %s | p50 %.3f ms, p99 %.3f ms, fastest %.3f, slowest %.3f: spread %.3f ms | n=%zu "
           "|\n",
           what, quantile(v, 0.5), quantile(v, 0.99), min_of(v), max_of(v), spread(v), v.size());
}

// F5 "12" again and again through ser2net, each frame of dspdemo followed by one of the
// reference sender into the same accepter: the gaps of each at the line's far end.
int measure_gaps(const harness::scratch_dir &dir, const std::string &dspdemo, int frames) {
    harness::line line;
    harness::ser2net server(dir, line.path(), 2);
    if (!server.ok())
        return 1;
    stamp_file stamps;
    harness::program p =
        harness::program::start({dspdemo}, joined({"DSPDEMO_COM2=" + server.rfc2217()},
                                                  stamps.env(stamp_line(server.rfc2217_port()))));
    p.watch(line);
    if (!p.wait_text("ESC   QUIT"))
        return 1;
    reference_sender ref(server.rfc2217_port());
    if (!ref.ok()) {
        fprintf(stderr, "dspbench: the reference sender could not connect to ser2net\n");
        return 1;
    }
    p.pump(300);
    gap_figures dsp, probe;
    for (int i = 0; i < frames; i++) {
        p.keys(keys::F5);
        if (!p.wait_text("position(1-40/ESC):"))
            return 1;
        uint32_t writes_from =
            stamps.taken() ? __atomic_load_n(&stamps.get().writes, __ATOMIC_ACQUIRE) : 0;
        size_t from = line.got.size();
        p.keys("12");
        if (!p.wait_line(line, from + frame_len) || !p.wait_text("ESC   QUIT"))
            return 1;
        if (line.bytes(from) != std::string((const char *)frame_f5_12, frame_len)) {
            fprintf(stderr, "dspbench: dspdemo's frame came garbled through ser2net\n");
            return 1;
        }
        add_frame(dsp, line, from, frame_writes(stamps, writes_from));
        p.pump(5);
        from = line.got.size();
        ref.send_frame();
        if (!p.wait_line(line, from + frame_len)) {
            fprintf(stderr, "dspbench: the reference sender's frame did not come\n");
            return 1;
        }
        p.pump(5);
        std::vector<int64_t> w = ref.written();
        if (w.size() < frame_len * (size_t)(i + 1) || line.bytes(from).size() != frame_len)
            return 1;
        add_frame(probe, line, from, std::vector<int64_t>(w.end() - (ptrdiff_t)frame_len, w.end()));
    }
    print_gaps("10 ms gaps through ser2net, dspdemo at the far end", dsp.far);
    print_gaps("  the same gaps as dspdemo wrote them (its line writes)", dsp.written);
    print_delays("  dspdemo's bytes, line write → far end", dsp.delay_ms);
    print_gaps("  anchor: reference sender's gaps at the far end", probe.far);
    print_gaps("  anchor: reference sender's gaps as written", probe.written);
    print_delays("receive jitter: reference sender's bytes, write → far end", probe.delay_ms);
    if (!dsp.far.empty() && !probe.delay_ms.empty()) {
        double jitter = spread(probe.delay_ms), shortest = min_of(dsp.far),
               median = quantile(dsp.far, 0.5);
        printf("| shortest 10 ms gap of dspdemo ≥ 10 ms − receive jitter | %.3f ms against "
               "%.3f ms | %s |\n",
               shortest, 10 - jitter, shortest >= 10 - jitter ? "met" : "not met");
        printf("| median 10 ms gap of dspdemo ≤ 10.2 ms | %.3f ms | %s |\n", median,
               median <= 10.2 ? "met" : "not met");
    }
    return 0;
}

// One check: its wall time in s (negative when it did not pass), and the time its JUnit report
// gives to its frames, to the answers and to the rate sweep.
struct check_time {
    double wall_s, frames_s, answers_s, sweep_s;
};
check_time one_check(const harness::scratch_dir &dir, const std::string &dspdemo,
                     const std::string &device) {
    std::string report = dir / "check.xml";
    std::filesystem::remove(report);
    int64_t t0 = harness::now_ns();
    pid_t pid =
        harness::spawn_detached({dspdemo, "--check", "--junit", report, device}, {"DSPDEMO_COM2"});
    int status = harness::wait_status(pid);
    double wall = ms_between(t0, harness::now_ns()) / 1e3;
    std::ifstream in(report);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {status == 0 ? wall : -1, junit_property(xml, "frames_s"),
            junit_property(xml, "answers_s"), junit_property(xml, "rate_sweep_s")};
}

double median_of(const std::vector<check_time> &v, double check_time::*field) {
    std::vector<double> x;
    for (auto &c : v)
        x.push_back(c.*field);
    return quantile(x, 0.5);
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
        std::vector<check_time> local, served;
        for (int i = 0; i < rounds && server.ok(); i++) {
            local.push_back(one_check(dir, dspdemo, link));
            served.push_back(one_check(dir, dspdemo, server.rfc2217()));
        }
        auto failed = [](const check_time &c) { return c.wall_s < 0; };
        bad = !server.ok() || std::any_of(local.begin(), local.end(), failed) ||
              std::any_of(served.begin(), served.end(), failed);
        if (!bad) {
            double l = median_of(local, &check_time::wall_s),
                   s = median_of(served, &check_time::wall_s);
            printf("| --check on the line | median %.2f s | n=%zu |\n", l, local.size());
            printf("| --check through ser2net | median %.2f s, %.3f × the line's | n=%zu |\n", s,
                   s / l, served.size());
            printf(
                "|   of it, on the line / through ser2net | frames %.2f / %.2f s, answers %.2f "
                "/ %.2f s, rate sweep %.2f / %.2f s | medians, from the JUnit report |\n",
                median_of(local, &check_time::frames_s), median_of(served, &check_time::frames_s),
                median_of(local, &check_time::answers_s), median_of(served, &check_time::answers_s),
                median_of(local, &check_time::sweep_s), median_of(served, &check_time::sweep_s));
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
