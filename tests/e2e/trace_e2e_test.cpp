// The trace of the line: dspdemo and dspsim with --trace, on pseudo-terminal lines, and the
// files they write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/frames.h"
#include "harness/keys.h"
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

// The one line of the trace that contains `what`; fails the test unless there is exactly one.
std::string the_line(const std::string &trace, const std::string &what) {
    std::string found;
    int n = 0;
    for (const std::string &l : lines_of(trace))
        if (l.find(what) != std::string::npos) {
            found = l;
            n++;
        }
    EXPECT_EQ(n, 1) << "lines with '" << what << "' in:\n" << trace;
    return found;
}

// The gaps of a frame's line, in ms.
std::vector<double> gaps_of(const std::string &event) {
    std::vector<double> g;
    size_t at = event.find("  gaps ");
    if (at == std::string::npos)
        return g;
    std::istringstream in(event.substr(at + 7));
    for (double d; in >> d;)
        g.push_back(d);
    return g;
}

// Every event line starts with its time in µs; they never go back.
void expect_times_in_order(const std::string &trace) {
    long long last = -1;
    for (const std::string &l : lines_of(trace)) {
        if (l.empty() || l[0] == '#')
            continue;
        long long t = std::stoll(l);
        EXPECT_GE(t, last) << l;
        last = t;
    }
}

struct session {
    harness::scratch_dir dir;
    line com2;
    std::string trace_path;
    program prog;
    explicit session(const std::string &trace)
        : trace_path(trace.empty() ? dir / "trace.txt" : trace),
          prog(program::start({DSPDEMO_BIN, "--com2", com2.path(), "--trace", trace_path})) {
        prog.watch(com2);
    }
    session() : session("") {}
    void started() {
        ASSERT_TRUE(prog.wait_line(com2, frames::start.size())) << prog.screen().text();
        ASSERT_TRUE(prog.wait_text("ESC   QUIT"));
    }
    void quit() {
        prog.keys(keys::ESC);
        ASSERT_TRUE(prog.wait_exit());
        EXPECT_EQ(prog.status(), 0);
    }
};

// A FIFO at path with a reader that holds one page, the least a pipe holds: the reader's end,
// or -1.
int small_fifo(const std::string &path) {
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    int r = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r >= 0)
        fcntl(r, F_SETPIPE_SZ, 4096);
    return r;
}

// Fills, each an event of its own, until the trace has had to drop some and the status line
// says so.
void fill_until_the_trace_drops(session &s) {
    const std::string said = "events not written (the reader is slow)";
    bool shown = false;
    for (int round = 0; round < 40 && !shown; round++) {
        std::string keys;
        for (int i = 0; i < 100; i++)
            keys += keys::F10;
        size_t before = s.com2.got.size();
        s.prog.keys(keys);
        ASSERT_TRUE(s.prog.wait_line(s.com2, before + 100 * 40, 20000)) << s.prog.screen().text();
        shown = s.prog.pump(300, [&] { return s.prog.screen().shows(said); });
    }
    ASSERT_TRUE(shown) << s.prog.screen().text();
}

} // namespace

