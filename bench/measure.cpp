#include "bench/measure.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "bench/check_run.h"
#include "bench/load.h"
#include "bench/measure_keys.h"
#include "bench/mixed_run.h"
#include "bench/procfs.h"
#include "bench/soak_run.h"
#include "pc/tick.h"
#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/scratch_dir.h"

namespace bench {

// The full run types 2000 keys into each program: a p99 rests on its slowest 1 % of keys, and
// those are the keys that met a hiccup of the machine (the kernel's pseudo-terminal work, or
// the program or this bench waiting for a processor). Of 500 keys that is five, so the p99 of
// one program against another's in the same run fell anywhere between 0.2x and 8x while their
// p50s agreed within 20 %. With 2000 keys it mostly stays within 0.9x to 1.4x, though a burst of
// load that meets one program's keys can still move it further: compare over several runs.
const plan full_plan = {
    .starts = 20,
    .idle_s = 10,
    .keys = 2000,
    .frame_rounds = 20,
    .fills = 20,
    .replies = 20,
    .timeouts = 6,
    .tio_bursts = 20,
    .confirm = 10,
    .resizes = 20,
    .checks = 3,
    .finds = 3,
    .owner_checks = 200,
    .mixed_s = 600,
    .soak_s = 180,
};
const plan short_plan = {
    .starts = 5,
    .idle_s = 5,
    .keys = 200,
    .frame_rounds = 8,
    .fills = 5,
    .replies = 8,
    .timeouts = 3,
    .tio_bursts = 5,
    .confirm = 5,
    .resizes = 5,
    .checks = 1,
    .finds = 1,
    .owner_checks = 50,
    .mixed_s = 0,
    .soak_s = 30,
};

namespace {

using namespace keys;
const char *const menu_end = "ESC   QUIT";

// What the rounds below send.
const std::string f5_frame = frames::cursor(12);
const std::string f6_frame = frames::clear(40, 1);
const std::string f7_frame = frames::demo(3, 2);
const std::string &start_frame = frames::start, &t_request = frames::view_data_request;

} // namespace

double take_frame(session &s, pass &p, size_t from, const std::string &want,
                  const std::string &kind, const std::string &what) {
    if (s.line.got.size() < from + want.size()) {
        gross_fault(p.res, "%s: %zu of the %zu bytes of the frame arrived", what.c_str(),
                    s.line.got.size() - std::min(from, s.line.got.size()), want.size());
        return NAN;
    }
    std::string got = s.line.bytes(from).substr(0, want.size());
    if (got != want) {
        std::string hex;
        for (unsigned char c : got) {
            char b[4];
            snprintf(b, sizeof b, "%02X ", c);
            hex += b;
        }
        gross_fault(p.res, "%s: the line carried %sinstead of the frame", what.c_str(),
                    hex.c_str());
        return NAN;
    }
    for (size_t i = 1; i < want.size(); i++) {
        double g = ms_of(s.line.got[from + i].t_ns - s.line.got[from + i - 1].t_ns);
        // The display needs 10 ms after every byte, and 100 ms before the ETB that follows a
        // second parameter.
        double need = want.size() == 6 && i == 5 ? 100.0 : 10.0;
        p.gaps.push_back({g, need, kind, what + ", byte " + std::to_string(i + 1)});
        if (p.figures && kind != "start" && kind != "F9")
            (need == 10.0 ? p.res.gaps10 : p.res.gaps100).push_back(g);
    }
    return ms_of(s.line.got[from + want.size() - 1].t_ns - s.line.got[from].t_ns);
}

bool press_and_wait(session &s, results &res, const std::string &key, const char *prompt) {
    s.prog.keys(key);
    if (!s.wait_text(prompt, 3000)) {
        gross_fault(res, "no \"%s\" within 3 s after a key:\n%s", prompt,
                    s.prog.screen().text().c_str());
        return false;
    }
    return true;
}

bool back_at_menu(session &s, results &res, const std::string &after) {
    if (!s.wait_text(menu_end, 3000)) {
        gross_fault(res, "%s: the menu did not come back within 3 s:\n%s", after.c_str(),
                    s.prog.screen().text().c_str());
        return false;
    }
    return true;
}

int64_t timeout_edge_ns(int64_t t0_ns) {
    return tick_start_ns(tick_at_ns(t0_ns) + 19);
}

namespace {

std::unique_ptr<session> start_dspdemo(const std::string &bin, jitter_probe *probe,
                                       bool stamped = false) {
    auto s = start_session("dspdemo", {bin}, false, probe, stamped);
    s->echoes_keys = true;
    return s;
}

// dspdemo writing a trace of its line to `path`.
std::unique_ptr<session> start_traced(const std::string &bin, const std::string &path,
                                      jitter_probe *probe) {
    auto s = start_session("dspdemo --trace", {bin, "--trace", path}, false, probe, true);
    s->echoes_keys = true;
    return s;
}

// Where the time of a stamped start-up went, from `t0` (before the fork) to the menu drawn.
void file_startup_parts(startup_parts &parts, const session &s, int64_t t0) {
    if (!s.stamps || !s.stamps->taken())
        return;
    const stamps &st = s.stamps->get();
    if (st.line_open_ns == 0 || st.line_write_ns < st.line_open_ns)
        return;
    double total = ms_of(s.prog.last_output_ns() - t0), loader = ms_of(st.loaded_ns - t0),
           scan = ms_of(st.scan_at_write_ns), locale = ms_of(st.locale_at_write_ns),
           port = ms_of(st.line_write_ns - st.line_open_ns) - scan;
    parts.total_ms.push_back(total);
    parts.loader_ms.push_back(loader);
    parts.scan_ms.push_back(scan);
    parts.locale_ms.push_back(locale);
    parts.port_ms.push_back(port);
    parts.rest_ms.push_back(total - loader - scan - locale - port);
    parts.processes = std::max(parts.processes, process_count());
}

// One start to the menu and the start frame, and ESC. `stamped`: with the stamping library,
// for where the time goes; its own loading adds to such a start, so it is filed apart.
bool one_start(const std::string &bin, pass &p, jitter_probe &probe, int i, bool stamped = false) {
    int64_t t0 = harness::now_ns();
    auto s = start_dspdemo(bin, &probe, stamped);
    if (!s->wait_text(menu_end, 3000)) {
        gross_fault(p.res, "start-up: no menu within 3 s:\n%s", s->prog.screen().text().c_str());
        return false;
    }
    if (p.figures && stamped)
        file_startup_parts(p.res.startup, *s, t0);
    else if (p.figures)
        p.res.startup_ms.push_back(ms_of(s->prog.last_output_ns() - t0));
    s->wait_bytes(start_frame.size());
    if (std::isnan(take_frame(*s, p, 0, start_frame, "start", "start " + std::to_string(i + 1))))
        return false;
    s->prog.keys(ESC);
    if (!s->wait_exit(3000)) {
        gross_fault(p.res, "start-up run %d: ESC did not end the program within 3 s", i + 1);
        return false;
    }
    if (s->prog.status() != 0) {
        gross_fault(p.res, "start-up run %d: exit status %d after ESC", i + 1, s->prog.status());
        return false;
    }
    return true;
}

// What starting any program costs here: the bench's fork of itself in a new terminal, the exec
// and the loader of a program that only ends (true), to its end.
void start_anchor(results &res) {
    int64_t t0 = harness::now_ns();
    auto p = harness::program::start({"/bin/true"});
    if (p.wait_exit(3000) && p.status() == 0)
        res.startup.anchor_ms.push_back(ms_of(harness::now_ns() - t0));
}

// --- frames ---------------------------------------------------------------------------------

// One frame after the keys `last`: waits for its bytes and files them; `spans` (when counted)
// gets its span.
bool frame_after(session &s, pass &p, const std::string &last, const std::string &want,
                 const std::string &kind, int i, std::vector<double> &spans) {
    std::string what = kind + " frame " + std::to_string(i + 1);
    size_t n0 = s.line.got.size();
    int64_t t_key = harness::now_ns();
    s.prog.keys(last);
    s.wait_bytes(n0 + want.size(), 3000);
    double span = take_frame(s, p, n0, want, kind, what);
    if (std::isnan(span))
        return false;
    if (p.figures) {
        spans.push_back(span);
        if (kind == "F5")
            p.res.f5_digit_to_eot_ms.push_back(ms_of(s.line.got[n0].t_ns - t_key));
    }
    return back_at_menu(s, p.res, what);
}

// F5 "12": 04 01 50 3C 17.
bool f5_round(session &s, pass &p, int i) {
    return press_and_wait(s, p.res, F5, "position(1-40/ESC):") &&
           frame_after(s, p, "12", f5_frame, "F5", i, p.res.frame5_ms);
}

// F6 "40" "1" Enter: 04 01 43 58 31 17, 100 ms before the ETB.
bool f6_round(session &s, pass &p, int i) {
    return press_and_wait(s, p.res, F6, "START position(1-40/ESC):") &&
           press_and_wait(s, p.res, "40", "END position(1-40/ESC):") &&
           frame_after(s, p, "1\r", f6_frame, "F6", i, p.res.frame6_ms);
}

// F7 "3" Enter "2" Enter: 04 01 44 33 32 17.
bool f7_round(session &s, pass &p, int i) {
    return press_and_wait(s, p.res, F7, "Layer(1-7/ESC):") &&
           press_and_wait(s, p.res, "3\r", "Mode(1-7/ESC):") &&
           frame_after(s, p, "2\r", f7_frame, "F7", i, p.res.frame6_ms);
}

void measure_frames(session &s, pass &p, int rounds) {
    progress("frames of F5, F6 and F7, %d rounds", rounds);
    for (int i = 0; i < rounds; i++)
        if (!f5_round(s, p, i) || !f6_round(s, p, i) || !f7_round(s, p, i))
            return;
}

// F5 rounds on the plain and the traced program in turn and on one processor, so that both meet
// the same moments of the machine and the same processor: apart, the one that sat on a processor
// the host woke later lost up to 0.07 ms of gap median against the other. Their gaps join every gap
// of the run for the never-shorter check. Each median rests on three times the rounds of the other
// frames: the difference they are held to is a fraction of what the receive delay moves a median of
// fewer gaps.
void measure_trace_cost(session &off, session &on, results &res, int rounds) {
    progress("F5 frames with the trace off and on, %d rounds each", rounds);
    one_processor pinned({off.prog.pid(), on.prog.pid()});
    results off_res, on_res;
    pass off_pass{off_res, res.every_gap, true}, on_pass{on_res, res.every_gap, true};
    for (int i = 0; i < rounds; i++)
        if (!f5_round(off, off_pass, i) || !f5_round(on, on_pass, i))
            break;
    res.trace_off_gaps10 = off_res.gaps10;
    res.trace_on_gaps10 = on_res.gaps10;
    for (auto *r : {&off_res, &on_res})
        res.gross.insert(res.gross.end(), r->gross.begin(), r->gross.end());
}

void measure_fills(session &s, results &res, int n) {
    progress("F10, %d fills", n);
    for (int i = 0; i < n; i++) {
        size_t n0 = s.line.got.size();
        int64_t t0 = harness::now_ns();
        if (write(s.prog.terminal(), F10.data(), F10.size()) != (ssize_t)F10.size() ||
            !s.wait_bytes(n0 + 40, 3000)) {
            gross_fault(res, "F10: %zu of 40 bytes within 3 s", s.line.got.size() - n0);
            return;
        }
        for (size_t k = n0; k < n0 + 40; k++)
            if (s.line.got[k].byte != (uint8_t)frames::fill_byte) {
                gross_fault(res, "F10: byte %zu is %02X, not %02X", k - n0 + 1, s.line.got[k].byte,
                            (uint8_t)frames::fill_byte);
                return;
            }
        res.fill_ms.push_back(ms_of(s.line.got[n0 + 39].t_ns - t0));
        s.run(20);
    }
}

// --- a resize -------------------------------------------------------------------------------

// From a resize back to 80x25 to the whole screen repainted as it was before: the window and
// the status area. A window too small in between shows the notice, so each repaint starts blank.
void measure_resizes(session &s, results &res, int n) {
    progress("resize, %d repaints", n);
    s.run(50);
    const std::string before = s.prog.screen().text();
    for (int i = 0; i < n; i++) {
        s.prog.resize({5, 20});
        if (!s.wait_text("this one is 20x5.", 3000)) {
            gross_fault(res, "resize: no notice of the size within 3 s:\n%s",
                        s.prog.screen().text().c_str());
            return;
        }
        s.run(20);
        int64_t t0 = harness::now_ns();
        s.prog.resize({25, 80});
        if (!s.run(3000, [&] { return s.prog.screen().text() == before; })) {
            gross_fault(res, "resize: the screen not repainted as it was within 3 s:\n%s",
                        s.prog.screen().text().c_str());
            return;
        }
        res.resize_ms.push_back(ms_of(s.prog.last_output_ns() - t0));
        s.run(20);
    }
}

// --- the exchange ---------------------------------------------------------------------------

// F9 and its request frame; gives the index of the request's first byte, or -1.
long request(session &s, pass &p, const std::string &what) {
    size_t n0 = s.line.got.size();
    s.prog.keys(F9);
    s.wait_bytes(n0 + t_request.size(), 3000);
    if (std::isnan(take_frame(s, p, n0, t_request, "F9", what)))
        return -1;
    return (long)n0;
}

// F9 answered at once: from writing the reply's ETB to the reply on the screen.
bool reply_round(session &s, pass &p, int i) {
    if (request(s, p, "F9 request " + std::to_string(i + 1)) < 0)
        return false;
    char id[16];
    snprintf(id, sizeof id, "VDX%02dQ", i % 100);
    size_t o0 = s.prog.out().size();
    int64_t t0 = harness::now_ns();
    s.line.write(std::string(id) + frames::ETB);
    if (!s.wait_out(o0, id, 3000)) {
        gross_fault(p.res, "F9: the reply %s was not shown within 3 s:\n%s", id,
                    s.prog.screen().text().c_str());
        return false;
    }
    if (p.figures)
        p.res.reply_ms.push_back(ms_of(s.prog.last_output_ns() - t0));
    return back_at_menu(s, p.res, "F9 reply");
}

void measure_replies(session &s, pass &p, int n) {
    progress("F9 reply -> screen, %d replies", n);
    for (int i = 0; i < n; i++)
        if (!reply_round(s, p, i))
            return;
}

void measure_timeouts(session &s, pass &p, int n) {
    progress("F9 without reply -> \"receive fail!\", %d times", n);
    for (int i = 0; i < n; i++) {
        long at = request(s, p, "F9 unanswered request " + std::to_string(i + 1));
        if (at < 0)
            return;
        int64_t t0 = s.line.got[(size_t)at + t_request.size() - 1].t_ns;
        size_t o0 = s.prog.out().size();
        if (!s.wait_out(o0, "receive fail!", 3000)) {
            gross_fault(p.res, "F9 with no reply: no \"receive fail!\" within 3 s of the request");
            return;
        }
        p.res.timeout_s.push_back((double)(s.prog.last_output_ns() - t0) / 1e9);
        p.res.timeout_ideal_s.push_back((double)(timeout_edge_ns(t0) - t0) / 1e9);
        if (!back_at_menu(s, p.res, "receive fail"))
            return;
    }
}

// --- a second look --------------------------------------------------------------------------

// A gap too short even for the jitter is either the sender's doing or one byte held up on its
// way here for longer than any probe byte was. The first comes back at every attempt, the second
// is rare and does not: so the kinds of frame concerned are measured again, `repeats` times each
// with a fresh probe, and only a gap that is short again is a fault.
void confirm_short_gaps(const std::string &bin, results &res, int repeats) {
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
    pass again{res, c.gaps, false};
    jitter_probe probe;
    probe.start();
    if (c.kinds.count("start"))
        for (int i = 0; i < repeats; i++)
            if (!one_start(bin, again, probe, i))
                break;
    if (c.kinds.size() > c.kinds.count("start")) {
        auto s = start_dspdemo(bin, &probe);
        if (s->wait_text(menu_end) && s->wait_bytes(start_frame.size()) &&
            !std::isnan(take_frame(*s, again, 0, start_frame, "start", "start"))) {
            for (int i = 0; i < repeats; i++) {
                if (c.kinds.count("F5") && !f5_round(*s, again, i))
                    break;
                if (c.kinds.count("F6") && !f6_round(*s, again, i))
                    break;
                if (c.kinds.count("F7") && !f7_round(*s, again, i))
                    break;
                if (c.kinds.count("F9") && !reply_round(*s, again, i))
                    break;
            }
        } else {
            gross_fault(res, "no menu and start frame within 3 s when measuring frames again");
        }
    }
    probe.finish(c.jitter_ms);
    for (const gap *g : too_short(c.gaps, spread(c.jitter_ms)))
        c.still_short.push_back(fmt("%s: %.3f ms after the previous byte, the display needs "
                                    "%.0f ms (receive jitter %.3f ms)",
                                    g->where.c_str(), g->got_ms, g->need_ms, spread(c.jitter_ms)));
}

} // namespace

// --- the run --------------------------------------------------------------------------------

// With the program at its menu: idle CPU and keys beside the terminals, the frames, what the
// trace costs, fills, resizes, replies and time-outs, and the way out by ESC.
void measure_at_menu(session &demo, session *traced, std::vector<std::unique_ptr<session>> &terms,
                     jitter_probe &probe, pass &main_pass, results &res, const plan &pl) {
    measure_idle_and_keys(res, demo, traced, terms, pl);
    terms.clear();
    measure_tio_delay(res, pl.tio_bursts);

    // Back to a fresh menu: the typed keys filled the window.
    if (press_and_wait(demo, res, F5, "position(1-40/ESC):")) {
        demo.prog.keys(ESC);
        back_at_menu(demo, res, "ESC at the F5 prompt");
    }

    probe.start();
    measure_frames(demo, main_pass, pl.frame_rounds);
    if (traced && press_and_wait(*traced, res, F5, "position(1-40/ESC):")) {
        // Back to a fresh menu on the traced one as well.
        traced->prog.keys(ESC);
        if (back_at_menu(*traced, res, "ESC at the F5 prompt"))
            measure_trace_cost(demo, *traced, res, 3 * pl.frame_rounds);
    }
    measure_fills(demo, res, pl.fills);
    measure_resizes(demo, res, pl.resizes);
    measure_replies(demo, main_pass, pl.replies);
    measure_timeouts(demo, main_pass, pl.timeouts);
    probe.finish(res.jitter_ms);

    res.rss_kb = status_kb(demo.prog.pid(), "VmHWM");
    demo.prog.keys(ESC);
    if (!demo.wait_exit(3000))
        gross_fault(res, "ESC did not end the program within 3 s");
    else if (demo.prog.status() != 0)
        gross_fault(res, "exit status %d after ESC", demo.prog.status());
}

// The mixed run with --trace, when the plan has one.
void measure_mixed(const std::string &bin, results &res, const plan &pl) {
    if (pl.mixed_s <= 0)
        return;
    progress("mixed run with --trace: keys, resizes, exchanges and replugs for %d s", pl.mixed_s);
    mixed_run m = run_mixed(bin, pl.mixed_s);
    res.mixed.s = pl.mixed_s;
    res.mixed.start_kb = m.start_kb;
    res.mixed.end_kb = m.end_kb;
    for (const std::string &f : m.faults)
        gross_fault(res, "mixed run: %s", f.c_str());
}

void measure_keys_only(const std::string &bin, const plan &pl, results &res) {
    auto demo = start_dspdemo(bin, nullptr, true);
    if (!demo->wait_text(menu_end, 3000) || !demo->wait_bytes(start_frame.size(), 3000)) {
        gross_fault(res, "no menu and start frame within 3 s:\n%s",
                    demo->prog.screen().text().c_str());
        return;
    }
    auto terms = start_terminals(res);
    measure_idle_and_keys(res, *demo, nullptr, terms, pl);
}

void measure_all(const std::string &bin, const plan &pl, results &res) {
    pass main_pass{res, res.every_gap, true};
    jitter_probe probe;
    probe.start();
    progress("start-up, %d runs, and as many with the stamps", pl.starts);
    for (int i = 0; i < pl.starts; i++) {
        if (!one_start(bin, main_pass, probe, i) || !one_start(bin, main_pass, probe, i, true))
            break;
        start_anchor(res);
    }

    // The program under test, and the serial terminals to compare with, side by side; all of
    // them stamped from inside.
    int64_t t0 = harness::now_ns();
    auto demo = start_dspdemo(bin, &probe, true);
    bool up = demo->wait_text(menu_end, 3000);
    if (up) {
        file_startup_parts(res.startup, *demo, t0);
        demo->wait_bytes(start_frame.size(), 3000);
        up = !std::isnan(
            take_frame(*demo, main_pass, 0, start_frame, "start", "start of the main run"));
    } else {
        gross_fault(res, "no menu within 3 s:\n%s", demo->prog.screen().text().c_str());
    }
    probe.finish(res.jitter_ms);

    // The same program writing a trace, to weigh what the trace costs.
    harness::scratch_dir dir;
    auto traced = start_traced(bin, dir / "trace.txt", &probe);
    if (!traced->wait_text(menu_end, 3000) || !traced->wait_bytes(start_frame.size(), 3000)) {
        progress("dspdemo --trace did not start; its rows are left out");
        traced.reset();
    }

    auto terms = start_terminals(res);
    if (up)
        measure_at_menu(*demo, traced.get(), terms, probe, main_pass, res, pl);
    demo.reset();
    traced.reset();
    terms.clear();

    confirm_short_gaps(bin, res, pl.confirm);
    measure_owner_check(res, pl.owner_checks);
    measure_check(bin, res, pl.checks);
    measure_mixed(bin, res, pl);
    measure_find(bin, res, pl.finds);
    measure_soak(bin, res, pl.soak_s);
    for (auto &s : res.confirm.still_short)
        gross_fault(res, "%s", s.c_str());
    if (!std::isnan(res.idle_pct) && res.idle_pct > 5.0)
        gross_fault(res, "idle CPU %.2f %% of a core at the menu", res.idle_pct);
}

} // namespace bench
