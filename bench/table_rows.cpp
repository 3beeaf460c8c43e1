// The rows of the table other than the keys', section by section, and their order.
#include "bench/table_rows.h"

#include "bench/check_run.h"
#include "bench/measure.h"
#include "pc/tick.h"

namespace bench {

namespace {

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

} // namespace

std::vector<row_desc> descriptions(const results &res) {
    std::vector<row_desc> d;
    for (const section &s : sections) {
        std::vector<row_desc> rows = s.of_run ? s.of_run(res) : *s.rows;
        d.insert(d.end(), rows.begin(), rows.end());
    }
    return d;
}

} // namespace bench
