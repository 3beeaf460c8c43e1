// What every mode that runs a process per display does when it is ended from outside: killed
// outright, its displays' processes end with it; terminated inside a rate sweep, the display is
// back at 9600 baud and never got half a frame. The far end is the test's own display, which
// knows its rate and sees every frame whole or broken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/detached.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "tests/harness/far_display.h"

namespace {

using harness::far_display;

// A recorded session that sends the display to 1200 baud, waits there 6 s and sends it back.
std::string sweep_trace() {
    return "# dspdemo 0.1.0 trace\n"
           "# trace format 1\n"
           "# started 2026-12-24T12:00:00.000000+00:00\n"
           "# COM1 none\n"
           "# COM2 /dev/ttyUSB0\n"
           "# µs since the start (monotonic clock), port, → sent or ← received or · line event\n"
           "      1000 COM2 · opened /dev/ttyUSB0\n"
           "      1100 COM2 · set up 9600 8N1\n"
           "      2000 COM2 → B rate 1200  04 01 42 34 4E 17  gaps 10.100 10.100 10.100 10.100 "
           "100.100 ms\n"
           "    400000 COM2 · set up 1200 8N1\n"
           "   6400000 COM2 → B rate 9600  04 01 42 31 4E 17  gaps 10.100 10.100 10.100 10.100 "
           "100.100 ms\n"
           "   6800000 COM2 · set up 9600 8N1\n"
           "# summary after 7.000 s\n"
           "# frames to the display: B 2; 2 in all, 0 dropped\n"
           "# bytes sent 12, received 0\n"
           "# 10 ms gaps (n=8): min 10.100, median 10.100, max 10.100 ms\n"
           "# 100 ms gaps (n=2): min 100.100, median 100.100, max 100.100 ms\n"
           "# view-data exchanges 0: 0 answered, 0 time-outs, 0 overflows\n";
}

// Polls until cond holds or ms have passed; gives whether it held.
template <class F>
bool within(int ms, F cond) {
    int64_t end = harness::now_ns() + (int64_t)ms * 1000000;
    while (!cond()) {
        if (harness::now_ns() >= end)
            return cond();
        usleep(10000);
    }
    return true;
}

// A mode of the program, as the test starts it on the far end at `path`.
struct mode_case {
    const char *name;
    std::vector<std::string> args; // before the device
    speed_t display_at;            // where the far end starts
    // When the test ends it from outside: the far end's rate has left 9600 (inside the sweep),
    // or a rate frame has begun on the line.
    bool at_rate_frame;
};

std::vector<std::string> args_of(const mode_case &m, const harness::scratch_dir &dir,
                                 const far_display &far) {
    std::vector<std::string> a = {DSPDEMO_BIN};
    for (const std::string &s : m.args)
        a.push_back(s == "TRACE" ? dir / "sweep.txt" : s);
    a.push_back(far.path());
    return a;
}

// Runs argv detached with standard output and error in files of dir; gives its pid.
pid_t start(const harness::scratch_dir &dir, const std::vector<std::string> &argv) {
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = harness::spawn_detached(argv, {"DSPDEMO_COM1", "DSPDEMO_COM2"}, out, err);
    close(out);
    close(err);
    return pid;
}

// A mode started on a far end of the test's own, and the processes of its displays.
struct mode_run {
    harness::scratch_dir dir;
    far_display far;
    pid_t pid = -1;
    std::vector<pid_t> kids;
    explicit mode_run(const mode_case &m) : far(far_display::HEALTHY, m.display_at) {
        dir.write("sweep.txt", sweep_trace());
        pid = start(dir, args_of(m, dir, far));
        within(5000, [&] {
            kids = harness::children_of(pid);
            return !kids.empty();
        });
    }
};

class KilledParent : public testing::TestWithParam<mode_case> {};

// kill -9 of the parent: the displays' processes see it and end, as the parent can pass
// nothing on.
TEST_P(KilledParent, LeavesNoProcessOfADisplayBehind) {
    const mode_case &m = GetParam();
    mode_run r(m);
    pid_t pid = r.pid;
    const std::vector<pid_t> &kids = r.kids;
    ASSERT_FALSE(kids.empty()) << m.name << ": no process of a display";
    // Well inside its run: a frame or a wait on the line.
    usleep(700000);
    kill(pid, SIGKILL);
    harness::wait_status(pid);
    for (pid_t k : kids)
        EXPECT_TRUE(within(1500,
                           [&] {
                               char st = harness::proc_state(k);
                               return st == 0 || st == 'Z';
                           }))
            << m.name << ": the process of its display " << k << " still runs";
    for (pid_t k : kids)
        kill(k, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(EachMode, KilledParent,
                         testing::Values(mode_case{"check", {"--check"}, B9600, false},
                                         mode_case{"find", {"--find"}, B150, false},
                                         mode_case{"replay", {"--replay", "TRACE"}, B9600, false},
                                         mode_case{
                                             "soak", {"--check", "--repeat", "100"}, B9600, false}),
                         [](const testing::TestParamInfo<mode_case> &i) { return i.param.name; });

class TerminatedInASweep : public testing::TestWithParam<mode_case> {};

// SIGTERM while the display is at another rate: the frame on the line is finished, the display
// is sent back to 9600 baud, and the run says it was interrupted with 128 + 15.
TEST_P(TerminatedInASweep, LeavesTheDisplayAt9600WithEveryFrameWhole) {
    const mode_case &m = GetParam();
    mode_run r(m);
    pid_t pid = r.pid;
    far_display &far = r.far;
    const harness::scratch_dir &dir = r.dir;
    bool there = within(
        60000, [&] { return m.at_rate_frame ? far.rate_frame_begun() : far.rate() != B9600; });
    kill(pid, SIGTERM);
    ASSERT_TRUE(there) << m.name << ": the run never left 9600 baud";
    EXPECT_EQ(harness::wait_status(pid), 128 + SIGTERM) << dir.read("out") << dir.read("err");
    EXPECT_EQ(far.rate(), B9600) << m.name << ": the display was left at another rate\n"
                                 << dir.read("out");
    EXPECT_EQ(far.broken(), 0) << m.name << ": a frame was broken off";
    EXPECT_FALSE(far.inside_frame()) << m.name << ": the last frame was not finished";
    EXPECT_NE(dir.read("err").find("interrupted"), std::string::npos) << dir.read("err");
}

INSTANTIATE_TEST_SUITE_P(EachModeThatChangesTheRate, TerminatedInASweep,
                         testing::Values(mode_case{"check", {"--check"}, B9600, false},
                                         mode_case{
                                             "find_reset", {"--find", "--reset"}, B1200, true},
                                         mode_case{"replay", {"--replay", "TRACE"}, B9600, false}),
                         [](const testing::TestParamInfo<mode_case> &i) { return i.param.name; });

class StuckDisplay : public testing::TestWithParam<mode_case> {};

// A display's process that does not stop (stopped itself, as a hung driver call would leave
// it): the parent gives it 5 s after passing the signal on, then kills it and says so, instead
// of waiting for it without end.
TEST_P(StuckDisplay, IsKilledAtTheStopDeadlineAndNamedInTheReport) {
    const mode_case &m = GetParam();
    mode_run r(m);
    pid_t pid = r.pid;
    const std::vector<pid_t> &kids = r.kids;
    far_display &far = r.far;
    const harness::scratch_dir &dir = r.dir;
    ASSERT_FALSE(kids.empty()) << m.name << ": no process of a display";
    ASSERT_TRUE(within(5000, [&] { return far.frames() > 0; }));
    for (pid_t k : kids)
        kill(k, SIGSTOP);
    kill(pid, SIGTERM);
    // 5 s of grace and the report: well within 30 s, where a wait without end never ends.
    bool ended = within(30000, [&] {
        char st = harness::proc_state(pid);
        return st == 0 || st == 'Z';
    });
    for (pid_t k : kids)
        kill(k, SIGKILL);
    ASSERT_TRUE(ended) << m.name << ": the parent still waits for its stopped display";
    EXPECT_EQ(harness::wait_status(pid), 128 + SIGTERM);
    std::string out = dir.read("out");
    EXPECT_NE(out.find("it had not stopped 5 s after SIGTERM, and was killed"), std::string::npos)
        << m.name << ":\n"
        << out << dir.read("err");
}

INSTANTIATE_TEST_SUITE_P(
    EachMode, StuckDisplay,
    testing::Values(mode_case{"check", {"--check"}, B9600, false},
                    mode_case{"replay", {"--replay", "TRACE", "--compare"}, B9600, false},
                    mode_case{"soak", {"--check", "--repeat", "100"}, B9600, false}),
    [](const testing::TestParamInfo<mode_case> &i) { return i.param.name; });

// A signal that comes once every step is done, as the display is being left: the steps proved
// what they did, but the run did not end as it was to, so it does not pass.
TEST(Interrupted, ACheckSignalledAfterItsLastStepIsNotAPass) {
    harness::scratch_dir dir;
    far_display far;
    pid_t pid = start(dir, {DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", far.path()});
    bool there = within(60000, [&] { return far.set_after_printer(); });
    kill(pid, SIGTERM);
    ASSERT_TRUE(there) << dir.read("out");
    EXPECT_EQ(harness::wait_status(pid), 128 + SIGTERM);
    std::string out = dir.read("out");
    EXPECT_EQ(out.find(": PASS"), std::string::npos) << out;
    EXPECT_NE(out.find(far.path() + ": INTERRUPTED"), std::string::npos) << out;
    EXPECT_NE(dir.read("r.xml").find("interrupted"), std::string::npos) << dir.read("r.xml");
}

// SIGINT in a soak's second round: the summary and the JUnit file say where it stopped, and
// neither is a pass.
TEST(Interrupted, ASoakStoppedBySigintSaysAfterWhichRound) {
    harness::scratch_dir dir;
    far_display far;
    pid_t pid = start(
        dir, {DSPDEMO_BIN, "--check", "--repeat", "50", "--junit", dir / "r.xml", far.path()});
    // The first round over (its printer step done), the second under way.
    bool there = within(60000, [&] { return far.printer_handed_back(); });
    int first = far.frames();
    there = there && within(60000, [&] { return far.frames() >= first + 8; });
    kill(pid, SIGINT);
    ASSERT_TRUE(there) << dir.read("out");
    EXPECT_EQ(harness::wait_status(pid), 128 + SIGINT);
    std::string out = dir.read("out"), x = dir.read("r.xml");
    EXPECT_NE(out.find(far.path() + ": INTERRUPTED (interrupted after round 1 "), std::string::npos)
        << out;
    EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
    EXPECT_NE(x.find("type=\"interrupted\""), std::string::npos) << x;
    EXPECT_NE(x.find("interrupted after round 1 "), std::string::npos) << x;
    EXPECT_EQ(far.rate(), B9600);
}

} // namespace

namespace {

// A trace that fills its disk (/dev/full) is an output of the run that failed, in every mode:
// said on standard error and exit 2, whatever the verdicts.
TEST(TraceTrouble, IsExitTwoInEveryMode) {
    harness::scratch_dir dir;
    pid_t rec = start(dir, {DSPDEMO_BIN, "--check", "--trace", dir / "rec.txt"});
    ASSERT_EQ(harness::wait_status(rec), 0) << dir.read("err");
    const std::vector<std::vector<std::string>> modes = {
        {"--check"}, {"--check", "--repeat", "1"}, {"--replay", dir / "rec.txt", "--compare"}};
    for (const std::vector<std::string> &m : modes) {
        std::vector<std::string> argv = {DSPDEMO_BIN};
        argv.insert(argv.end(), m.begin(), m.end());
        argv.insert(argv.end(), {"--trace", "/dev/full"});
        EXPECT_EQ(harness::wait_status(start(dir, argv)), 2) << m[0] << " " << m.back();
        EXPECT_NE(dir.read("err").find("No space left on device"), std::string::npos)
            << dir.read("err");
    }
}

} // namespace
