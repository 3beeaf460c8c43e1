// dspdemo --replay: a recorded session sent again to a display, traced again, and its replies
// judged against the recorded ones; traces that cannot be replayed refused before any byte goes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/frames.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

namespace {

using harness::line;
using harness::program;

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The bytes of a trace's text or fill event ("text 'HE'  48 45  over # ms", "fill 40 × '▓'  B2 ×
// 40 over # ms") in hex, or "" for another event.
std::string text_bytes(const std::string &event) {
    static const std::regex text("← text '.*'  ([0-9A-F]{2}( [0-9A-F]{2})*)( +over # ms)?$"),
        fill("← fill [0-9]+ × '.*'  ([0-9A-F]{2}) × ([0-9]+)( +over # ms)?$");
    std::smatch m;
    if (std::regex_search(event, m, text))
        return " " + m[1].str();
    if (!std::regex_search(event, m, fill))
        return "";
    std::string hex;
    for (int i = std::stoi(m[2]); i > 0; i--)
        hex += " " + m[1].str();
    return hex;
}

// The events of a trace without their times and measured figures ("#" in their place), and
// without the line's opening, which names the device. Text that came in one piece or in several
// is the same text: where the receiving end cuts a run of text bytes into events depends on when
// it was given the time to read them, so a run of text events is one event of its bytes.
std::vector<std::string> events_of(const std::string &trace) {
    static const std::regex time_at_start("^ *[0-9]+ "), figure("[0-9]+\\.[0-9]{3}");
    std::vector<std::string> ev;
    bool in_text = false;
    for (const std::string &l : lines_of(trace)) {
        if (l.empty() || l[0] == '#' || l.find(" · opened ") != std::string::npos)
            continue;
        std::string e = std::regex_replace(std::regex_replace(l, time_at_start, ""), figure, "#");
        std::string bytes = text_bytes(e);
        if (bytes.empty()) {
            ev.push_back(e);
        } else if (in_text) {
            ev.back() += bytes;
        } else {
            ev.push_back(e.substr(0, e.find("← ")) + "← text bytes" + bytes);
        }
        in_text = !bytes.empty();
    }
    return ev;
}

// Every gap of every frame in the trace, in order, in ms.
std::vector<double> frame_gaps(const std::string &trace) {
    std::vector<double> g;
    for (const std::string &l : lines_of(trace)) {
        size_t at = l.find("  gaps ");
        if (at == std::string::npos)
            continue;
        std::istringstream in(l.substr(at + 7));
        for (double d; in >> d;)
            g.push_back(d);
    }
    return g;
}

double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of how far each gap of `replayed` is from the same gap of `recorded`.
double median_gap_error(const std::string &recorded, const std::string &replayed) {
    std::vector<double> a = frame_gaps(recorded), b = frame_gaps(replayed), d;
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        d.push_back(std::fabs(a[i] - b[i]));
    return median(d);
}

program dspsim(const harness::scratch_dir &dir, const std::string &name) {
    program sim =
        program::start({DSPSIM_BIN, "--link", dir / name, "--trace", dir / (name + ".txt")});
    EXPECT_TRUE(sim.wait_text("linked as")) << sim.screen().text();
    return sim;
}

void end(program &sim) {
    kill(sim.pid(), SIGTERM);
    EXPECT_TRUE(sim.wait_exit());
}

// Runs dspdemo with `args` to its end; gives its exit status.
int run(const std::vector<std::string> &args, std::string *out = nullptr, int ms = 60000) {
    program p = program::start(args, {"NO_COLOR=1"});
    EXPECT_TRUE(p.wait_exit(ms)) << p.screen().text();
    if (out)
        *out = p.out();
    return p.status();
}

} // namespace