TEST(Trace, AScriptedSessionGivesFramesWithGapsTheExchangeTextAndASummary) {
    session s;
    s.started();
    s.prog.keys(keys::F5);
    ASSERT_TRUE(s.prog.wait_text("position(1-40/ESC):"));
    s.prog.keys("12");
    size_t before = s.com2.got.size();
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 5));
    // The line monitor names the last frame.
    EXPECT_TRUE(s.prog.wait_text("│ → P 12  04 01 50 3C 17")) << s.prog.screen().text();

    s.prog.keys(keys::F9);
    before = s.com2.got.size();
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 5));
    ASSERT_TRUE(s.com2.write(frames::view_data("HELLO")));
    ASSERT_TRUE(s.prog.wait_text("HELLO"));
    EXPECT_TRUE(s.prog.wait_text("← 40 chars + ETB in")) << s.prog.screen().text();

    // Unanswered: the exchange times out.
    s.prog.keys(keys::F9);
    ASSERT_TRUE(s.prog.wait_text("receive fail!", 3000));
    s.prog.keys(keys::F10);
    before = s.com2.got.size();
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 40));
    s.prog.keys("ab");
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 42));
    s.quit();

    std::string t = s.dir.read("trace.txt");
    EXPECT_EQ(t.rfind("# dspdemo ", 0), 0u) << t;
    EXPECT_TRUE(
        std::regex_search(t, std::regex("\n# started 20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d")))
        << t;
    EXPECT_NE(t.find("\n# COM1 none\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\n# COM2 " + s.com2.path() + "\n"), std::string::npos) << t;
    the_line(t, "COM2 · opened " + s.com2.path());
    expect_times_in_order(t);

    // The gaps are those the program left between handing the bytes over: never short.
    for (const char *frame :
         {"→ L start-up  04 01 4C 01 17  gaps", "→ P cursor 12  04 01 50 3C 17  gaps"}) {
        std::vector<double> g = gaps_of(the_line(t, frame));
        ASSERT_EQ(g.size(), 4u) << frame;
        for (double ms : g) {
            EXPECT_GE(ms, 10.0) << frame;
            EXPECT_LT(ms, 60.0) << frame;
        }
    }
    std::string reply = the_line(t, "← reply 40 chars + ETB in");
    EXPECT_NE(reply.find("'HELLO"), std::string::npos) << reply;
    EXPECT_NE(reply.find("48 45 4C 4C 4F 20"), std::string::npos) << reply;
    EXPECT_NE(reply.find(" 20 17"), std::string::npos) << reply;
    std::string timeout = the_line(t, "← reply time-out: nothing came in");
    // More than 18 ticks of the PC's clock, which is a little under a second.
    double waited = std::stod(timeout.substr(timeout.find(" in ") + 4));
    EXPECT_GT(waited, 980.0) << timeout;
    EXPECT_LT(waited, 1500.0) << timeout;
    the_line(t, "→ fill 40 × '▓'  B2 × 40");
    the_line(t, "→ text 'ab'  61 62");

    EXPECT_NE(t.find("\n# frames to the display: L 1, P 1, T 2; 4 in all, 0 dropped\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\n# bytes sent " + std::to_string(s.com2.got.size()) + ", received 41\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\n# 10 ms gaps (n=16): min 10."), std::string::npos) << t;
    EXPECT_NE(t.find("\n# 100 ms gaps: none\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\n# view-data exchanges 2: 1 answered, 1 time-outs, 0 overflows\n"),
              std::string::npos)
        << t;
}

// Typed text still open as a run when the port hangs up: the run stands before the line event,
// the times never go back, and the line event says "gone" once.
TEST(Trace, APortThatHangsUpMidTextIsSaidOnceInTimeOrder) {
    harness::scratch_dir dir;
    line first;
    std::string name = dir.point("com2", first.path());
    program prog = program::start({DSPDEMO_BIN, "--com2", name, "--trace", dir / "trace.txt"});
    prog.watch(first);
    ASSERT_TRUE(prog.wait_line(first, frames::start.size())) << prog.screen().text();
    ASSERT_TRUE(prog.wait_text("ESC   QUIT"));
    prog.keys("ab");
    ASSERT_TRUE(prog.wait_line(first, frames::start.size() + 2));
    prog.unwatch(first);
    first.unplug();
    unlink(name.c_str());
    prog.keys("x");
    ASSERT_TRUE(prog.pump(5000, [&] {
        return prog.screen().text().find("gone (") != std::string::npos;
    })) << prog.screen().text();
    prog.keys(keys::ESC);
    ASSERT_TRUE(prog.wait_exit());
    std::string t = dir.read("trace.txt");
    expect_times_in_order(t);
    std::string gone = the_line(t, "COM2 · gone");
    EXPECT_EQ(gone.find("gone: gone"), std::string::npos) << gone;
    EXPECT_LT(t.find("→ text 'ab'"), t.find("COM2 · gone")) << t;
}

TEST(Trace, AFrameWithTwoParametersShowsItsHundredMillisecondGap) {
    session s;
    s.started();
    s.prog.keys(keys::F6);
    ASSERT_TRUE(s.prog.wait_text("START position(1-40/ESC):"));
    s.prog.keys("40");
    ASSERT_TRUE(s.prog.wait_text("END position(1-40/ESC):"));
    s.prog.keys("1" + keys::ENTER);
    size_t before = s.com2.got.size();
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 6));
    s.prog.pump(100);
    s.quit();
    std::string t = s.dir.read("trace.txt");
    std::vector<double> g = gaps_of(the_line(t, "→ C clear 40..1  04 01 43 58 31 17  gaps"));
    ASSERT_EQ(g.size(), 5u);
    EXPECT_GE(g[4], 100.0);
    EXPECT_NE(t.find("\n# 100 ms gaps (n=1): min 1"), std::string::npos) << t;
}

