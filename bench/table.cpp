#include "bench/table.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "bench/check_run.h"
#include "bench/measure.h"
#include "pc/tick.h"
#include "text/utf8.h"

namespace bench {

namespace {

// A cell's text: fixed, or made from the results of the run.
struct text {
    std::function<std::string(const results &)> of;
    text(const char *s) : text(std::string(s)) {}
    text(std::string s) : of([s = std::move(s)](const results &) { return s; }) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F, const results &>>>
    text(F f) : of(std::move(f)) {}
};

// A number of the run (an ideal), fixed or made from the results; NAN: none.
struct number {
    std::function<double(const results &)> of;
    number(double v) : of([v](const results &) { return v; }) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F, const results &>>>
    number(F f) : of(std::move(f)) {}
};

double median(const std::vector<double> &v) {
    return quantile(v, 0.5);
}

double p99(const std::vector<double> &v) {
    return quantile(v, 0.99);
}

std::vector<double> one(double v) {
    return std::isnan(v) ? std::vector<double>{} : std::vector<double>{v};
}

using samples_of = std::function<std::vector<double>(const results &)>;

// What the measured cell adds to the figure: nothing, the largest sample, or the range.
enum class extent { none, max, range };

// One row of the table, described: which samples it takes, the figure it shows of them and
// what that figure is held against. Everything but `figure` and `samples` may be left out.
struct row_desc {
    text figure;        // the first column; "{n}" becomes the number of samples
    samples_of samples; // none: the measured cell says `absent`, the row gives no verdict
    double (*take)(const std::vector<double> &) = median;
    int decimals = 3;
    const char *unit = "ms";
    extent also = extent::none;
    text absent = "not measured";
    number ideal = NAN; // the ratio column is the figure over it
    text ideal_text = "—";
    text target = "—";
    double at_most = NAN; // the target as a bound: the row passes when the figure is no more
    // Any other target: pass or FAIL, or nullopt when it cannot be judged. Neither this nor
    // at_most: the row has no target.
    std::function<std::optional<bool>(const results &, double)> meets = nullptr;
    std::function<double(const results &)> ratio = nullptr; // in place of figure / ideal
    std::function<bool(const results &)> when = nullptr;    // shown only when it holds
};

const results::terminal *terminal(const results &r, const std::string &name) {
    for (auto &t : r.terminals)
        if (t.name == name && !t.keys.line_ms.empty())
            return &t;
    return nullptr;
}

// What a pass of keys measured: from the key to the line (ms), inside the program (µs), or one
// of the two hops outside it (µs).
enum class stretch { line, inside, to_read, from_write };

std::vector<double> key_samples(const key_times &k, stretch s) {
    switch (s) {
    case stretch::line:
        return k.line_ms;
    case stretch::inside:
        return k.inside_us;
    case stretch::to_read:
        return k.to_read_us;
    case stretch::from_write:
        return k.from_write_us;
    }
    return {};
}

// A program's keys in the idle pass or in the loaded one; empty when it was not measured.
std::vector<double> keys_of(const results &r, const std::string &name, bool loaded, stretch s) {
    if (name == "dspdemo")
        return key_samples(loaded ? r.keys_loaded : r.keys, s);
    const results::terminal *t = terminal(r, name);
    return t ? key_samples(loaded ? t->keys_loaded : t->keys, s) : std::vector<double>{};
}

// The faster of the terminals to compare with at quantile q: the smaller figure of those
// measured, and whose it is; NAN and "" without any.
struct peer_figure {
    double v = NAN;
    std::string name;
};

peer_figure faster_peer(const results &r, bool loaded, stretch s, double q) {
    peer_figure best;
    for (auto &t : r.terminals) {
        std::vector<double> v = keys_of(r, t.name, loaded, s);
        double f = quantile(v, q);
        if (!v.empty() && (std::isnan(best.v) || f < best.v))
            best = {f, t.name};
    }
    return best;
}

const char *unit_of(stretch s) {
    return s == stretch::line ? "ms" : "µs";
}

int decimals_of(stretch s) {
    return s == stretch::line ? 3 : s == stretch::inside ? 2 : 1;
}

std::string loaded_text(const results &r, bool loaded) {
    return loaded ? fmt(", %d processors busy", r.load_workers) : std::string();
}

std::string stretch_text(stretch s) {
    switch (s) {
    case stretch::line:
        return "key → line";
    case stretch::inside:
        return "read → line write inside";
    case stretch::to_read:
        return "of it outside: key → its read";
    case stretch::from_write:
        return "of it outside: line write → here";
    }
    return "";
}

// "key → line p50, tio, 14 processors busy (n=2000)", indented as an anchor or a hop.
std::string key_figure(const results &r, const std::string &name, bool loaded, stretch s, double q,
                       bool anchor) {
    bool hop = s == stretch::to_read || s == stretch::from_write;
    std::string f = fmt("%s%s %s, %s%s",
                        hop      ? "    "
                        : anchor ? "  anchor: "
                                 : "",
                        stretch_text(s).c_str(), q == 0.5 ? "p50" : "p99", name.c_str(),
                        loaded_text(r, loaded).c_str());
    return q == 0.5 && !hop ? f + " (n={n})" : f;
}

std::vector<double> gaps_of(const results &r, double need) {
    std::vector<double> all;
    for (auto &g : r.every_gap)
        if (g.need_ms == need)
            all.push_back(g.got_ms);
    return all;
}

// Whether no gap of this length was shorter than mandated beyond the receive jitter, or the
// frames that showed one were whole and paced when measured again.
bool gaps_hold(const results &r, double need) {
    bool first = true;
    for (const gap *g : too_short(r.every_gap, spread(r.jitter_ms)))
        if (g->need_ms == need)
            first = false;
    if (first)
        return true;
    if (!r.confirm.ran)
        return false;
    for (const gap *g : too_short(r.confirm.gaps, spread(r.confirm.jitter_ms)))
        if (g->need_ms == need)
            return false;
    return true;
}

row_desc shortest_gap(double need) {
    return {
        .figure = fmt("%.0f ms gap, shortest here, every frame (n={n})", need),
        .samples = [need](const results &r) { return gaps_of(r, need); },
        .take = min_of,
        .ideal = need,
        .ideal_text = fmt("%.0f ms", need),
        .target =
            [need](const results &r) {
                return fmt("≥ %.0f ms − receive jitter %.3f", need, spread(r.jitter_ms));
            },
        .meets = [need](const results &r, double) { return gaps_hold(r, need); },
    };
}

// A terminal to compare with: its figure of one pass at p50 and p99.
std::vector<row_desc> peer_rows(const std::string &name, bool loaded, stretch s) {
    std::vector<row_desc> rows;
    for (double q : {0.5, 0.99})
        rows.push_back({
            .figure = [=](const results &r) { return key_figure(r, name, loaded, s, q, true); },
            .samples = [=](const results &r) { return keys_of(r, name, loaded, s); },
            .take = q == 0.5 ? median : p99,
            .decimals = decimals_of(s),
            .unit = unit_of(s),
            .absent = s == stretch::line ? "not measured" : "not stamped",
            .when = [name](const results &r) { return terminal(r, name) != nullptr; },
        });
    return rows;
}

// dspdemo's figure of one pass at p50 and p99, held to the faster peer's (`judged`) or only
// set beside it.
std::vector<row_desc> demo_rows(bool loaded, stretch s, bool judged) {
    std::vector<row_desc> rows;
    for (double q : {0.5, 0.99}) {
        auto peer = [=](const results &r) { return faster_peer(r, loaded, s, q); };
        rows.push_back({
            .figure =
                [=](const results &r) { return key_figure(r, "dspdemo", loaded, s, q, false); },
            .samples = [=](const results &r) { return keys_of(r, "dspdemo", loaded, s); },
            .take = q == 0.5 ? median : p99,
            .decimals = decimals_of(s),
            .unit = unit_of(s),
            .absent = s == stretch::line ? "not measured" : "not stamped",
            .ideal = [=](const results &r) { return peer(r).v; },
            .ideal_text =
                [=](const results &r) {
                    peer_figure p = peer(r);
                    return p.name.empty() ? std::string("— (no peer)")
                                          : fmt("%.*f %s (%s)", decimals_of(s), p.v, unit_of(s),
                                                p.name.c_str());
                },
            .target = judged ? "≤ the faster peer's" : "—",
            .meets = !judged ? nullptr
                             : std::function<std::optional<bool>(const results &, double)>(
                                   [=](const results &r, double v) -> std::optional<bool> {
                                       peer_figure p = peer(r);
                                       if (p.name.empty())
                                           return std::nullopt;
                                       return v <= p.v;
                                   }),
        });
    }
    return rows;
}

// The keys: each pass, the terminals to compare with first, then dspdemo against the faster.
std::vector<row_desc> keystroke_rows(const results &res) {
    std::vector<row_desc> d;
    for (auto &t : res.terminals)
        if (!terminal(res, t.name))
            d.push_back({
                .figure = "  anchor: key → line, " + t.name,
                .samples = [](const results &) { return std::vector<double>{}; },
                .absent = t.state,
            });
    struct {
        bool loaded;
        stretch s;
        bool judged;
    } passes[] = {
        {false, stretch::line, true},
        {false, stretch::inside, true},
        {true, stretch::line, true},
        {true, stretch::inside, false},
    };
    for (auto &p : passes) {
        if (p.loaded && p.s == stretch::line && res.keys_loaded.line_ms.empty())
            continue;
        if (!(p.loaded && p.s == stretch::inside))
            for (auto &t : res.terminals)
                for (auto &r : peer_rows(t.name, p.loaded, p.s))
                    d.push_back(r);
        for (auto &r : demo_rows(p.loaded, p.s, p.judged))
            d.push_back(r);
        if (p.s != stretch::inside)
            continue;
        // Each pass's two hops outside the programs, at p50: what is left of key → line.
        for (stretch hop : {stretch::to_read, stretch::from_write}) {
            for (auto &t : res.terminals) {
                row_desc r = peer_rows(t.name, p.loaded, hop)[0];
                d.push_back(r);
            }
            d.push_back(demo_rows(p.loaded, hop, false)[0]);
        }
    }
    return d;
}

// Idle CPU.
const std::vector<row_desc> idle_rows = {
    {
        .figure =
            [](const results &r) {
                return fmt("idle CPU at the menu, %.0f s (utime+stime)", r.idle_s);
            },
        .samples = [](const results &r) { return one(r.idle_pct); },
        .decimals = 2,
        .unit = "%",
        .ideal_text = "0 %",
        .target = "≤ 0.5 % of a core",
        .at_most = 0.5,
    },
    {
        .figure = "  the same, to the ns (/proc/PID/schedstat)",
        .samples = [](const results &r) { return one(r.idle_exact_pct); },
        .unit = "%",
        .ideal_text = "0 %",
        .target = "≤ 0.5 % of a core",
        .at_most = 0.5,
        .when = [](const results &r) { return !std::isnan(r.idle_exact_pct); },
    },
};

// The idle CPU of each other program measured beside dspdemo.
std::vector<row_desc> other_idle_rows(const results &res) {
    std::vector<row_desc> d;
    for (auto &o : res.other_idle)
        d.push_back({
            .figure = "  anchor: idle CPU of " + o.first,
            .samples = [pct = o.second](const results &) { return one(pct); },
            .decimals = 2,
            .unit = "%",
            .ideal_text = "0 %",
        });
    return d;
}

// What writing a trace costs: the same program with --trace in the same run.
const std::vector<row_desc> trace_rows = {
    {
        .figure = "key → line p50, dspdemo --trace (n={n})",
        .samples = [](const results &r) { return r.traced_keys_ms; },
        .absent = "not run",
        .ideal = [](const results &r) { return median(r.keys.line_ms); },
        .ideal_text =
            [](const results &r) { return fmt("%.3f ms (no trace)", median(r.keys.line_ms)); },
        .target = "within 0.05 ms of it",
        .meets = [](const results &r, double v) -> std::optional<bool> {
            if (r.keys.line_ms.empty())
                return std::nullopt;
            return fabs(v - median(r.keys.line_ms)) <= 0.05;
        },
    },
};

// Frame pacing: the gaps the display needs inside a frame, and whole frames.
const std::vector<row_desc> pacing_rows = {
    {
        .figure =
            [](const results &r) {
                return std::string("  anchor: tio's own 10 ms delay (-o 10), median") +
                       (r.tio_delay_ms.empty() ? "" : " (n={n})");
            },
        .samples = [](const results &r) { return r.tio_delay_ms; },
        .absent = [](const results &r) { return r.tio_delay_state; },
        .ideal = 10.0,
        .ideal_text = "10 ms",
    },
    {
        .figure = "10 ms gap median, F5 F6 F7 (n={n})",
        .samples = [](const results &r) { return r.gaps10; },
        .ideal = 10.0,
        .ideal_text = "10 ms",
        .target = "≤ 10.2 ms",
        .at_most = 10.2,
    },
    shortest_gap(10.0),
    {
        .figure = "  10 ms gap median, F5, no trace (n={n})",
        .samples = [](const results &r) { return r.trace_off_gaps10; },
        .absent = "not run",
        .ideal = 10.0,
        .ideal_text = "10 ms",
    },
    {
        .figure = "10 ms gap median, F5, --trace in turn (n={n})",
        .samples = [](const results &r) { return r.trace_on_gaps10; },
        .absent = "not run",
        .ideal = [](const results &r) { return median(r.trace_off_gaps10); },
        .ideal_text =
            [](const results &r) { return fmt("%.3f ms (no trace)", median(r.trace_off_gaps10)); },
        .target = "within 0.05 ms of it",
        .meets = [](const results &r, double v) -> std::optional<bool> {
            if (r.trace_off_gaps10.empty())
                return std::nullopt;
            return fabs(v - median(r.trace_off_gaps10)) <= 0.05;
        },
    },
    // The 100 ms gap and the 6-byte frame have no target of their own beyond the display's
    // minimum; their ratio to the ideal shows what the wake-ups of five delays add up to.
    {
        .figure = "100 ms gap median, F6 F7 (n={n})",
        .samples = [](const results &r) { return r.gaps100; },
        .ideal = 100.0,
        .ideal_text = "100 ms",
    },
    shortest_gap(100.0),
    {
        .figure = "5-byte frame F5, first → last byte, median (n={n})",
        .samples = [](const results &r) { return r.frame5_ms; },
        .also = extent::max,
        .ideal = 40.0,
        .ideal_text = "40 ms + wire 0",
        .target = "≤ 41 ms (40 + wire + 1)",
        .at_most = 41.0,
    },
    {
        .figure = "6-byte frame F6 F7, first → last byte, median (n={n})",
        .samples = [](const results &r) { return r.frame6_ms; },
        .also = extent::max,
        .ideal = 140.0,
        .ideal_text = "140 ms + wire 0",
    },
    {
        .figure = "  F5 second digit → first byte of its frame, median",
        .samples = [](const results &r) { return r.f5_digit_to_eot_ms; },
    },
};

// How soon the program answers: a fill, a resize, a port opened, a reply and its time-out.
const std::vector<row_desc> response_rows = {
    // F10.
    {
        .figure = "F10 key → 40th byte, median (n={n})",
        .samples = [](const results &r) { return r.fill_ms; },
        .also = extent::max,
        .ideal_text = "wire 0 (41.7 ms at 9600 on a wire)",
    },

    // A resize: the program repaints the window and the status area from its own copy.
    {
        .figure = "resize to 80x25 → screen repainted, median (n={n})",
        .samples = [](const results &r) { return r.resize_ms; },
        .also = extent::max,
    },

    // Before a port is opened: whether it is some session's terminal.
    {
        .figure = "tty owner check, the kernel's answer for a free tty, median (n={n})",
        .samples = [](const results &r) { return r.owner_quick_ms; },
        .also = extent::max,
        .target = "≤ 1 ms",
        .at_most = 1.0,
    },
    {
        .figure =
            [](const results &r) {
                return fmt("  then, for a tty a session has, /proc of %d processes (n={n})",
                           r.owner_processes);
            },
        .samples = [](const results &r) { return r.owner_check_ms; },
        .also = extent::max,
        .target = "≤ 10 ms",
        .at_most = 10.0,
    },
    // A port that another program holds: which one, named on the status line.
    {
        .figure =
            [](const results &r) {
                return fmt(
                    "tty holder look-up, locks and open files of %d processes, median (n={n})",
                    r.owner_processes);
            },
        .samples = [](const results &r) { return r.holder_lookup_ms; },
        .also = extent::max,
        .target = "≤ 20 ms",
        .at_most = 20.0,
    },

    // The reply and its time-out.
    {
        .figure = "reply ETB → text on screen, median (n={n})",
        .samples = [](const results &r) { return r.reply_ms; },
        .also = extent::max,
        .target = "≤ 1 ms",
        .at_most = 1.0,
    },
    // More than 18 ticks: the earliest a correct program may give up is 18 ticks (0.9887 s)
    // after the request, the latest 19 ticks (1.0436 s), by where in a tick the request
    // ended.
    {
        .figure = "receive time-out, request → \"receive fail!\" (n={n})",
        .samples = [](const results &r) { return r.timeout_s; },
        .decimals = 4,
        .unit = "s",
        .also = extent::range,
        .ideal_text =
            [](const results &r) {
                return fmt("19th tick edge: %.4f s median", median(r.timeout_ideal_s));
            },
        .target = "0.99–1.05 s",
        .meets =
            [](const results &r, double med) {
                return med >= 0.99 && med <= 1.05 &&
                       min_of(r.timeout_s) >= 18 * (double)TICK_NS_X10 / 1e10 &&
                       max_of(r.timeout_s) <= 1.05;
            },
        .ratio =
            [](const results &r) {
                std::vector<double> tr;
                for (size_t i = 0; i < r.timeout_s.size(); i++)
                    tr.push_back(r.timeout_s[i] / r.timeout_ideal_s[i]);
                return median(tr);
            },
    },
};

// Start-up and memory.
const std::vector<row_desc> startup_rows = {
    {
        .figure = "start-up to menu drawn, median (n={n})",
        .samples = [](const results &r) { return r.startup_ms; },
        .decimals = 2,
        .also = extent::max,
        .target = "≤ 20 ms",
        .at_most = 20.0,
    },
    {
        .figure = "  the same with the stamps, median (n={n})",
        .samples = [](const results &r) { return r.startup.total_ms; },
        .decimals = 2,
        .also = extent::max,
        .absent = "not stamped",
    },
    {
        .figure = "    of it fork, exec and the dynamic loader",
        .samples = [](const results &r) { return r.startup.loader_ms; },
        .decimals = 2,
        .absent = "not stamped",
    },
    {
        .figure = "      anchor: /bin/true started so, to its end",
        .samples = [](const results &r) { return r.startup.anchor_ms; },
        .decimals = 2,
    },
    {
        .figure =
            [](const results &r) {
                return fmt("    of it the scan for a session's terminal, %d processes",
                           r.startup.processes);
            },
        .samples = [](const results &r) { return r.startup.scan_ms; },
        .decimals = 2,
        .absent = "not stamped",
    },
    {
        .figure = "    of it the locale and iconv",
        .samples = [](const results &r) { return r.startup.locale_ms; },
        .decimals = 2,
        .absent = "not stamped",
    },
    {
        .figure = "    of it the port, open to first byte, the scan aside",
        .samples = [](const results &r) { return r.startup.port_ms; },
        .decimals = 2,
        .absent = "not stamped",
    },
    {
        .figure = "    of it the rest: terminal, screen, menu drawn",
        .samples = [](const results &r) { return r.startup.rest_ms; },
        .decimals = 2,
        .absent = "not stamped",
    },
    {
        .figure = "peak RSS (VmHWM before exit)",
        .samples =
            [](const results &r) {
                return r.rss_kb >= 0 ? std::vector<double>{(double)r.rss_kb}
                                     : std::vector<double>{};
            },
        .decimals = 0,
        .unit = "kB",
        .target = "≤ 4 MB (4096 kB)",
        .at_most = 4096,
    },
    {
        .figure = "VmRSS in the mixed run, once all of it has run once (--trace)",
        .samples =
            [](const results &r) {
                return r.mixed.start_kb >= 0 ? std::vector<double>{(double)r.mixed.start_kb}
                                             : std::vector<double>{};
            },
        .decimals = 0,
        .unit = "kB",
        .when = [](const results &r) { return r.mixed.s > 0; },
    },
    {
        .figure = "VmRSS growth over 10 minutes of the mixed run (--trace)",
        .samples =
            [](const results &r) {
                return r.mixed.start_kb >= 0 && r.mixed.end_kb >= 0
                           ? std::vector<double>{(double)(r.mixed.end_kb - r.mixed.start_kb)}
                           : std::vector<double>{};
            },
        .decimals = 0,
        .unit = "kB",
        .target = "< 100 kB",
        .at_most = 99,
        .when = [](const results &r) { return r.mixed.s > 0; },
    },
};

// The unattended check against dspsim: the waits the display mandates are its ideal.
const std::vector<row_desc> check_rows = {
    {
        .figure = "--check of one dspsim, wall time, median (n={n})",
        .samples = [](const results &r) { return r.check.wall_s; },
        .unit = "s",
        .also = extent::max,
        .absent = [](const results &r) { return r.check.state; },
        .ideal = [](const results &r) { return r.check.ideal_s; },
        .ideal_text =
            [](const results &r) {
                return fmt("%.3f s: frame gaps and 99 ms rate switches", r.check.ideal_s);
            },
        // Beyond the display's waits: each rate change lets the last byte leave at the old
        // rate first (0.13 s over the sweep down to 150 baud), and the processes start.
        .target = "≤ 1.1 × ideal",
        .meets = [](const results &r, double v) { return v <= 1.1 * r.check.ideal_s; },
    },
    {
        .figure = "  of it in frames, their gaps included",
        .samples = [](const results &r) { return r.check.frames_s; },
        .unit = "s",
        .absent = [](const results &r) { return r.check.state; },
        .ideal = [](const results &r) { return r.check.frames_ideal_s; },
        .ideal_text = [](const results &r) { return fmt("%.3f s", r.check.frames_ideal_s); },
    },
    {
        .figure = "  of it waiting for and reading answers",
        .samples = [](const results &r) { return r.check.answers_s; },
        .unit = "s",
        .absent = [](const results &r) { return r.check.state; },
    },
    {
        .figure = "  of it the rate sweep (frames, switches, answers)",
        .samples = [](const results &r) { return r.check.sweep_s; },
        .unit = "s",
        .absent = [](const results &r) { return r.check.state; },
    },
    {
        .figure = "--check of four dspsim at once, wall time, median (n={n})",
        .samples = [](const results &r) { return r.check.four_s; },
        .unit = "s",
        .also = extent::max,
        .absent = [](const results &r) { return r.check.state; },
        .ideal = [](const results &r) { return median(r.check.wall_s); },
        .ideal_text = "one dspsim's",
        .target = "≤ 1.2 × one dspsim's",
        .meets = [](const results &r, double v) { return v <= 1.2 * median(r.check.wall_s); },
    },
};

// What a real line at start rate i (of find_rates) takes at least: a time-out at each rate
// asked before it (9600 first, then from 150 up), and two requests and answers at its own rate,
// 10 bits a byte and the 40 ms of a frame's gaps. A pseudo-terminal passes bytes at once, so
// dspsim's own figures stay below this at the slow rates.
double find_line_s(int i) {
    int before = i == 0 ? 0 : FIND_RATES - i;
    double timeout_s = (double)(18 * TICK_US) / 1e6;
    return before * timeout_s + 2 * ((5 + 41) * 10 / atof(find_rates[i]) + 0.040);
}

// dspdemo --find of a display at each start rate, each on its own, all at once.
std::vector<row_desc> find_rows(const results &) {
    std::vector<row_desc> rows;
    double worst_line_s = 0;
    const char *worst_rate = "";
    for (int i = 0; i < FIND_RATES; i++) {
        double line_s = find_line_s(i);
        if (line_s > worst_line_s) {
            worst_line_s = line_s;
            worst_rate = find_rates[i];
        }
        rows.push_back({
            .figure = fmt("--find, display at %s baud, wall time, median (n={n})", find_rates[i]),
            .samples = [i](const results &r) { return r.find.at_s[i]; },
            .unit = "s",
            .also = extent::max,
            .absent = [](const results &r) { return r.find.state; },
            .ideal = line_s,
            .ideal_text = fmt("%.3f s on a real line", line_s),
        });
    }
    rows.push_back({
        .figure = "--find, the slowest start rate, wall time, worst of all (n={n})",
        .samples =
            [](const results &r) {
                std::vector<double> all;
                for (const auto &v : r.find.at_s)
                    all.insert(all.end(), v.begin(), v.end());
                return all;
            },
        .take = max_of,
        .unit = "s",
        .absent = [](const results &r) { return r.find.state; },
        .ideal = worst_line_s,
        .ideal_text = fmt("%.3f s on a real line (%s baud)", worst_line_s, worst_rate),
        // The line's own time is held to it too: dspsim's figures alone would hide a slow rate.
        .target = "≤ 8 s, here and on a real line",
        .meets = [worst_line_s](const results &,
                                double v) { return v <= 8.0 && worst_line_s <= 8.0; },
    });
    rows.push_back({
        .figure = "--find, no display (silent): every rate tried, median (n={n})",
        .samples = [](const results &r) { return r.find.none_s; },
        .unit = "s",
        .also = extent::max,
        .absent = [](const results &r) { return r.find.state; },
    });
    return rows;
}

// A soak of the check: what its processes hold after its first live line and near the end.
std::vector<double> soak_growth(const results &r, bool fds, int which) {
    const results::soak_figures &f = r.soak;
    double a = fds ? f.start.fds[which] : (double)f.start.rss_kb[which];
    double b = fds ? f.end.fds[which] : (double)f.end.rss_kb[which];
    return a < 0 || b < 0 ? std::vector<double>{} : std::vector<double>{b - a};
}

std::string soak_ends(const results &r, bool fds, int which) {
    const results::soak_figures &f = r.soak;
    if (fds)
        return fmt("%d → %d", f.start.fds[which], f.end.fds[which]);
    return fmt("%ld → %ld kB", f.start.rss_kb[which], f.end.rss_kb[which]);
}

const std::vector<row_desc> soak_rows = {
    {
        .figure =
            [](const results &r) {
                return fmt("--check --for %.0f s (%d rounds): VmRSS of the rounds' process, "
                           "%.0f s → end",
                           r.soak.seconds, r.soak.rounds, r.soak.start_s);
            },
        .samples = [](const results &r) { return soak_growth(r, false, 1); },
        .decimals = 0,
        .unit = "kB",
        .absent = [](const results &r) { return r.soak.state; },
        .ideal_text = [](const results &r) { return soak_ends(r, false, 1); },
        .target = "≤ +64 kB",
        .at_most = 64,
    },
    {
        .figure = "  VmRSS of the process of the live lines, first line → end",
        .samples = [](const results &r) { return soak_growth(r, false, 0); },
        .decimals = 0,
        .unit = "kB",
        .absent = [](const results &r) { return r.soak.state; },
        .ideal_text = [](const results &r) { return soak_ends(r, false, 0); },
        .target = "≤ +64 kB",
        .at_most = 64,
    },
    {
        .figure = "  open descriptors of the rounds' process, first line → end",
        .samples = [](const results &r) { return soak_growth(r, true, 1); },
        .decimals = 0,
        .unit = "",
        .absent = [](const results &r) { return r.soak.state; },
        .ideal_text = [](const results &r) { return soak_ends(r, true, 1); },
        .target = "+0",
        .at_most = 0,
    },
    {
        .figure = "  open descriptors of the process of the live lines, first line → end",
        .samples = [](const results &r) { return soak_growth(r, true, 0); },
        .decimals = 0,
        .unit = "",
        .absent = [](const results &r) { return r.soak.state; },
        .ideal_text = [](const results &r) { return soak_ends(r, true, 0); },
        .target = "+0",
        .at_most = 0,
    },
};

// What the gap checks allow for.
const std::vector<row_desc> jitter_rows = {
    {
        .figure = "  receive jitter here, slowest − fastest (n={n})",
        .samples = [](const results &r) { return r.jitter_ms; },
        .take = spread,
        .ideal_text =
            [](const results &r) {
                return fmt("delays %.3f–%.3f ms", min_of(r.jitter_ms), max_of(r.jitter_ms));
            },
    },
};

// Every row of the table, in order, described: the tables above, section by section.
//
// To add a row:
// 1. Give `results` (bench/results.h) a field for the samples, and fill it in a measurement
//    called from measure_all (bench/measure.cpp); a measurement that only decides pass or fail
//    files a gross_fault instead.
// 2. Put a row_desc where the row belongs in one of the tables above (a new kind of figure: a
//    table of its own, listed in `sections`). Only `figure` and `samples` are needed; the rest
//    has defaults (see row_desc). For example, a median in ms with its maximum and a bound:
//
//        {
//            .figure = "resize → screen repainted, median (n={n})",
//            .samples = [](const results &r) { return r.repaint_ms; },
//            .also = extent::max,
//            .target = "≤ 50 ms",
//            .at_most = 50.0,
//        },
//
//    `take` picks another figure of the samples (p99, min_of, max_of, spread), `decimals` and
//    `unit` how it is written, `ideal` and `ideal_text` what it is held against (the ratio column
//    is figure / ideal). `at_most` or `meets` makes it a target: FAIL there makes a full run exit
//    1 (a short run fails only on gross faults). `when` shows a row only in some runs.
// A row whose samples are empty says "not measured" (or its `absent`) and judges nothing.
//
// A section is a table written above, or the rows a run has one of for each other program it
// measured.
struct section {
    const std::vector<row_desc> *rows;
    std::vector<row_desc> (*of_run)(const results &);
};
const section sections[] = {
    {&idle_rows, nullptr},    {nullptr, other_idle_rows}, {nullptr, keystroke_rows},
    {&trace_rows, nullptr},   {&pacing_rows, nullptr},    {&response_rows, nullptr},
    {&startup_rows, nullptr}, {&check_rows, nullptr},     {nullptr, find_rows},
    {&soak_rows, nullptr},    {&jitter_rows, nullptr},
};

std::vector<row_desc> descriptions(const results &res) {
    std::vector<row_desc> d;
    for (const section &s : sections) {
        std::vector<row_desc> rows = s.of_run ? s.of_run(res) : *s.rows;
        d.insert(d.end(), rows.begin(), rows.end());
    }
    return d;
}

std::string ratio(double got, double ideal) {
    if (std::isnan(got) || std::isnan(ideal) || ideal <= 0)
        return "—";
    return fmt("%.3f×", got / ideal);
}

std::string replace_n(std::string s, size_t n) {
    size_t at = s.find("{n}");
    if (at != std::string::npos)
        s.replace(at, 3, std::to_string(n));
    return s;
}

size_t width(const std::string &s) {
    return (size_t)utf8_columns(s.c_str());
}

} // namespace

table build_table(const results &res) {
    table t;
    for (const row_desc &d : descriptions(res)) {
        if (d.when && !d.when(res))
            continue;
        std::vector<double> v = d.samples(res);
        row r;
        r.figure = replace_n(d.figure.of(res), v.size());
        double got = v.empty() ? NAN : d.take(v);
        if (v.empty())
            r.measured = d.absent.of(res);
        else if (d.also == extent::max)
            r.measured = fmt("%.*f %s (max %.*f)", d.decimals, got, d.unit, d.decimals, max_of(v));
        else if (d.also == extent::range)
            r.measured = fmt("%.*f %s (%.*f–%.*f)", d.decimals, got, d.unit, d.decimals, min_of(v),
                             d.decimals, max_of(v));
        else
            r.measured = fmt("%.*f %s", d.decimals, got, d.unit);
        r.ideal = d.ideal_text.of(res);
        r.target = d.target.of(res);
        r.ratio =
            d.ratio ? ratio(v.empty() ? NAN : d.ratio(res), 1.0) : ratio(got, d.ideal.of(res));
        std::optional<bool> ok;
        if (!v.empty() && !std::isnan(d.at_most))
            ok = got <= d.at_most;
        else if (!v.empty() && d.meets)
            ok = d.meets(res, got);
        r.result = !ok ? "—" : *ok ? "pass" : "FAIL";
        if (ok && !*ok)
            t.target_missed = true;
        t.rows.push_back(r);
    }
    return t;
}

void print_table(const table &t, FILE *f) {
    const row head = {"figure", "measured", "ideal", "target", "ratio to ideal", "result"};
    auto cells = [](const row &r) {
        return std::vector<const std::string *>{&r.figure, &r.measured, &r.ideal,
                                                &r.target, &r.ratio,    &r.result};
    };
    std::vector<size_t> w(6, 0);
    for (size_t i = 0; i < 6; i++)
        w[i] = width(*cells(head)[i]);
    for (auto &r : t.rows)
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
    for (auto &r : t.rows)
        line(r);
}

void print_confirmation(const results &res, FILE *f) {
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

} // namespace bench