// A check recorded at both ends, then replayed from each end's trace to a fresh display: the
// traces of the replay hold the same events as the recorded ones, at the recorded gaps.
TEST(Replay, ARecordedCheckReplayedFromEitherEndGivesTheSameEvents) {
    harness::scratch_dir dir;
    program sim = dspsim(dir, "a");
    ASSERT_EQ(run({DSPDEMO_BIN, "--check", "--trace", dir / "check.txt", dir / "a"}), 0);
    end(sim);
    std::string check = dir.read("check.txt"), display = dir.read("a.txt");

    // Replayed from the program's trace: the same events at the program's end and at the
    // display's.
    program again = dspsim(dir, "b");
    std::string out;
    ASSERT_EQ(run({DSPDEMO_BIN, "--replay", dir / "check.txt", "--compare", "--trace",
                   dir / "replay.txt", dir / "b"},
                  &out),
              0)
        << out;
    end(again);
    std::string replay = dir.read("replay.txt");
    EXPECT_EQ(events_of(check), events_of(replay));
    EXPECT_EQ(events_of(display), events_of(dir.read("b.txt")));
    EXPECT_LE(median_gap_error(check, replay), 0.2) << check << replay;
    EXPECT_NE(out.find("26 of 26 exchanges as recorded"), std::string::npos) << out;

    // Replayed from the display's trace: the same events at the display's end.
    program third = dspsim(dir, "c");
    ASSERT_EQ(run({DSPDEMO_BIN, "--replay", dir / "a.txt", "--compare", "--trace",
                   dir / "replay2.txt", dir / "c"},
                  &out),
              0)
        << out;
    end(third);
    EXPECT_EQ(events_of(display), events_of(dir.read("c.txt")));
    // The gaps as the replay sent them: at the display's end they are blurred twice, once by
    // the recording's wake-ups and once by the replay's.
    std::string replay2 = dir.read("replay2.txt");
    EXPECT_LE(median_gap_error(display, replay2), 0.2) << display << replay2;
}

namespace {

// A trace as dspdemo writes it, of a start-up frame with gaps of its own (one shorter than the
// display needs), a request and its reply of 40 positions.
const std::string positions = "HELLO, WORLD                            ";
std::string reply_hex(const std::string &p) {
    std::string h;
    char b[4];
    for (unsigned char c : p + '\x17') {
        snprintf(b, sizeof b, h.empty() ? "%02X" : " %02X", c);
        h += b;
    }
    return h;
}
std::string recorded(const std::string &header = "# trace format 1\n") {
    return "# dspdemo 0.1.0 trace\n" + header +
           "# started 2026-12-24T12:00:00.000000+00:00\n"
           "# COM1 none\n"
           "# COM2 /dev/ttyUSB0\n"
           "# µs since the start (monotonic clock), port, → sent or ← received or · line event\n"
           "      1000 COM2 · opened /dev/ttyUSB0\n"
           "      1100 COM2 · set up 9600 8N1\n"
           "      2000 COM2 → L start-up  04 01 4C 01 17  gaps 12.500 7.000 15.000 10.100 ms\n"
           "    300000 COM2 → T request, set 0  04 01 54 30 17  gaps 10.100 10.100 10.100 10.100 "
           "ms\n"
           "    341000 COM2 ← reply 40 chars + ETB in 0.600 ms, first byte after 0.200 ms  '" +
           positions + "↨'  " + reply_hex(positions) +
           "\n"
           "# summary after 1.000 s\n"
           "# frames to the display: L 1, T 1; 2 in all, 0 dropped\n"
           "# bytes sent 10, received 41\n"
           "# 10 ms gaps (n=8): min 7.000, median 10.100, max 15.000 ms\n"
           "# 100 ms gaps: none\n"
           "# view-data exchanges 1: 1 answered, 0 time-outs, 0 overflows\n";
}

} // namespace

