// dspdemo --check as a test bench runs it: without a terminal, against the virtual display and
// against dspsim, healthy and broken on purpose, one display and four at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/detached.h"
#include "harness/frames.h"
#include "harness/line.h"
#include "harness/program.h"
#include "tests/harness/far_display.h"
#include "tests/harness/refuse_rate.h"
#include "harness/scratch_dir.h"
#include "tests/harness/sim_link.h"

namespace {

struct ran {
    int status = -1; // 128 + n for a signal n
    std::string out, err;
};

// Runs a program the way a cron job or a CI runner does: in a session of its own without a
// controlling terminal, standard input /dev/null, the output streams to pipes.
ran run_detached(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                 int timeout_ms = 60000) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    std::vector<std::string> all = {"DSPDEMO_COM1", "DSPDEMO_COM2", "NO_COLOR"};
    all.insert(all.end(), env.begin(), env.end());
    pid_t pid = harness::spawn_detached(args, all, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    ran r;
    int64_t end = harness::now_ns() + (int64_t)timeout_ms * 1000000;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0 && harness::now_ns() < end) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, (size_t)n);
                continue;
            }
            close(fds[i].fd);
            fds[i].fd = -1;
            open_fds--;
        }
    }
    if (open_fds > 0) {
        ADD_FAILURE() << args[0] << " still running after " << timeout_ms << " ms";
        kill(pid, SIGKILL);
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    r.status = harness::wait_status(pid);
    return r;
}

// dspsim offered at a link in the scratch folder, with no terminal of its own to draw in.
std::vector<std::string> sim_options(const std::string &fault, const std::string &baud,
                                     const std::vector<std::string> &more) {
    std::vector<std::string> args = more;
    if (!fault.empty())
        args.insert(args.end(), {"--fault", fault});
    if (!baud.empty())
        args.insert(args.end(), {"--baud", baud});
    return args;
}
class sim : public harness::sim_link {
  public:
    sim(const harness::scratch_dir &dir, const std::string &name, const std::string &fault = "",
        const std::string &baud = "", const std::vector<std::string> &more = {})
        : sim_link(DSPSIM_BIN, dir / name, sim_options(fault, baud, more)) {
        EXPECT_TRUE(offered()) << "dspsim did not offer " << path();
    }
};

using harness::far_display;

// What the display behind `path` answers a view-data request sent at 9600 baud, within 2 s.
std::string answer_at_9600(const std::string &path) {
    harness::line l = harness::line::far_end(path, B9600);
    if (!l.write(frames::view_data_request))
        return "(the request could not be sent)";
    int64_t end = harness::now_ns() + 2000000000LL;
    while (l.got.size() < 41 && harness::now_ns() < end) {
        usleep(10000);
        l.read_now();
    }
    return l.bytes();
}

// The verdict of each step as one letter, from the report's table: P pass, F fail,
// N not comparable, S skipped; one string per device in the order of the report.
std::vector<std::string> verdicts(const std::string &report) {
    std::vector<std::string> all;
    static const std::regex row(
        R"(^  ([1-9])  .{49} (pass|FAIL|NOT COMPARABLE|skipped|DEVICE GONE) )");
    std::string cur;
    size_t at = 0;
    while (at < report.size()) {
        size_t nl = report.find('\n', at);
        std::string l = report.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? report.size() : nl + 1;
        std::smatch m;
        if (!std::regex_search(l, m, row))
            continue;
        if (m[1] == "1" && !cur.empty()) {
            all.push_back(cur);
            cur.clear();
        }
        cur += m[2].str()[0] == 'N'   ? 'N'
               : m[2].str()[0] == 'D' ? 'G'
                                      : (char)toupper(m[2].str()[0]);
    }
    if (!cur.empty())
        all.push_back(cur);
    return all;
}

size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// XML that a parser takes: no byte it refuses, every & an entity, tags balanced.
void expect_plain_xml(const std::string &x) {
    for (unsigned char c : x)
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "control byte " << (int)c;
    static const std::regex amp("&(?!(amp|lt|gt|quot|apos);)");
    EXPECT_FALSE(std::regex_search(x, amp));
    EXPECT_EQ(count_of(x, "<testsuite "), count_of(x, "</testsuite>"));
    EXPECT_EQ(count_of(x, "<testcase "), count_of(x, "</testcase>"));
}

