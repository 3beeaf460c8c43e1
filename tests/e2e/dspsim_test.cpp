// dspsim in a pseudo-terminal of its own, with the test at the other end of the line it offers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <string.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/frames.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

namespace fs = std::filesystem;
using harness::line;
using harness::program;

namespace {

program start_sim(std::vector<std::string> args) {
    args.insert(args.begin(), DSPSIM_BIN);
    return program::start(args);
}

// The path of the line dspsim offers: the first line it prints.
std::string first_line(program &sim) {
    sim.pump(3000, [&] { return sim.out().find('\n') != std::string::npos; });
    return sim.out().substr(0, sim.out().find_first_of("\r\n"));
}

// What arrives on the line within ms, or up to count bytes; dspsim's output is read all the
// while so that its terminal never fills.
std::string read_line(program &sim, line &l, size_t count, int ms) {
    size_t from = l.got.size();
    sim.wait_line(l, from + count, ms);
    return l.bytes(from);
}

bool shows(program &sim, const std::string &text, int ms = 3000) {
    return sim.pump(ms, [&] { return sim.out().find(text) != std::string::npos; });
}

std::string link_target(const std::string &path) {
    std::error_code e;
    return fs::read_symlink(path, e).string();
}

bool exists(const std::string &path) {
    std::error_code e;
    return fs::exists(fs::symlink_status(path, e));
}

TEST(Dspsim, PrintsItsTerminalAndAnswersTheViewDataRequest) {
    auto s = start_sim({});
    std::string path = first_line(s);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << s.out();
    auto far = line::far_end(path, B9600);
    ASSERT_TRUE(far.is_open()) << path;
    ASSERT_TRUE(far.write("Hi" + frames::cursor(5) + "!" + frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data("Hi  !"));
    // Its view shows the positions and what came last.
    EXPECT_TRUE(shows(s, "T view data answered")) << s.out();
    EXPECT_NE(s.out().find("Hi  !"), std::string::npos) << s.out();
}

// A judge reads --glass as a camera would: the line is UTF-8 whatever the locale, there before
// the answer that follows it, and never seen half written while it changes.
TEST(Dspsim, WritesItsGlassWholeBeforeTheAnswerThatFollowsIt) {
    harness::scratch_dir dir;
    const std::string glass = dir / "glass";
    auto s = program::start({DSPSIM_BIN, "--glass", glass}, {"LC_ALL=C"});
    std::string path = first_line(s);
    auto far = line::far_end(path, B9600);
    ASSERT_TRUE(far.is_open()) << path;
    EXPECT_EQ(dir.read("glass"), std::string(40, ' ') + "\n");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            std::string g = dir.read("glass");
            // 40 glyphs of one or three bytes (blank, a letter, the shaded block) and the end.
            size_t glyphs = 0;
            for (unsigned char c : g)
                glyphs += (c & 0xC0) != 0x80;
            if (g.empty() || g.back() != '\n' || glyphs != 41)
                torn++;
        }
    });
    for (int i = 0; i < 30; i++) {
        std::string text =
            i % 2 ? std::string(40, frames::fill_byte) : std::string(40, 'a' + i % 26);
        ASSERT_TRUE(far.write(frames::cursor(1) + text + frames::view_data_request));
        ASSERT_EQ(read_line(s, far, 41, 3000), frames::view_data(text));
        std::string want;
        for (int k = 0; k < 40; k++)
            want += i % 2 ? "▓" : std::string(1, 'a' + i % 26);
        EXPECT_EQ(dir.read("glass"), want + "\n") << i;
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // The UK set shows 0x23 as the pound sign on the glass; the answer keeps the byte.
    ASSERT_TRUE(
        far.write(frames::frame('I', '3') + frames::cursor(1) + "#" + frames::view_data_request));
    read_line(s, far, 41, 3000);
    EXPECT_EQ(dir.read("glass").substr(0, 5), "£▓");
    std::error_code e;
    for (auto &f : fs::directory_iterator(dir.path(), e))
        EXPECT_EQ(f.path().filename(), "glass") << "left beside it";
}

TEST(Dspsim, RefusesAGlassFileItCannotWrite) {
    auto s = start_sim({"--glass", "/nonexistent-folder/glass"});
    ASSERT_TRUE(s.wait_exit(3000));
    EXPECT_EQ(s.status(), 2);
    EXPECT_NE(s.out().find("--glass /nonexistent-folder/glass: cannot"), std::string::npos)
        << s.out();
}