// The far end here answers the request itself: as recorded, with one byte changed, or not at
// all. The compare tells each, as the check would; the frame's bytes came at the recorded gaps.
TEST(Replay, TheCompareCatchesOneChangedByteInAReply) {
    std::string changed = positions;
    changed[6] = 'w';
    struct {
        const char *what;
        std::string answer; // empty: none
        int status;
        const char *says;
    } cases[] = {
        {"the recorded reply", positions + '\x17', 0, "1 of 1 exchanges as recorded"},
        {"one byte changed", changed + '\x17', 1, "position 7 differs from the recorded reply"},
        {"no reply", "", 1, "recorded 41 bytes to ETB, now no answer"},
    };
    const double want[] = {12.5, 10.0, 15.0, 10.1};
    std::vector<double> errors;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::scratch_dir dir;
        std::string trace = dir.write("session.txt", recorded());
        line far;
        program p = program::start({DSPDEMO_BIN, "--replay", trace, "--compare", "--junit",
                                    dir / "r.xml", "--trace", dir / "replay.txt", far.path()},
                                   {"NO_COLOR=1"});
        p.watch(far);
        std::string request = frames::view_data_request;
        ASSERT_TRUE(p.pump(5000, [&] { return far.bytes().find(request) != std::string::npos; }))
            << far.bytes();
        if (!c.answer.empty())
            far.write(c.answer);
        ASSERT_TRUE(p.wait_exit(5000));
        EXPECT_EQ(p.status(), c.status) << p.out();
        EXPECT_NE(p.out().find(c.says), std::string::npos) << p.out();
        std::string xml = dir.read("r.xml");
        EXPECT_EQ(xml.find("<failure") != std::string::npos, c.status == 1) << xml;
        // The recorded gaps, but the 7 ms one stretched to the 10 ms the display needs: never
        // shorter on the line, and as the replay's own trace has them, close to the recorded.
        ASSERT_GE(far.got.size(), 5u);
        std::vector<double> sent = frame_gaps(dir.read("replay.txt"));
        ASSERT_GE(sent.size(), 4u);
        for (int i = 0; i < 4; i++) {
            EXPECT_GE(far.longest_gap_ms((size_t)i + 1), want[i] - 0.3) << "gap " << i + 1;
            errors.push_back(std::fabs(sent[(size_t)i] - want[i]));
        }
    }
    EXPECT_LE(median(errors), 0.2);
}

