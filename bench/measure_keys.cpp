// The keys: dspdemo and the terminals to compare with, idle side by side and key by key, idle
// and with the other processors busy; and tio's own output delay.
#include "bench/measure_keys.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "bench/load.h"
#include "bench/procfs.h"

namespace bench {

namespace {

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

void measure_idle(results &res, session &demo, const std::vector<session *> &others, int seconds) {
    progress("idle CPU, %d s window", seconds);
    std::vector<session *> all = {&demo};
    all.insert(all.end(), others.begin(), others.end());
    pump(all, demo.probe, 300); // settle: the start frame and the first draw are done
    std::vector<cpu_use> before;
    for (auto *s : all)
        before.push_back(cpu_of(s->prog.pid()));
    int64_t t0 = harness::now_ns();
    pump(all, demo.probe, seconds * 1000);
    double wall_s = (double)(harness::now_ns() - t0) / 1e9;
    double hz = (double)sysconf(_SC_CLK_TCK);
    for (size_t i = 0; i < all.size(); i++) {
        cpu_use after = cpu_of(all[i]->prog.pid());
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

// The time from writing one key into the program's terminal to its first byte on the line
// (negative when nothing or something else came within 3 s), and where the program is stamped,
// the record of the key's read and the line's write.
struct key_time {
    double line_ms;
    const stamp_key *stamped; // null where not stamped
    int64_t written_ns, arrived_ns;
};

// While the key is on its way only the line is read: what a program shows on its screen is read
// in the pause after, and never holds up the bench's look at the line.
key_time one_key(session &s, char c) {
    size_t n0 = s.line.got.size();
    int64_t t0 = harness::now_ns();
    if (write(s.prog.terminal(), &c, 1) != 1)
        return {-1, nullptr, 0, 0};
    if (!harness::pump({}, {&s.line}, 3000, [&] { return s.line.got.size() > n0; }))
        return {-1, nullptr, 0, 0};
    if (s.line.got[n0].byte != (uint8_t)c)
        return {-2, nullptr, 0, 0};
    int64_t arrived = s.line.got[n0].t_ns;
    return {ms_of(arrived - t0), s.stamps ? s.stamps->key(t0, arrived) : nullptr, t0, arrived};
}

// Each key goes to every program in turn, so that all of them see the same moment of the
// machine; the order of the turn is drawn afresh at each key, so that none is always the first
// after the bench's pause or always the one after a given other (a turn that only started with
// the next program would put each one after the same other at nearly every key, and the one
// before may leave work behind on the machine: an echo, a trace). A short random pause after each
// key keeps them from falling into step with any polling period; for a program that echoes keys
// it lasts until the echo has come. Gives the times of each target;
// empty for a terminal to compare with whose keys did not all reach its line.
std::vector<key_times> measure_keys(results &res, const std::vector<session *> &targets, int keys) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pause_ms(1, 3);
    std::vector<key_times> out(targets.size());
    std::vector<bool> failed(targets.size(), false);
    std::vector<size_t> turn(targets.size());
    std::iota(turn.begin(), turn.end(), 0);
    for (int k = 0; k < keys; k++) {
        char c = (char)('a' + k % 26);
        std::shuffle(turn.begin(), turn.end(), rng);
        for (size_t t : turn) {
            if (failed[t])
                continue;
            session &s = *targets[t];
            size_t shown = s.prog.out().size();
            key_time d = one_key(s, c);
            if (d.line_ms < 0) {
                failed[t] = true;
                if (t == 0)
                    gross_fault(res, "keystroke '%c': %s on the line within 3 s", c,
                                d.line_ms == -2 ? "another byte" : "nothing");
                else
                    progress("%s: keystroke '%c' did not reach the line; %s skipped",
                             s.name.c_str(), c, s.name.c_str());
                continue;
            }
            out[t].line_ms.push_back(d.line_ms);
            if (const stamp_key *st = d.stamped) {
                out[t].inside_us.push_back((double)(st->write_ns - st->read_ns) / 1e3);
                out[t].to_read_us.push_back((double)(st->read_ns - d.written_ns) / 1e3);
                out[t].from_write_us.push_back((double)(d.arrived_ns - st->write_ns) / 1e3);
            }
            s.run(pause_ms(rng));
            if (s.echoes_keys)
                s.run(50, [&] { return s.prog.out().size() > shown; });
        }
    }
    for (size_t t = 1; t < targets.size(); t++)
        if (failed[t])
            out[t] = {};
    return out;
}

// The keys of a pass, filed: targets[0] is dspdemo, then the terminals to compare with, then
// (when traced) the traced dspdemo.
void file_keys(results &res, const std::vector<session *> &targets,
               const std::vector<key_times> &lat, bool loaded, session *traced) {
    (loaded ? res.keys_loaded : res.keys) = lat[0];
    if (traced)
        res.traced_keys_ms = lat.back().line_ms;
    for (size_t i = 1; i < targets.size(); i++)
        for (auto &t : res.terminals)
            if (t.name == targets[i]->name) {
                (loaded ? t.keys_loaded : t.keys) = lat[i];
                if (lat[i].line_ms.empty())
                    t.state = "no byte on the line: skipped";
            }
}

} // namespace

std::vector<std::unique_ptr<session>> start_terminals(results &res) {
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
        auto s = start_session(k.name, argv_t, true, nullptr, true);
        if (!s->wait_text(k.ready, 3000)) {
            t.state = "did not open the line: skipped";
            progress("%s did not say \"%s\" within 3 s:\n%s", k.name, k.ready,
                     s->prog.screen().text().c_str());
            res.terminals.push_back(t);
            continue;
        }
        res.terminals.push_back(t);
        terms.push_back(std::move(s));
    }
    return terms;
}

void measure_tio_delay(results &res, int bursts) {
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
        s->prog.keys(burst);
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

void measure_idle_and_keys(results &res, session &demo, session *traced,
                           const std::vector<std::unique_ptr<session>> &terms, const plan &pl) {
    std::vector<session *> others;
    for (auto &s : terms)
        others.push_back(s.get());
    measure_idle(res, demo, others, pl.idle_s);

    std::vector<session *> targets = {&demo};
    targets.insert(targets.end(), others.begin(), others.end());
    if (traced)
        targets.push_back(traced);
    progress("keystroke -> line, %d keys on each of %zu programs", pl.keys, targets.size());
    file_keys(res, targets, measure_keys(res, targets, pl.keys), false, traced);
    if (traced)
        targets.pop_back();

    // A key takes well under 10 ms even on a busy machine; the load ends on its own long
    // after the keys should have.
    int bound_s = 10 + pl.keys * (int)targets.size() * 10 / 1000;
    busy_load load(bound_s);
    res.load_workers = load.workers();
    progress("keystroke -> line with %d processors busy, %d keys on each of %zu programs",
             load.workers(), pl.keys, targets.size());
    file_keys(res, targets, measure_keys(res, targets, pl.keys), true, nullptr);
}

} // namespace bench