// A file that cannot be written stops the trace, is said once on the status line, and the program
// goes on; at the end it is said on standard error too.
TEST(Trace, AFileThatCannotBeWrittenIsSaidOnceAndTheProgramGoesOn) {
    struct {
        const char *what;
        std::string path;
        const char *said;
    } cases[] = {
        {"a folder that does not exist", "/nonexistent-dir/trace.txt",
         "trace: cannot open /nonexistent-dir/trace.txt: No such file or directory"},
        {"a full disk", "/dev/full", "trace: cannot write the file: No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        session s(c.path);
        s.started();
        EXPECT_TRUE(s.prog.wait_text(c.said)) << s.prog.screen().text();
        // The next menu draw gives the line back to the ports.
        s.prog.keys(keys::F5);
        ASSERT_TRUE(s.prog.wait_text("position(1-40/ESC):"));
        s.prog.keys("12");
        size_t before = s.com2.got.size();
        ASSERT_TRUE(s.prog.wait_line(s.com2, before + 5));
        EXPECT_EQ(s.com2.bytes(before), frames::cursor(12));
        s.prog.pump(200);
        EXPECT_FALSE(s.prog.screen().shows(c.said)) << s.prog.screen().text();
        s.quit();
        EXPECT_NE(s.prog.out().find(std::string("dspdemo: ") + c.said), std::string::npos);
    }
}

TEST(Trace, AFifoIsWrittenAsItIsSoAnotherWindowFollowsTheSessionLive) {
    harness::scratch_dir dir;
    std::string fifo = dir / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(r, 0);
    std::string got;
    auto read_fifo = [&] {
        char buf[4096];
        for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;)
            got.append(buf, (size_t)n);
        return got;
    };
    session s(fifo);
    s.started();
    // While the program runs: the start-up frame is there as soon as it waits for a key.
    EXPECT_TRUE(s.prog.pump(2000, [&] {
        return read_fifo().find("→ L start-up") != std::string::npos;
    })) << got;
    EXPECT_EQ(got.find("# summary"), std::string::npos);
    s.quit();
    s.prog.pump(200,
                [&] { return read_fifo().find("# view-data exchanges") != std::string::npos; });
    EXPECT_NE(got.find("# view-data exchanges 0"), std::string::npos) << got;
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    close(r);
}

TEST(Trace, AFifoWhoseReaderGoesAwayStopsTheTraceAndTheProgramGoesOn) {
    harness::scratch_dir dir;
    std::string fifo = dir / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(r, 0);
    session s(fifo);
    s.started();
    s.prog.pump(200);
    close(r);
    s.prog.keys(keys::F5);
    ASSERT_TRUE(s.prog.wait_text("position(1-40/ESC):"));
    s.prog.keys("12");
    size_t before = s.com2.got.size();
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 5));
    EXPECT_EQ(s.com2.bytes(before), frames::cursor(12));
    EXPECT_TRUE(s.prog.wait_text("trace: the reader of the FIFO went away"))
        << s.prog.screen().text();
    s.quit();
    EXPECT_NE(s.prog.out().find("dspdemo: trace: the reader of the FIFO went away"),
              std::string::npos);
}

// A terminal as the trace's target would put the trace on the display's line or into someone's
// shell: refused at the start, before any byte goes anywhere.
TEST(Trace, ATerminalIsRefusedAtTheStart) {
    line com2, other;
    struct {
        const char *what;
        std::string target;
    } cases[] = {
        {"the port's own device", com2.path()},
        {"another terminal", other.path()},
        {"the program's own terminal", "/dev/tty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *bin : {DSPDEMO_BIN, DSPSIM_BIN}) {
            SCOPED_TRACE(bin);
            std::vector<std::string> argv = {bin, "--trace", c.target};
            if (bin == std::string(DSPDEMO_BIN))
                argv.insert(argv.begin() + 1, {"--com2", com2.path()});
            program prog = program::start(argv);
            prog.watch(com2);
            prog.watch(other);
            ASSERT_TRUE(prog.wait_exit()) << prog.screen().text();
            prog.pump(100);
            EXPECT_EQ(prog.status(), 2);
            EXPECT_NE(
                prog.out().find(c.target + " is a terminal; the trace goes to a file or a FIFO"),
                std::string::npos)
                << prog.out();
            EXPECT_EQ(com2.bytes(), "");
            EXPECT_EQ(other.bytes(), "");
        }
    }
}