TEST(Dspsim, InTheCLocaleItsViewIsAscii) {
    auto s = program::start({DSPSIM_BIN}, {"LC_ALL=C"});
    std::string path = first_line(s);
    auto far = line::far_end(path, B9600);
    ASSERT_TRUE(far.is_open()) << path;
    ASSERT_TRUE(far.write(std::string(3, frames::fill_byte) + frames::cursor(5)));
    // The shaded blocks as their stand-in, the frame's hex and its meaning as they are.
    ASSERT_TRUE(shows(s, "P position 5")) << s.out();
    EXPECT_NE(s.out().find("|###"), std::string::npos) << s.out();
    for (unsigned char b : s.out())
        ASSERT_LT(b, 0x80) << s.out();
}

TEST(Dspsim, ALineAtAnotherRateIsNotUnderstood) {
    auto s = start_sim({});
    auto far = line::far_end(first_line(s), B1200);
    ASSERT_TRUE(far.is_open());
    ASSERT_TRUE(far.write("x" + frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 1, 500), "");
    EXPECT_TRUE(shows(s, "PC 1200 8N1 ≠ display 9600 8N1 ─ 6 lost ─")) << s.out();
    // Back at the display's rate the count goes, before anything is sent: it tells what is
    // wrong now.
    far.set_speed(B9600);
    EXPECT_TRUE(s.wait_text("PC 9600 8N1 · display 9600 8N1 ─────")) << s.screen().text();
    EXPECT_FALSE(s.screen().shows("─ 6 lost")) << s.screen().text();
    // It answers, and nothing of the garbled bytes was written.
    ASSERT_TRUE(far.write(frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data(""));
}

TEST(Dspsim, AfterTheBaudCommandItAnswersAtTheNewRate) {
    auto s = start_sim({});
    auto far = line::far_end(first_line(s), B9600);
    ASSERT_TRUE(far.is_open());
    ASSERT_TRUE(far.write("ab" + frames::baud('4')));
    ASSERT_TRUE(shows(s, "B rate 1200")) << s.out();
    ASSERT_TRUE(far.write(frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 1, 500), "");
    far.set_speed(B1200);
    ASSERT_TRUE(far.write(frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data("ab"));
}

// How long the program waits for the display's answer before it says "receive fail!".
const int RECEIVE_TIMEOUT_MS = 990;

// Ways an operator's terminal stops taking dspsim's output, and takes it again.
struct stalled_terminal {
    const char *name;
    void (*stop)(program &);
    void (*resume)(program &);
};
const stalled_terminal stalls[] = {
    {"Ctrl-S typed", [](program &s) { s.keys("\x13"); }, [](program &s) { s.keys("\x11"); }},
    // Its output fills the terminal until writes would wait, as over a stalled remote session.
    {"output not read", [](program &) {}, [](program &) {}},
};

// Text and frames as the program sends them, in small batches with a pause after each, so that
// every batch gives dspsim a new view to show; only the line is read meanwhile. Gives the text
// the positions hold at the end.
std::string send_traffic(line &far, int rounds) {
    std::string text;
    for (int i = 0; i < rounds; i++) {
        text = "round " + std::to_string(i);
        EXPECT_TRUE(far.write(frames::demo(4, 1 + i % 7) + frames::cursor(1) + text +
                              frames::clear(30, 40)));
        harness::pump({}, {&far}, 3);
    }
    return text;
}

TEST(Dspsim, ServesTheLineWhileItsTerminalTakesNoOutput) {
    for (const stalled_terminal &stall : stalls) {
        SCOPED_TRACE(stall.name);
        auto s = start_sim({});
        auto far = line::far_end(first_line(s), B9600);
        ASSERT_TRUE(far.is_open());
        ASSERT_TRUE(s.wait_text("nothing received yet")) << s.screen().text();

        stall.stop(s);
        std::string text = send_traffic(far, 150);
        ASSERT_TRUE(far.write(frames::view_data_request));
        size_t from = far.got.size();
        harness::pump({}, {&far}, RECEIVE_TIMEOUT_MS, [&] { return far.got.size() >= from + 41; });
        EXPECT_EQ(far.bytes(from), frames::view_data(text));

        // Taking output again, the terminal gets the newest view, whole and in its place.
        stall.resume(s);
        EXPECT_TRUE(s.wait_text("▐" + text)) << s.screen().text();
        EXPECT_TRUE(s.wait_text("T view data answered")) << s.screen().text();
        std::string screen = s.screen().text();
        EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25) << screen;
        size_t top = screen.find("┌─");
        EXPECT_NE(top, std::string::npos) << screen;
        EXPECT_EQ(screen.find("┌─", top + 1), std::string::npos) << screen;
    }
}

TEST(Dspsim, TheLineSurvivesTheOtherEndClosingIt) {
    auto s = start_sim({});
    std::string path = first_line(s);
    {
        auto far = line::far_end(path, B9600);
        ASSERT_TRUE(far.is_open());
        ASSERT_TRUE(far.write("kept"));
    }
    ASSERT_TRUE(shows(s, "text 'kept'")) << s.out();
    auto far = line::far_end(path, B9600);
    ASSERT_TRUE(far.is_open());
    ASSERT_TRUE(far.write(frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data("kept"));
    EXPECT_LT(s.status(), 0) << "dspsim ended: " << s.out();
}

// Whether the terminal's modes hold a flag, as `stty -a` writes it: "echo", "-echo".
bool stty_has(const program &p, const std::string &flag) {
    std::istringstream words(p.stty());
    for (std::string w; words >> w;)
        if (w == flag)
            return true;
    return false;
}

// Whether the terminal wraps a long line, as a shell's output expects: written after what the
// program left, 100 characters end 20 columns into the next row.
bool wraps(harness::screen &screen) {
    screen.feed("\r\n" + std::string(100, 'w'));
    harness::screen::position at = screen.cursor();
    return at.col == 21 && screen.row(at.row) == std::string(20, 'w');
}

// dspsim with its view up, the link made and the terminal taken.
program start_with_link(const std::string &link) {
    auto s = start_sim({"--link", link});
    first_line(s);
    EXPECT_TRUE(s.wait_text("nothing received yet")) << s.screen().text();
    EXPECT_FALSE(s.screen().cursor_visible());
    EXPECT_TRUE(stty_has(s, "-echo")) << s.stty();
    return s;
}

// The terminal as it was before dspsim: echo, a cursor, long lines wrapped.
void expect_terminal_given_back(program &s) {
    EXPECT_TRUE(stty_has(s, "echo")) << s.stty();
    // What it wrote last may still be on its way when it has ended or stopped.
    EXPECT_TRUE(s.pump(1000, [&] { return s.screen().cursor_visible(); })) << s.out();
    EXPECT_TRUE(wraps(s.screen())) << s.screen().text();
}

TEST(Dspsim, EndsCleanlyOnEachSignalAndRemovesItsLink) {
    // A fault ends it as the signal does; every other signal ends the run in order, with the
    // status a shell gives a program the signal ended.
    struct ending {
        int sig;
        bool fault;
    };
    const ending endings[] = {{SIGTERM, false}, {SIGINT, false},  {SIGHUP, false},
                              {SIGQUIT, false}, {SIGUSR1, false}, {SIGUSR2, false},
                              {SIGALRM, false}, {SIGPROF, false}, {SIGRTMIN, false},
                              {SIGSEGV, true},  {SIGABRT, true}};
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core); // for this test and the programs it starts
    for (const ending &e : endings) {
        SCOPED_TRACE(strsignal(e.sig));
        harness::scratch_dir dir;
        std::string link = dir / "dsp";
        auto s = start_with_link(link);
        EXPECT_TRUE(s.screen().shows("linked as " + link)) << s.screen().text();
        EXPECT_EQ(link_target(link), first_line(s));
        {
            auto far = line::far_end(link, B9600);
            ASSERT_TRUE(far.is_open());
            ASSERT_TRUE(far.write(frames::view_data_request));
            EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data(""));
        }

        kill(s.pid(), e.sig);
        ASSERT_TRUE(s.wait_exit()) << s.out();
        EXPECT_EQ(s.signalled(), e.fault);
        EXPECT_EQ(s.status(), 128 + e.sig);
        EXPECT_FALSE(exists(link));
        expect_terminal_given_back(s);
    }
}