TEST(CheckE2e, TheVirtualDisplayPassesEveryStepWithoutATerminal) {
    harness::scratch_dir dir;
    ran r = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "report.xml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{"PPPPPPPPP"}) << r.out;
    EXPECT_NE(r.out.find("virtual: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left at 9600 baud, set 0, cleared"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "colour on a pipe";
    EXPECT_EQ(r.err, "");
    std::string x = dir.read("report.xml");
    expect_plain_xml(x);
    EXPECT_EQ(count_of(x, "<testsuite "), 1u);
    EXPECT_EQ(count_of(x, "<testcase "), 9u);
    EXPECT_EQ(count_of(x, "<failure"), 0u);
    EXPECT_NE(x.find("tests=\"9\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos);
}

struct fault_case {
    const char *fault; // dspsim --fault; "" for a healthy display
    int status;
    const char *verdicts;
    const char *why; // in the report of the first step that did not pass
};

void PrintTo(const fault_case &c, std::ostream *os) {
    *os << (*c.fault ? c.fault : "no fault");
}

class CheckAgainstDspsim : public testing::TestWithParam<fault_case> {};

TEST_P(CheckAgainstDspsim, TheRightStepsFailWithTheRightStatus) {
    const fault_case &c = GetParam();
    harness::scratch_dir dir;
    sim s(dir, "dsp", c.fault);
    ran r = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "report.xml", s.path()});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{c.verdicts}) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
    std::string x = dir.read("report.xml");
    expect_plain_xml(x);
    EXPECT_EQ(count_of(x, "<failure"), count_of(c.verdicts, "F"));
    EXPECT_EQ(count_of(x, "<error"), count_of(c.verdicts, "N") + count_of(c.verdicts, "G"));
    EXPECT_EQ(count_of(x, "<skipped"), count_of(c.verdicts, "S"));

    // The check leaves the display at 9600 baud and cleared: a display whose answers can be
    // read says so.
    std::string f = c.fault;
    if (f == "" || f == "deaf-rate") {
        EXPECT_EQ(answer_at_9600(s.path()), std::string(40, ' ') + "\x17");
    }
}

const fault_case fault_cases[] = {
    {"", 0, "PPPPPPPPP", "PASS, 9 of 9 steps passed"},
    {"silent", 1, "FSSSSSSSS", "no answer within the time-out"},
    {"slow", 1, "FSSSSSSSS", "no answer within the time-out"},
    {"garble", 1, "PFFFFFFFF", "position 2 differs"},
    {"deaf-rate", 1, "PPPPPPPFP", "no answer within the time-out at 4800 baud"},
    {"short", 3, "PNNNNNNNN", "read-back not comparable: an answer of 21 bytes, not 41"},
    // Each read-back is its own request's: the second copy is dropped and named.
    {"twice", 0, "PPPPPPPPP", "41 bytes came unasked before the request"},
    // Step 2's answer after the time-out: step 2 fails, step 3 does not take it.
    {"late-once", 1, "PFPPPPPPP", "no answer within the time-out"},
    {"vanish", 2, "PPPPPPPGS", "the device is gone"},
};

INSTANTIATE_TEST_SUITE_P(Faults, CheckAgainstDspsim, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<fault_case> &i) {
                             std::string n = *i.param.fault ? i.param.fault : "healthy";
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

TEST(CheckE2e, AGarbledPositionIsShownBesideTheExpectedOneAndMarked) {
    harness::scratch_dir dir;
    sim s(dir, "dsp", "garble");
    ran r = run_detached({DSPDEMO_BIN, "--check", s.path()}, {"LANG=C.UTF-8"});
    // Step 3 writes a..D from position 1; the third answer of the run has position 3 wrong.
    const std::string side_by_side = "       position   1234567890123456789012345678901234567890\n"
                                     "       expected  |abcdefghijklmnopqrstuvwxyz0123456789ABCD|\n"
                                     "       received  |ab?defghijklmnopqrstuvwxyz0123456789ABCD|\n"
                                     "       differs      ^\n"
                                     "       bytes     3: 3F not 63\n";
    EXPECT_NE(r.out.find(side_by_side), std::string::npos) << r.out;
}

// A display that garbles an answer now and then, the same ones in every run: each wrong answer
// fails its own step (a set in step 7, a rate in step 8), and step 9, whose answer is right,
// passes although step 8's last answer had a wrong byte.
TEST(CheckE2e, AOneOffWrongAnswerFailsOnlyItsOwnStep) {
    harness::scratch_dir dir;
    sim s(dir, "dsp", "flaky=20", "", {"--seed", "7"});
    ran r = run_detached({DSPDEMO_BIN, "--check", s.path()}, {"LANG=C.UTF-8"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{"PPPPPPFFP"}) << r.out;
    EXPECT_EQ(r.out.find("B2 not 3F"), std::string::npos) << r.out;
}

TEST(CheckE2e, FourDisplaysAtOnceEachInItsOwnReport) {
    harness::scratch_dir dir;
    sim a(dir, "a"), b(dir, "b"), c(dir, "c", "deaf-rate"), d(dir, "d");
    ran r = run_detached(
        {DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", a.path(), b.path(), c.path(), d.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out),
              (std::vector<std::string>{"PPPPPPPPP", "PPPPPPPPP", "PPPPPPPFP", "PPPPPPPPP"}))
        << r.out;
    EXPECT_NE(r.out.find(a.path() + ": PASS"), std::string::npos);
    EXPECT_NE(r.out.find(c.path() + ": FAIL, 8 of 9 steps passed; failed: 8"), std::string::npos);
    std::string x = dir.read("r.xml");
    expect_plain_xml(x);
    EXPECT_EQ(count_of(x, "<testsuite "), 4u);
    EXPECT_EQ(count_of(x, "<testcase "), 36u);
    EXPECT_NE(x.find("<testsuites name=\"dspdemo --check\" tests=\"36\" failures=\"1\""),
              std::string::npos);
}

TEST(CheckE2e, EachDisplaysTrafficIsTracedToAFileOfItsOwn) {
    harness::scratch_dir dir;
    sim a(dir, "a"), b(dir, "b", "silent");
    ran r = run_detached({DSPDEMO_BIN, "--check", "--trace", dir / "t", a.path(), b.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string healthy = dir.read("t.1"), silent = dir.read("t.2");
    EXPECT_NE(healthy.find("# COM2 " + a.path()), std::string::npos) << healthy;
    EXPECT_NE(healthy.find("frames to the display: B 7, C 4, I 13, L 1, P 3, T 26; 54 in all"),
              std::string::npos)
        << healthy;
    EXPECT_NE(healthy.find("26 answered, 0 time-outs"), std::string::npos);
    EXPECT_NE(silent.find("# COM2 " + b.path()), std::string::npos) << silent;
    // Asked at 9600 baud, then at each other rate.
    EXPECT_NE(silent.find("view-data exchanges 7: 0 answered"), std::string::npos) << silent;
    EXPECT_FALSE(std::filesystem::exists(dir / "t"));
}

TEST(CheckE2e, ATerminatedCheckBringsTheDisplaysBackReportsAndReleasesThePorts) {
    harness::scratch_dir dir;
    sim a(dir, "a"), b(dir, "b");
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = harness::spawn_detached(
        {DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", a.path(), b.path()}, {}, out);
    close(out);
    // Well into the steps, before the sweep.
    usleep(1500000);
    kill(pid, SIGTERM);
    int64_t t0 = harness::now_ns();
    EXPECT_EQ(harness::wait_status(pid), 128 + SIGTERM);
    // Each check ends its frame or answer first: well under the 20 s the steps take.
    EXPECT_LT(harness::now_ns() - t0, 3000000000LL) << "the checks went on";
    std::string report = dir.read("out");
    EXPECT_EQ(count_of(report, ": INTERRUPTED"), 2u) << report;
    EXPECT_NE(report.find("skipped: interrupted at step"), std::string::npos) << report;
    std::string x = dir.read("r.xml");
    expect_plain_xml(x);
    EXPECT_NE(x.find("interrupted at step"), std::string::npos) << x;
    // Nothing holds the displays any more: a new check has them both.
    ran r = run_detached({DSPDEMO_BIN, "--check", a.path(), b.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(CheckE2e, AKilledCheckTakesItsChecksWithIt) {
    harness::scratch_dir dir;
    sim a(dir, "a", "", "", {"--trace", dir / "a.txt"});
    pid_t pid = harness::spawn_detached({DSPDEMO_BIN, "--check", a.path()}, {});
    std::vector<pid_t> checks;
    for (int64_t until = harness::now_ns() + 5000000000LL;
         (checks = harness::children_of(pid)).empty() && harness::now_ns() < until;)
        usleep(10000);
    ASSERT_FALSE(checks.empty()) << "no check of a display";
    usleep(1000000); // well inside its steps
    kill(pid, SIGKILL);
    harness::wait_status(pid);
    // Its check stops at its next safe point and lets the port go, long before its end: the
    // display gets only some of a whole check's 26 requests.
    auto ended = [](pid_t c) {
        return harness::proc_state(c) == 0 || harness::proc_state(c) == 'Z';
    };
    int64_t end = harness::now_ns() + 20000000000LL;
    for (pid_t c : checks)
        while (!ended(c) && harness::now_ns() < end)
            usleep(10000);
    for (pid_t c : checks)
        EXPECT_TRUE(ended(c)) << "the check of the display went on";
    EXPECT_LT(count_of(dir.read("a.txt"), "T request"), 26u) << dir.read("a.txt");
    ran r = run_detached({DSPDEMO_BIN, "--check", a.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(CheckE2e, PortsThatCannotBeUsedExitTwoAndTheOthersAreStillChecked) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    std::string plain = dir.write("plain", "not a tty");
    std::string again = dir.point("again", s.path());
    ran r = run_detached({DSPDEMO_BIN, "--check", dir / "missing", plain, s.path(), "none", again});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(dir / "missing" + ": CANNOT CHECK (not found"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(plain + ": CANNOT CHECK (not a serial device)"), std::string::npos);
    EXPECT_NE(r.out.find("none: CANNOT CHECK (not connected"), std::string::npos);
    EXPECT_NE(r.out.find(s.path() + ": PASS"), std::string::npos);
    EXPECT_NE(r.out.find("none: CANNOT CHECK (not connected (--check none))"), std::string::npos);
    EXPECT_NE(r.out.find(again + ": the same device as " + s.path() + ", checked once"),
              std::string::npos);

    ran usage = run_detached({DSPDEMO_BIN, "--junit", dir / "r.xml"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    ran unwritable = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "no/such/r.xml"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_NE(unwritable.err.find("cannot write the JUnit report"), std::string::npos);
}

TEST(CheckE2e, OneDisplayUnderTwoNamesIsCheckedOnceAndItsVerdictCounts) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    std::string again = dir.point("by-id", s.path());
    ran r = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", s.path(), again});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(again + ": the same device as " + s.path() + ", checked once"),
              std::string::npos)
        << r.out;
    std::string x = dir.read("r.xml");
    expect_plain_xml(x);
    EXPECT_EQ(count_of(x, "<error"), 0u);
}

TEST(CheckE2e, WhatCannotBeDoneAsAskedIsExitTwoAndSaid) {
    harness::scratch_dir dir;
    struct usage_case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char *err; // on standard error
        const char *out; // on standard output
    };
    const usage_case cases[] = {
        {{"--check", "--com1", "/dev/null"}, {}, 2, "--com1 does not go with --check", ""},
        {{"--check", ""}, {}, 2, "an empty device name", ""},
        {{"--check", "none"}, {}, 2, "", "none: CANNOT CHECK (not connected (--check none))"},
        {{"--check", "--com2", "none"}, {}, 2, "", "CANNOT CHECK (not connected (--com2 none))"},
        {{"--check"},
         {"DSPDEMO_COM2=none"},
         2,
         "",
         "CANNOT CHECK (not connected (DSPDEMO_COM2=none))"},
        {{"--check"}, {}, 0, "", "virtual (no hardware: the built-in virtual display)\n"},
    };
    for (const usage_case &c : cases) {
        std::vector<std::string> args = {DSPDEMO_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        ran r = run_detached(args, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

// A trace that cannot be written is refused before anything is sent, as a JUnit report is: the
// line to the display stays silent and there is no report.
TEST(CheckE2e, ATraceThatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
    harness::scratch_dir dir;
    harness::line l;
    const std::vector<std::vector<std::string>> runs = {
        {"--check"}, {"--find"}, {"--check", "--repeat", "1"}};
    for (const std::string &trace : {dir / "no/such/t", dir.path().string()})
        for (const auto &run : runs) {
            std::vector<std::string> args = {DSPDEMO_BIN};
            args.insert(args.end(), run.begin(), run.end());
            args.insert(args.end(), {"--trace", trace, l.path()});
            SCOPED_TRACE(trace + " " + run.back());
            ran r = run_detached(args);
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("--trace: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(trace), std::string::npos) << r.err;
            l.read_now();
            EXPECT_EQ(l.bytes(), "");
        }
}

TEST(CheckE2e, AReportThatCannotBeWrittenIsExitTwo) {
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = harness::spawn_detached({DSPDEMO_BIN, "--check"}, {}, full, err[1]);
    close(full);
    close(err[1]);
    std::string e;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        e.append(buf, (size_t)n);
    close(err[0]);
    EXPECT_EQ(harness::wait_status(pid), 2);
    EXPECT_NE(e.find("cannot write the report"), std::string::npos) << e;
}

TEST(CheckE2e, DeviceNamesAreEscapedInTheJunitReport) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    std::string odd = dir.point("a&b<c>\"d'\x01\xff", s.path());
    ran r = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", odd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string x = dir.read("r.xml");
    expect_plain_xml(x);
    EXPECT_NE(x.find("a&amp;b&lt;c&gt;&quot;d&apos;\\x01\\xFF\""), std::string::npos) << x;
}

// When a report is in colour is the unit tests' (CliColour); here the check on a terminal uses it.
TEST(CheckE2e, ReportInColourOnATerminalWhoseModesItLeavesAlone) {
    auto p = harness::program::start({DSPDEMO_BIN, "--check"}, {"LANG=C.UTF-8"});
    std::string before = p.stty();
    ASSERT_TRUE(p.wait_exit(30000));
    EXPECT_EQ(p.status(), 0);
    EXPECT_NE(p.out().find("\x1b["), std::string::npos) << p.out();
    EXPECT_NE(p.screen().text().find("virtual: PASS"), std::string::npos);
    // The terminal is not taken: its modes are as they were.
    EXPECT_EQ(p.stty(), before);
}

} // namespace

// A driver that keeps the line at 300 when the sweep asks for 150, and says it took it: the
// sweep fails at that rate and says why, instead of blaming the display for not answering.
// A poll that fails in dspdemo itself (the kernel short of memory) loses no display's result:
// each is read all the same, and judged on what the display did.
TEST(CheckE2e, EveryResultIsReadWhenPollFails) {
    harness::scratch_dir dir;
    sim a(dir, "a"), b(dir, "b");
    const char *asan = getenv("ASAN_OPTIONS");
    ran r = run_detached({DSPDEMO_BIN, "--check", a.path(), b.path()},
                         {std::string("LD_PRELOAD=") + POLL_FAILS_LIB,
                          std::string("ASAN_OPTIONS=") +
                              (asan && *asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), (std::vector<std::string>{"PPPPPPPPP", "PPPPPPPPP"})) << r.out;
}

// A soak reads its displays' figures the same way: a failing poll is not the end of every soak
// (which left the parent waiting for processes still at work, or reporting them ended early).
TEST(CheckE2e, EverySoaksFiguresAreReadWhenPollFails) {
    harness::scratch_dir dir;
    sim a(dir, "a"), b(dir, "b");
    const char *asan = getenv("ASAN_OPTIONS");
    ran r = run_detached({DSPDEMO_BIN, "--check", "--repeat", "1", a.path(), b.path()},
                         {std::string("LD_PRELOAD=") + POLL_FAILS_LIB,
                          std::string("ASAN_OPTIONS=") +
                              (asan && *asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string &dev : {a.path(), b.path()})
        EXPECT_NE(r.out.find(dev + ": PASS, 1 rounds"), std::string::npos) << dev << "\n" << r.out;
    EXPECT_EQ(r.out.find("ended early"), std::string::npos) << r.out;
}

TEST(CheckE2e, ARateTheDriverRefusedFailsTheSweepAndIsNamed) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    ran r = run_detached({DSPDEMO_BIN, "--check", s.path()}, harness::refusing_driver(150));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> v = verdicts(r.out);
    ASSERT_EQ(v.size(), 1u) << r.out;
    EXPECT_EQ(v[0].substr(0, 7), "PPPPPPP") << r.out;
    EXPECT_EQ(v[0][7], 'F') << r.out;
    EXPECT_NE(r.out.find("the driver refused 150 baud; the line stays at 300"), std::string::npos)
        << r.out;
}

namespace {

struct far_case {
    far_display::fault fault;
    const char *name;
    int status;
    const char *verdicts;
    std::vector<std::string> said; // in the report
};

void PrintTo(const far_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckAgainstAFarEnd : public testing::TestWithParam<far_case> {};

TEST_P(CheckAgainstAFarEnd, EachVerdictIsWhatTheLineReallyDid) {
    const far_case &c = GetParam();
    harness::scratch_dir dir;
    far_display fd(c.fault);
    int64_t t0 = harness::now_ns();
    ran r = run_detached({DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", fd.path()});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{c.verdicts}) << r.out;
    for (const std::string &s : c.said)
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    std::string x = dir.read("r.xml");
    expect_plain_xml(x);
    EXPECT_EQ(count_of(x, "<failure"), count_of(c.verdicts, "F"));
    EXPECT_EQ(count_of(x, "<error"), count_of(c.verdicts, "N") + count_of(c.verdicts, "G"));
    // The JUnit says when the bytes came unasked as the report does.
    for (const std::string &s : c.said)
        if (s.find("came unasked") != std::string::npos) {
            EXPECT_NE(x.find(s + ": |"), std::string::npos) << s << "\n" << x;
        }
    // A line that is no display is found out at once, not after every step has timed out.
    if (c.verdicts[1] == 'S') {
        EXPECT_LT(harness::now_ns() - t0, 8000000000LL);
    }
    if (c.status == 0) {
        EXPECT_EQ(fd.rate(), (speed_t)B9600);
    }
}

const far_case far_cases[] = {
    {far_display::HEALTHY, "healthy", 0, "PPPPPPPPP", {"PASS, 9 of 9 steps passed"}},
    {far_display::ANSWERS_TWICE,
     "twice",
     0,
     "PPPPPPPPP",
     {"41 bytes came unasked before the request", "PASS, 9 of 9 steps passed"}},
    {far_display::AGAIN_AT_NEXT_REQUEST,
     "againatnextrequest",
     0,
     "PPPPPPPPP",
     {"41 bytes came unasked while the request went out", "PASS, 9 of 9 steps passed"}},
    {far_display::ECHOES,
     "loopback",
     1,
     "FSSSSSSSS",
     {"the line echoes what is sent", "no display answered"}},
    {far_display::FLOODS, "flood", 1, "FSSSSSSSS", {"the line sends without being asked"}},
    {far_display::GONE_AT_1200,
     "gone",
     2,
     "PPPPPPPGS",
     {"the device is gone", "at 1200 baud", "skipped: device gone",
      "the display's state is not known", "since step 8", "DEVICE GONE"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, CheckAgainstAFarEnd, testing::ValuesIn(far_cases),
                         [](const testing::TestParamInfo<far_case> &i) { return i.param.name; });

} // namespace

// dspdemo --find: each display's rate, all at once, and with --reset each set back to 9600.
TEST(FindE2e, EachDisplaysRateIsFoundAndResetSetsItBackTo9600) {
    harness::scratch_dir dir;
    sim at9600(dir, "a"), at1200(dir, "b", "", "1200"), at150(dir, "c", "", "150"),
        garbled(dir, "d", "garble", "300");
    ran r = run_detached(
        {DSPDEMO_BIN, "--find", at9600.path(), at1200.path(), at150.path(), garbled.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A garbled answer is still the display's: the rate where it answers, and no other.
    EXPECT_EQ(r.out, at9600.path() + ": answers at 9600 baud\n" + at1200.path() +
                         ": answers at 1200 baud\n" + at150.path() + ": answers at 150 baud\n" +
                         garbled.path() + ": answers at 300 baud\n");
    EXPECT_EQ(r.err, "");

    ran reset = run_detached({DSPDEMO_BIN, "--find", "--reset", at1200.path(), at150.path()});
    EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
    EXPECT_EQ(reset.out, at1200.path() +
                             ": answers at 1200 baud; set back to 9600, it answers "
                             "there\n" +
                             at150.path() +
                             ": answers at 150 baud; set back to 9600, it answers there\n");
    ran again = run_detached({DSPDEMO_BIN, "--find", at1200.path(), at150.path()});
    EXPECT_EQ(again.out, at1200.path() + ": answers at 9600 baud\n" + at150.path() +
                             ": answers at 9600 baud\n");
}

TEST(FindE2e, ExitStatusesNotFoundPortAndUsage) {
    harness::scratch_dir dir;
    sim silent(dir, "s", "silent"), healthy(dir, "h");
    ran r = run_detached({DSPDEMO_BIN, "--find", healthy.path(), silent.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(silent.path() + ": no answer at any rate (9600, 150, 300, 600, 1200, "
                                         "2400, 4800 baud tried)\n"),
              std::string::npos)
        << r.out;
    ran missing = run_detached({DSPDEMO_BIN, "--find", healthy.path(), dir / "missing"});
    EXPECT_EQ(missing.status, 2) << missing.out << missing.err;
    EXPECT_NE(missing.out.find(dir / "missing" + ": cannot be used (not found"), std::string::npos)
        << missing.out;
    const std::vector<std::vector<std::string>> usage = {
        {"--reset"},
        {"--find", "--check"},
        {"--find", "--junit", dir / "r.xml"},
        {"--find", "--com1", "/dev/null"},
        {"--find", ""},
    };
    for (const auto &u : usage) {
        std::vector<std::string> args = {DSPDEMO_BIN};
        args.insert(args.end(), u.begin(), u.end());
        SCOPED_TRACE(u.back());
        ran bad = run_detached(args);
        EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err, "");
    }
}

TEST(FindE2e, AFarEndThatAnswersAtOneRateOnlyIsFoundThereAndNoiseIsNotTakenForIt) {
    far_display quiet(far_display::HEALTHY, B2400), noisy(far_display::NOISE_ELSEWHERE, B1200);
    ran r = run_detached({DSPDEMO_BIN, "--find", "--reset", quiet.path(), noisy.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, quiet.path() + ": answers at 2400 baud; set back to 9600, it answers there\n" +
                         noisy.path() +
                         ": answers at 1200 baud; set back to 9600, it answers there\n");
    EXPECT_EQ(quiet.rate(), B9600);
    EXPECT_EQ(noisy.rate(), B9600);
}

// A loopback plug: --find says what the check says of it, at once, and not "no answer".
TEST(FindE2e, ALineThatEchoesIsNamedAsTheCheckNamesIt) {
    far_display loop(far_display::ECHOES);
    int64_t t0 = harness::now_ns();
    ran r = run_detached({DSPDEMO_BIN, "--find", loop.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, loop.path() +
                         ": no display: the line echoes what is sent (a loopback plug or an "
                         "echoing adapter): no display answered\n");
    EXPECT_LT(harness::now_ns() - t0, 5000000000LL);
    ran check = run_detached({DSPDEMO_BIN, "--check", loop.path()});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("the line echoes what is sent"), std::string::npos) << check.out;
}

TEST(CheckE2e, ADisplayLeftAtAnotherRateIsSetBackTo9600AtTheFirstStepAndChecked) {
    harness::scratch_dir dir;
    sim s(dir, "dsp", "", "1200");
    far_display far(far_display::HEALTHY, B600);
    ran r = run_detached({DSPDEMO_BIN, "--check", s.path(), far.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), (std::vector<std::string>{"PPPPPPPPP", "PPPPPPPPP"})) << r.out;
    EXPECT_NE(r.out.find("note      the display answered at 1200 baud; set back to 9600"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("note      the display answered at 600 baud; set back to 9600"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(far.rate(), B9600);
    // dspsim's display answers at 9600 now.
    EXPECT_EQ(answer_at_9600(s.path()), std::string(40, ' ') + "\x17");
}

namespace {

// What came back for every request of the check, from the JUnit's "received:" lines: how many
// answers ended with ETB, and how many requests got nothing.
std::pair<int, int> answers_and_nothing(const std::string &junit) {
    int answered = 0, nothing = 0;
    static const std::regex item(R"((?:(\d+) x )?(no answer|\d+ bytes to ETB))");
    for (size_t at = junit.find("received: "); at != std::string::npos;
         at = junit.find("received: ", at + 1)) {
        std::string l = junit.substr(at + 10, junit.find('\n', at) - at - 10);
        for (std::sregex_iterator i(l.begin(), l.end(), item), e; i != e; ++i) {
            int n = (*i)[1].matched ? std::stoi((*i)[1].str()) : 1;
            ((*i)[2].str() == "no answer" ? nothing : answered) += n;
        }
    }
    return {answered, nothing};
}

TEST(CheckE2e, TheTraceEndsEveryExchangeAsTheCheckSawIt) {
    harness::scratch_dir dir;
    far_display fd(far_display::MUTE_AT_1200);
    ran r = run_detached(
        {DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", "--trace", dir / "t", fd.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{"PPPPPPPFF"}) << r.out;
    auto [answered, nothing] = answers_and_nothing(dir.read("r.xml"));
    EXPECT_GE(nothing, 3) << r.out;
    std::string t = dir.read("t");
    // One ending for every exchange, and the same count of each as the report's.
    EXPECT_EQ(count_of(t, "← reply time-out"), (size_t)nothing) << t;
    EXPECT_EQ(count_of(t, "chars + ETB in"), (size_t)answered) << t;
    EXPECT_EQ(count_of(t, "→ T request"), (size_t)(answered + nothing)) << t;
    EXPECT_NE(t.find("view-data exchanges " + std::to_string(answered + nothing) + ": " +
                     std::to_string(answered) + " answered, " + std::to_string(nothing) +
                     " time-outs, 0 overflows"),
              std::string::npos)
        << t;
    // Stamps never go back.
    long long last = -1;
    std::istringstream in(t);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        long long stamp = std::stoll(line);
        EXPECT_GE(stamp, last) << line;
        last = stamp;
    }
}

} // namespace

namespace {

struct pull_case {
    far_display::fault fault;
    const char *name;
    const char *last_sent; // the end of step 8's sent line in the report
};

void PrintTo(const pull_case &c, std::ostream *os) {
    *os << c.name;
}

class CheckWhenTheDeviceIsPulled : public testing::TestWithParam<pull_case> {};

// The frames of each letter that the report says went out whole, from the JUnit's "sent:" lines.
std::map<char, int> frames_sent(const std::string &junit) {
    std::map<char, int> n;
    for (size_t at = junit.find("sent: "); at != std::string::npos;
         at = junit.find("sent: ", at + 1)) {
        std::string l = junit.substr(at + 6, junit.find('\n', at) - at - 6);
        static const std::regex item(R"((?:^|, )([BCILPT])(?: [^,]*)?(?=, |$))");
        for (std::sregex_iterator i(l.begin(), l.end(), item), e; i != e; ++i)
            if (i->str().find("not sent whole") == std::string::npos)
                n[(*i)[1].str()[0]]++;
    }
    return n;
}

// The same from the trace's summary: "# frames to the display: B 7, C 4, ...".
std::map<char, int> frames_traced(const std::string &trace) {
    std::map<char, int> n;
    size_t at = trace.find("# frames to the display: ");
    if (at == std::string::npos)
        return n;
    std::string l = trace.substr(at + 25, trace.find(';', at) - at - 25);
    static const std::regex item(R"(([A-Z]) (\d+))");
    for (std::sregex_iterator i(l.begin(), l.end(), item), e; i != e; ++i)
        n[(*i)[1].str()[0]] = std::stoi((*i)[2].str());
    return n;
}

// Gone is gone at any moment of the sweep: the step is "device gone", nothing after it is said to
// have gone out, exit 2, and the trace counts what the report counts.
TEST_P(CheckWhenTheDeviceIsPulled, TheStepIsDeviceGoneAndNothingAfterItWasSent) {
    const pull_case &c = GetParam();
    harness::scratch_dir dir;
    far_display fd(c.fault);
    ran r = run_detached(
        {DSPDEMO_BIN, "--check", "--junit", dir / "r.xml", "--trace", dir / "t", fd.path()});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), std::vector<std::string>{"PPPPPPPGS"}) << r.out;
    EXPECT_NE(r.out.find("the display's state is not known"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ESC G ESC S"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("left at 9600 baud"), std::string::npos) << r.out;
    std::string x = dir.read("r.xml");
    size_t step8 = x.find("sent: B 4800");
    ASSERT_NE(step8, std::string::npos) << x;
    std::string sent8 = x.substr(step8, x.find('\n', step8) - step8);
    EXPECT_EQ(sent8.substr(sent8.size() - strlen(c.last_sent)), c.last_sent) << sent8;
    std::string t = dir.read("t");
    EXPECT_EQ(frames_sent(x), frames_traced(t)) << x << t;
    auto [answered, nothing] = answers_and_nothing(x);
    static const std::regex summary(
        R"(# view-data exchanges (\d+): (\d+) answered, (\d+) time-outs)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, summary)) << t;
    EXPECT_EQ(std::stoi(m[2]), answered) << t;
    EXPECT_EQ(std::stoi(m[3]), nothing) << t;
}

// A soak whose device is pulled inside a rate frame and plugged in again under the same name (a
// by-id link): the round it cut is not held against the display, and the reconnect is counted.
TEST(SoakE2e, ADevicePulledInsideARateFrameIsAReconnectNotAFailure) {
    harness::scratch_dir dir;
    std::unique_ptr<far_display> first(new far_display(far_display::PULLED_IN_RATE_FRAME)), back;
    std::string link = dir.point("by-id", first->path());
    std::thread replug([&] {
        int64_t end = harness::now_ns() + 30000000000LL;
        while (std::filesystem::exists(first->path()) && harness::now_ns() < end)
            usleep(10000);
        back.reset(new far_display(far_display::HEALTHY));
        dir.point("by-id", back->path());
    });
    ran r = run_detached({DSPDEMO_BIN, "--check", "--repeat", "1", link}, {}, 90000);
    replug.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    static const std::regex re(R"(: PASS, 1 rounds in [0-9:]+, 0 failed; .* 1 reconnects)");
    EXPECT_TRUE(std::regex_search(r.out, re)) << r.out;
}

const pull_case pull_cases[] = {
    {far_display::PULLED_IN_RATE_FRAME, "inrateframe",
     "B 2400 (not sent whole: the device went away)"},
    {far_display::PULLED_BEFORE_RATE_ETB, "beforerateetb",
     "B 2400 (not sent whole: the device went away)"},
    {far_display::PULLED_WHILE_RATE_SWITCHES, "whilerateswitches", "B 2400"},
    {far_display::PULLED_IN_ANSWER, "inanswer", "B 2400, T 0"},
    {far_display::PULLED_IN_FRAME_BACK, "inframeback",
     "B 9600 (not sent whole: the device went away)"},
};

INSTANTIATE_TEST_SUITE_P(Moments, CheckWhenTheDeviceIsPulled, testing::ValuesIn(pull_cases),
                         [](const testing::TestParamInfo<pull_case> &i) { return i.param.name; });

} // namespace

namespace {

TEST(CheckE2e, TheTraceNamesTheBytesThatCameUnasked) {
    harness::scratch_dir dir;
    sim s(dir, "dsp", "twice");
    ran r = run_detached({DSPDEMO_BIN, "--check", "--trace", dir / "t", s.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string t = dir.read("t");
    // Every answer came twice: its copy is dropped before the next request (in the sweep, by
    // the port's set-up for the next rate, which the trace says as well).
    EXPECT_GE(count_of(t, "41 bytes came unasked before the request, dropped"), 15u) << t;
    EXPECT_NE(
        t.find("came unasked before the request, dropped  '" + std::string(40, ' ') + "↨'  20 20"),
        std::string::npos)
        << t;
}

} // namespace