// Two programs given the same trace file: the second is refused and names the first, whose trace
// stays whole.
TEST(Trace, ASecondWriterOfTheSameFileIsRefusedWithTheFirstsPid) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp", trace = dir / "trace.txt";
    program sim = program::start({DSPSIM_BIN, "--link", link, "--trace", trace});
    ASSERT_TRUE(sim.wait_text("linked as")) << sim.screen().text();
    program demo = program::start({DSPDEMO_BIN, "--com2", link, "--trace", trace});
    ASSERT_TRUE(demo.wait_exit()) << demo.screen().text();
    demo.pump(100);
    EXPECT_EQ(demo.status(), 2);
    EXPECT_NE(demo.out().find(trace + " is being written by dspsim (PID " +
                              std::to_string(sim.pid()) + ")"),
              std::string::npos)
        << demo.out();
    EXPECT_EQ(dir.read("trace.txt").rfind("# dspsim ", 0), 0u) << dir.read("trace.txt");
    sim.kill();
    ASSERT_TRUE(sim.wait_exit());

    // The other way round, and the file is free again once its writer has ended.
    line com2;
    program first = program::start({DSPDEMO_BIN, "--com2", com2.path(), "--trace", trace});
    first.watch(com2);
    ASSERT_TRUE(first.wait_text("ESC   QUIT")) << first.screen().text();
    program second = program::start({DSPSIM_BIN, "--trace", trace});
    ASSERT_TRUE(second.wait_exit()) << second.screen().text();
    second.pump(100);
    EXPECT_EQ(second.status(), 2);
    EXPECT_NE(
        second.out().find("is being written by dspdemo (PID " + std::to_string(first.pid()) + ")"),
        std::string::npos)
        << second.out();
    first.keys(keys::ESC);
    ASSERT_TRUE(first.wait_exit());
    std::string t = dir.read("trace.txt");
    EXPECT_EQ(t.rfind("# dspdemo ", 0), 0u) << t;
    EXPECT_NE(t.find("# view-data exchanges"), std::string::npos) << t;
}