// A trace that is not ours, of another format, changed or cut short is refused with the line
// where it stops making sense, and the display is sent nothing.
TEST(Replay, ATraceThatCannotBeReplayedWholeIsRefusedAndNothingIsSent) {
    std::string good = recorded();
    std::string no_summary = good.substr(0, good.find("# summary"));
    std::string changed_frame = good;
    changed_frame.replace(changed_frame.find("04 01 54 30 17"), 14, "04 01 54 31 17");
    std::string cut = good.substr(0, good.find("T request") + 20);
    std::string lost = good;
    lost.insert(lost.find("    300000 COM2"), "# 3 events not written here: the reader is slow\n");
    std::string changed_reply = good;
    changed_reply.replace(changed_reply.find("48 45 4C"), 8, "48 45 4D");
    std::string soak = good;
    soak.insert(soak.find("    300000 COM2"),
                "# rounds 1 to 3 passed: their events are not kept\n");
    std::string swapped = good;
    swapped.replace(swapped.find("    300000 COM2 → T"), 10, "      1500");
    std::string far_off = good;
    far_off.replace(far_off.find("    300000 COM2 → T"), 10, "9223372036854775807");
    std::string long_gap = good;
    long_gap.replace(long_gap.find("10.100 10.100 10.100 10.100"), 6, "100000000000000000.000");
    struct {
        const char *what;
        std::string text;
        const char *says;
        const char *path = nullptr; // instead of the text in session.txt
    } cases[] = {
        {"not a trace", "hello\n", "session.txt:1: not a trace of dspdemo or dspsim"},
        {"another format", recorded("# trace format 2\n"),
         "session.txt:2: trace format 2; this program reads format 1"},
        {"no format", recorded(""), "session.txt:6: the header names no trace format"},
        {"a frame's byte changed", changed_frame,
         "session.txt:10: the frame's words do not match its bytes 04 01 54 31 17"},
        {"a reply's byte changed", changed_reply,
         "session.txt:11: the reply's text does not match its bytes"},
        {"events not written", lost, "session.txt:10: events were lost from the trace here"},
        {"cut in a line", cut, "session.txt:10: the trace stops in the middle of this line"},
        {"no summary", no_summary,
         "session.txt:11: the trace ends after this line without its summary"},
        {"an empty file", "", "session.txt:1: the trace is empty"},
        {"a soak's passed rounds not kept", soak,
         "session.txt:10: a soak's rounds that passed are not kept in its trace"},
        {"two events swapped", swapped,
         "session.txt:10: the time 1500 µs is before 2000 µs, the time of the event before"},
        {"a time past the bound", far_off,
         "session.txt:10: the time 9223372036854775807 µs is out of range"},
        {"a gap past the bound", long_gap, "session.txt:10: a gap of the frame out of range"},
        // Read no further than the bound: refused at once, in the memory of the bound.
        {"endless", "", "/dev/zero:1: the trace goes on past 64 MiB here", "/dev/zero"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::scratch_dir dir;
        std::string trace = c.path ? c.path : dir.write("session.txt", c.text);
        line far;
        program p = program::start({DSPDEMO_BIN, "--replay", trace, far.path()});
        p.watch(far);
        ASSERT_TRUE(p.wait_exit(5000));
        EXPECT_EQ(p.status(), 2);
        EXPECT_NE(p.out().find(c.says), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("; nothing was sent"), std::string::npos) << p.out();
        p.pump(100);
        EXPECT_EQ(far.bytes(), "");
    }
}

// A signal ends a replay wherever it waits: in a long pause between two events, before a stamp
// of 2^32 µs, and inside a frame whose recorded gap is as long, which is then finished at the
// display's pace so that the display is not left in the middle of a frame.
TEST(Replay, ASignalEndsItWhereverItWaits) {
    std::string pause = recorded(), far_stamp = recorded(), long_gap = recorded();
    pause.replace(pause.find("    300000 COM2 → T"), 10, "  25002000");
    pause.replace(pause.find("    341000 COM2 ← reply"), 10, "  25043000");
    far_stamp.replace(far_stamp.find("    300000 COM2 → T"), 10, "4294967296");
    far_stamp.replace(far_stamp.find("    341000 COM2 ← reply"), 10, "4295008296");
    long_gap.replace(long_gap.find("10.100 10.100 10.100 10.100"), 13, "10.100 4294967.296");
    long_gap.replace(long_gap.find("    341000 COM2 ← reply"), 10, "4295008296");
    struct {
        const char *what;
        std::string trace;
        std::string signal; // typed into its terminal, or "" for SIGTERM
        size_t sent;        // the bytes on the line before the signal
        size_t whole;       // and at the end
    } cases[] = {
        {"SIGTERM in a pause of 25 s", pause, "", 5, 5},
        {"Ctrl-C in a pause of 25 s", pause, "\x03", 5, 5},
        {"SIGTERM before a stamp of 2^32 µs", far_stamp, "", 5, 5},
        {"SIGTERM in a gap of 2^32 µs inside a frame", long_gap, "", 7, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::scratch_dir dir;
        std::string trace = dir.write("session.txt", c.trace);
        line far;
        program p = program::start({DSPDEMO_BIN, "--replay", trace, far.path()}, {"NO_COLOR=1"});
        p.watch(far);
        ASSERT_TRUE(p.pump(5000, [&] { return far.got.size() >= c.sent; })) << p.out();
        p.pump(200);
        int64_t t0 = harness::now_ns();
        if (c.signal.empty())
            kill(p.pid(), SIGTERM);
        else
            p.keys(c.signal);
        ASSERT_TRUE(p.wait_exit(5000)) << p.out();
        EXPECT_LT(harness::now_ns() - t0, 3000 * (int64_t)1000000);
        EXPECT_EQ(p.status(), 128 + (c.signal.empty() ? SIGTERM : SIGINT)) << p.out();
        EXPECT_NE(p.out().find("interrupted at line 10"), std::string::npos) << p.out();
        EXPECT_EQ(far.got.size(), c.whole) << far.bytes();
    }
}

// After a rate frame the port takes the new rate one byte time after the queue has gone, as it
// did in the recording, whose set-up is stamped once it was done: the replayed set-up and the
// frame after it stand at their recorded gaps, not a byte time (67 ms at 150 baud) later.
TEST(Replay, TheGapsAfterARateFrameAreAsRecorded) {
    const std::string trace =
        "# dspdemo 0.1.0 trace\n"
        "# trace format 1\n"
        "# started 2026-12-24T12:00:00.000000+00:00\n"
        "# COM1 none\n"
        "# COM2 /dev/ttyUSB0\n"
        "# µs since the start (monotonic clock), port, → sent or ← received or · line event\n"
        "      1000 COM2 · opened /dev/ttyUSB0\n"
        "      1100 COM2 · set up 150 8N1\n"
        "      2000 COM2 → B rate 9600  04 01 42 31 4E 17  gaps 10.000 10.000 10.000 10.000 "
        "100.000 ms\n"
        "    307000 COM2 · set up 9600 8N1\n"
        "    400000 COM2 → L start-up  04 01 4C 01 17  gaps 10.000 10.000 10.000 10.000 ms\n"
        "# summary after 1.000 s\n"
        "# frames to the display: B 1, L 1; 2 in all, 0 dropped\n"
        "# bytes sent 11, received 0\n"
        "# 10 ms gaps (n=8): min 10.000, median 10.000, max 10.000 ms\n"
        "# 100 ms gaps (n=1): min 100.000, median 100.000, max 100.000 ms\n"
        "# view-data exchanges 0: 0 answered, 0 time-outs, 0 overflows\n";
    harness::scratch_dir dir;
    line far;
    program p = program::start({DSPDEMO_BIN, "--replay", dir.write("session.txt", trace), "--trace",
                                dir / "replay.txt", far.path()},
                               {"NO_COLOR=1"});
    p.watch(far);
    ASSERT_TRUE(p.wait_exit(10000)) << p.out();
    ASSERT_EQ(p.status(), 0) << p.out();
    std::string replayed = dir.read("replay.txt");
    auto stamp = [&](const std::string &what) {
        size_t at = replayed.find(what);
        EXPECT_NE(at, std::string::npos) << what << " in\n" << replayed;
        size_t start = replayed.rfind('\n', at) + 1;
        return std::stoll(replayed.substr(start, at - start));
    };
    long long rate = stamp(" → B rate 9600"), set_up = stamp(" · set up 9600 8N1"),
              next = stamp(" → L start-up");
    EXPECT_NEAR((double)(set_up - rate), 305000.0, 15000.0) << replayed;
    EXPECT_NEAR((double)(next - set_up), 93000.0, 15000.0) << replayed;
}

// A far end that answers each request twice: the second copy of the first comes before the
// next request and is no answer to it. It is dropped and named, and the next request's own
// answer is judged; the second copy of the last answer is named after it.
TEST(Replay, ASecondAnswerIsDroppedBeforeTheNextRequestAndNamed) {
    const std::string other = "HELLO, THERE                            ";
    std::string trace = recorded();
    size_t summary = trace.find("# summary");
    trace.insert(
        summary,
        "   1300000 COM2 → T request, set 0  04 01 54 30 17  gaps 10.100 10.100 10.100 "
        "10.100 ms\n"
        "   1341000 COM2 ← reply 40 chars + ETB in 0.600 ms, first byte after 0.200 ms  '" +
            other + "↨'  " + reply_hex(other) + "\n");
    trace.replace(trace.find("L 1, T 1; 2 in all"), 18, "L 1, T 2; 3 in all");
    trace.replace(trace.find("bytes sent 10, received 41"), 26, "bytes sent 15, received 82");
    for (bool compare : {true, false}) {
        SCOPED_TRACE(compare ? "--compare" : "the replies shown");
        harness::scratch_dir dir;
        line far;
        std::vector<std::string> argv = {DSPDEMO_BIN, "--replay", dir.write("session.txt", trace)};
        if (compare)
            argv.push_back("--compare");
        argv.push_back(far.path());
        program p = program::start(argv, {"NO_COLOR=1"});
        p.watch(far);
        const std::string &request = frames::view_data_request;
        auto requests = [&] {
            std::string b = far.bytes();
            size_t n = 0;
            for (size_t at = b.find(request); at != std::string::npos; at = b.find(request, at + 1))
                n++;
            return n;
        };
        ASSERT_TRUE(p.pump(5000, [&] { return requests() == 1; })) << far.bytes();
        ASSERT_TRUE(far.write(frames::view_data(positions)));
        p.pump(100);
        ASSERT_TRUE(far.write(frames::view_data(positions)));
        ASSERT_TRUE(p.pump(5000, [&] { return requests() == 2; })) << far.bytes();
        ASSERT_TRUE(far.write(frames::view_data(other)));
        // The last request answered twice as well: named after it.
        p.pump(100);
        ASSERT_TRUE(far.write(frames::view_data(other)));
        ASSERT_TRUE(p.wait_exit(5000)) << p.out();
        EXPECT_NE(p.out().find(compare ? "then 41 bytes came unasked after"
                                       : "after the last exchange 41 bytes came unasked"),
                  std::string::npos)
            << p.out();
        EXPECT_EQ(p.status(), 0) << p.out();
        if (compare)
            EXPECT_NE(p.out().find("2 of 2 exchanges as recorded"), std::string::npos) << p.out();
        else
            EXPECT_NE(p.out().find("line 12: T request, set 0: 41 bytes to ETB  'HELLO, THERE"),
                      std::string::npos)
                << p.out();
        EXPECT_NE(p.out().find("41 bytes came unasked before the request"), std::string::npos)
            << p.out();
    }
}