TEST(Dspsim, GivesBackTheModesItFoundNotOnesOfItsOwn) {
    // Started from a terminal whose echo was already off, as under some shells.
    auto s = program::start({"/bin/sh", "-c", std::string("stty -echo; exec ") + DSPSIM_BIN});
    ASSERT_TRUE(s.wait_text("nothing received yet")) << s.screen().text();
    kill(s.pid(), SIGTERM);
    ASSERT_TRUE(s.wait_exit()) << s.out();
    EXPECT_EQ(s.status(), 128 + SIGTERM);
    EXPECT_TRUE(stty_has(s, "-echo")) << s.stty();
    EXPECT_TRUE(s.pump(1000, [&] { return s.screen().cursor_visible(); })) << s.out();
}

TEST(Dspsim, EndsAtOnceWhileItsTerminalTakesNoOutput) {
    for (const stalled_terminal &stall : stalls) {
        SCOPED_TRACE(stall.name);
        harness::scratch_dir dir;
        std::string link = dir / "dsp";
        auto s = start_with_link(link);
        auto far = line::far_end(link, B9600);
        ASSERT_TRUE(far.is_open());
        stall.stop(s);
        send_traffic(far, 150);

        // Its terminal is left unread until it has ended.
        int64_t sent = harness::now_ns();
        kill(s.pid(), SIGTERM);
        harness::pump({}, {&far}, 3000, [&] { return harness::proc_state(s.pid()) == 'Z'; });
        EXPECT_LT(harness::now_ns() - sent, 1000 * 1000000LL);
        EXPECT_FALSE(exists(link));
        // The modes are given back even though the terminal takes nothing.
        EXPECT_TRUE(stty_has(s, "echo")) << s.stty();
        stall.resume(s);
        ASSERT_TRUE(s.wait_exit());
        EXPECT_EQ(s.status(), 128 + SIGTERM);
    }
}