// The notice of a trace that had to stop takes a status line of its own: the port in use keeps
// its line, and the virtual display gives up a line of its view, not its frame.
TEST(Trace, TheNoticeOfAStoppedTraceHasAStatusLineOfItsOwn) {
    struct {
        const char *what;
        bool virtual_display;
        harness::term_size size;
        int first;                       // the status area's first row
        std::vector<std::string> starts; // what its lines begin with
    } cases[] = {
        {"a tty line in 80x25", false, {25, 80}, 24, {"COM2 (", "trace: the reader"}},
        {"the virtual display in 80x25",
         true,
         {25, 80},
         20,
         {"COM1: not connected", "┌─ COM2", "│  1 ▐", "│ 21 ▐", "└─ ", "trace: the reader"}},
        {"the virtual display in 80x34",
         true,
         {34, 80},
         26,
         {"COM1: not connected", "┌─ COM2", "│  1 ▐", "│ 21 ▐", "│ ", "└───", "trace: the reader"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::scratch_dir dir;
        line com2;
        std::string fifo = dir / "trace.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int r = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(r, 0);
        std::vector<std::string> argv = {DSPDEMO_BIN, "--trace", fifo};
        if (!c.virtual_display)
            argv.insert(argv.end(), {"--com2", com2.path()});
        program p = program::start(argv, {}, c.size);
        p.watch(com2);
        ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
        p.pump(200);
        close(r);
        p.keys(keys::F5);
        ASSERT_TRUE(p.wait_text("position(1-40/ESC):"));
        p.keys("12");
        ASSERT_TRUE(p.wait_text("trace: the reader of the FIFO went away")) << p.screen().text();
        int first = c.first;
        for (size_t i = 0; i < c.starts.size(); i++)
            EXPECT_EQ(p.screen().row(first + (int)i).rfind(c.starts[i], 0), 0u)
                << "row " << first + (int)i << ":\n"
                << p.screen().text();
        p.keys(keys::ESC);
        ASSERT_TRUE(p.wait_exit());
    }
}

// A FIFO whose reader is slow: keys are not held up; what the trace cannot keep is counted and
// said once on the status line, and the summary still comes at the end and says how many.
TEST(Trace, AFifoWhoseReaderIsSlowCountsWhatWasNotWrittenAndTheSummaryStillComes) {
    harness::scratch_dir dir;
    std::string fifo = dir / "trace.fifo";
    int r = small_fifo(fifo);
    ASSERT_GE(r, 0);
    session s(fifo);
    s.started();
    const std::string said = "events not written (the reader is slow)";
    fill_until_the_trace_drops(s);
    EXPECT_TRUE(
        std::regex_search(s.prog.screen().text(),
                          std::regex("trace: \\d+ events not written \\(the reader is slow\\)")))
        << s.prog.screen().text();
    size_t before = s.com2.got.size();
    s.prog.keys("q");
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 1));
    s.prog.keys(keys::ESC);
    // The reader comes back, slowly: a KB every 50 ms.
    std::string got;
    int64_t until = harness::now_ns() + 10000 * (int64_t)1000000;
    for (;;) {
        char buf[1024];
        ssize_t n = read(r, buf, sizeof buf);
        if (n > 0)
            got.append(buf, (size_t)n);
        else if (n == 0 || harness::now_ns() > until)
            break;
        s.prog.pump(50);
    }
    close(r);
    ASSERT_TRUE(s.prog.wait_exit());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        got, m, std::regex("\n# events not written \\(the reader was slow\\): (\\d+)\n")))
        << got.substr(got.size() > 2000 ? got.size() - 2000 : 0);
    EXPECT_GT(std::stol(m[1]), 0);
    EXPECT_NE(got.find("\n# view-data exchanges 0"), std::string::npos);
    EXPECT_NE(s.prog.out().find("dspdemo: trace: " + m[1].str() + " " + said), std::string::npos)
        << s.prog.out().substr(s.prog.out().size() - 500);
    // Whole lines only, though the reader was cut off in the middle of one.
    for (const std::string &l : lines_of(got))
        EXPECT_TRUE(l.empty() || l[0] == '#' || std::regex_search(l, std::regex("^ *\\d+ COM")))
            << l;
}

// A FIFO whose reader takes nothing until the program has ended: what it then reads is whole
// lines, the summary after them with the count of the events it did not get.
TEST(Trace, AFifoReadOnlyAfterTheEndHoldsWholeLinesAndTheSummary) {
    harness::scratch_dir dir;
    std::string fifo = dir / "trace.fifo";
    int r = small_fifo(fifo);
    ASSERT_GE(r, 0);
    session s(fifo);
    s.started();
    fill_until_the_trace_drops(s);
    s.quit();
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(r, buf, sizeof buf)) > 0;)
        got.append(buf, (size_t)n);
    close(r);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n') << got;
    for (const std::string &l : lines_of(got))
        EXPECT_TRUE(l[0] == '#' || std::regex_search(l, std::regex("^ *\\d+ COM2 "))) << l;
    EXPECT_TRUE(std::regex_search(
        got, std::regex("\n# events not written \\(the reader was slow\\): [1-9]\\d*\n")))
        << got;
    EXPECT_NE(got.find("\n# view-data exchanges 0"), std::string::npos) << got;
}

// Without --trace the program opens no file besides its terminal and its ports.
TEST(Trace, WithoutTheOptionNoFileIsOpened) {
    // The files open in a process, by path; pipes and sockets ("pipe:[n]") are none.
    auto open_files = [](const std::string &pid) {
        std::set<std::string> files;
        for (const auto &e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
            std::error_code ec;
            std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            struct stat st;
            if (!ec && !target.empty() && target[0] == '/' && stat(target.c_str(), &st) == 0 &&
                (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))
                files.insert(target);
        }
        return files;
    };
    // What the test runner left open is inherited, not opened by the program.
    std::set<std::string> inherited = open_files("self");
    line com2;
    program prog = program::start({DSPDEMO_BIN, "--com2", com2.path()});
    prog.watch(com2);
    ASSERT_TRUE(prog.wait_line(com2, frames::start.size()));
    ASSERT_TRUE(prog.wait_text("ESC   QUIT"));
    // A key passed through to the line: the key loop has run, and its decoder has read the
    // terminal's terminfo entry and closed it again.
    prog.keys("a");
    ASSERT_TRUE(prog.wait_line(com2, frames::start.size() + 1));
    for (const std::string &f : open_files(std::to_string(prog.pid())))
        EXPECT_TRUE(inherited.count(f)) << f;
    prog.keys(keys::ESC);
    ASSERT_TRUE(prog.wait_exit());
}

TEST(Trace, DspsimTracesTheSameSessionFromTheDisplaysEnd) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp", sim_trace = dir / "sim.txt", demo_trace = dir / "demo.txt";
    program sim = program::start({DSPSIM_BIN, "--link", link, "--trace", sim_trace});
    ASSERT_TRUE(sim.wait_text("linked as")) << sim.screen().text();
    program demo = program::start({DSPDEMO_BIN, "--com2", link, "--trace", demo_trace});
    ASSERT_TRUE(demo.wait_text("ESC   QUIT"));
    demo.keys(keys::F5);
    ASSERT_TRUE(demo.wait_text("position(1-40/ESC):"));
    demo.keys("12");
    demo.pump(300);
    demo.keys(keys::F9);
    ASSERT_TRUE(harness::pump({&demo, &sim}, {}, 3000, [&] {
        return demo.screen().shows("↨") && !demo.screen().shows("receive fail!");
    })) << demo.screen().text();
    demo.keys(keys::ESC);
    ASSERT_TRUE(demo.wait_exit());
    kill(sim.pid(), SIGTERM);
    ASSERT_TRUE(sim.wait_exit());
    EXPECT_EQ(sim.status(), 128 + SIGTERM);

    std::string t = dir.read("sim.txt");
    EXPECT_EQ(t.rfind("# dspsim ", 0), 0u) << t;
    EXPECT_NE(t.find(" linked as " + link), std::string::npos) << t;
    expect_times_in_order(t);
    the_line(t, "line · the other end set 9600 8N1");
    // The gaps as they arrived: the wire's jitter can make one look a little short.
    for (double ms : gaps_of(the_line(t, "line ← P cursor 12  04 01 50 3C 17  gaps")))
        EXPECT_GT(ms, 5.0);
    the_line(t, "line ← T request, set 0  04 01 54 30 17");
    the_line(t, "line → reply 40 chars + ETB in");
    EXPECT_NE(t.find("\n# frames to the display: L 1, P 1, T 1; 3 in all, 0 dropped\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\n# view-data exchanges 1: 1 answered, 0 time-outs, 0 overflows\n"),
              std::string::npos)
        << t;
    // The program's own trace of the same session says the same from its end.
    std::string d = dir.read("demo.txt");
    the_line(d, "COM2 → P cursor 12  04 01 50 3C 17");
    the_line(d, "COM2 ← reply 40 chars + ETB in");
}

// Printer mode: a key typed before a menu's set-up and one typed after it are two printer runs
// on either side of its line, each stamped where it stands; a run never spans a line event.
TEST(Trace, APrinterRunStandsAfterTheSetUpAboveIt) {
    session s;
    s.started();
    s.prog.keys(keys::F8);
    ASSERT_TRUE(s.prog.wait_text("mode(1/2/ESC):"));
    size_t before = s.com2.got.size();
    s.prog.keys("2");
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 2));
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));
    s.prog.keys("a");
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 3));
    // F5 and ESC: the menu is drawn again, and the port set up again, within the second a run
    // stays open.
    s.prog.keys(keys::F5);
    ASSERT_TRUE(s.prog.wait_text("position(1-40/ESC):"));
    s.prog.keys(keys::ESC);
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));
    s.prog.keys("b");
    ASSERT_TRUE(s.prog.wait_line(s.com2, before + 4));
    s.quit();
    std::string t = s.dir.read("trace.txt");
    expect_times_in_order(t);
    std::string a = the_line(t, "→ printer 'a'  61"), b = the_line(t, "→ printer 'b'  62");
    size_t set_up = t.find(" · set up ", t.find(a));
    ASSERT_NE(set_up, std::string::npos) << t;
    EXPECT_LT(set_up, t.find(b)) << t;
}