TEST(Dspsim, StoppedItGivesTheTerminalBackAndContinuedItTakesItAndRepaints) {
    auto s = program::start_job({DSPSIM_BIN});
    auto far = line::far_end(first_line(s), B9600);
    ASSERT_TRUE(far.is_open());
    ASSERT_TRUE(far.write("before"));
    ASSERT_TRUE(s.wait_text("text 'before'")) << s.screen().text();

    kill(s.job(), SIGTSTP);
    ASSERT_TRUE(s.pump(3000, [&] { return harness::proc_state(s.job()) == 'T'; }));
    s.pump(100);
    expect_terminal_given_back(s);

    // The shell wrote over the window meanwhile; the view comes back whole, below the cursor.
    s.screen().erase();
    kill(s.job(), SIGCONT);
    ASSERT_TRUE(s.wait_text("text 'before'")) << s.screen().text();
    EXPECT_TRUE(s.wait_text("└──────")) << s.screen().text();
    EXPECT_TRUE(s.screen().shows("▐before")) << s.screen().text();
    EXPECT_FALSE(s.screen().cursor_visible());
    EXPECT_TRUE(stty_has(s, "-echo")) << s.stty();
    // And it serves the line as before.
    ASSERT_TRUE(far.write(frames::view_data_request));
    EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data("before"));
}

TEST(Dspsim, ReplacesAStaleLinkButNoOtherFile) {
    harness::scratch_dir dir;
    std::string link = dir.point("dsp", "/dev/pts/nonexistent");
    {
        auto s = start_sim({"--link", link});
        std::string path = first_line(s);
        ASSERT_TRUE(shows(s, "linked as")) << s.out();
        EXPECT_EQ(link_target(link), path);
        kill(s.pid(), SIGTERM);
        ASSERT_TRUE(s.wait_exit());
    }
    // A link to a terminal that another program was given since is stale too.
    line taken; // the test holds its master, as a terminal window would
    std::string other = dir.point("other", taken.path());
    {
        auto s = start_sim({"--link", other});
        std::string path = first_line(s);
        ASSERT_TRUE(shows(s, "linked as")) << s.out();
        EXPECT_EQ(link_target(other), path);
        kill(s.pid(), SIGTERM);
        ASSERT_TRUE(s.wait_exit());
    }
    std::string file = dir.write("plain", "keep me\n");
    auto s = start_sim({"--link", file});
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.out().find("not a symbolic link"), std::string::npos) << s.out();
    EXPECT_EQ(dir.read("plain"), "keep me\n");
}

TEST(Dspsim, RefusesALinkThatAnotherDspsimServesUnlessForced) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp";
    auto first = start_with_link(link);
    std::string first_path = link_target(link);
    ASSERT_EQ(first_path, first_line(first));

    auto second = start_sim({"--link", link});
    ASSERT_TRUE(second.wait_exit()) << second.out();
    EXPECT_EQ(second.status(), 2);
    EXPECT_NE(
        second.out().find("served by another dspsim (PID " + std::to_string(first.pid()) + ")"),
        std::string::npos)
        << second.out();
    EXPECT_NE(second.out().find("--force"), std::string::npos) << second.out();
    // The link and the first one's line are as they were.
    EXPECT_EQ(link_target(link), first_path);
    {
        auto far = line::far_end(link, B9600);
        ASSERT_TRUE(far.is_open());
        ASSERT_TRUE(far.write("one" + frames::view_data_request));
        EXPECT_EQ(read_line(first, far, 41, 3000), frames::view_data("one"));
    }

    // --force takes it over; the first one, ended later, leaves the new link alone.
    auto forced = start_sim({"--link", link, "--force"});
    std::string forced_path = first_line(forced);
    ASSERT_TRUE(shows(forced, "linked as " + link)) << forced.out();
    EXPECT_EQ(link_target(link), forced_path);
    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(first.wait_exit());
    EXPECT_EQ(link_target(link), forced_path);
}

} // namespace
