// dspsim in a pseudo-terminal of its own, with the test at the other end of the line it offers.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/frames.h"
#include "tests/harness/program.h"
#include "tests/harness/scratch_dir.h"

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

TEST(Dspsim, EndsCleanlyOnEachSignalAndRemovesItsLink) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        harness::scratch_dir dir;
        std::string link = dir / "dsp";
        auto s = start_sim({"--link", link});
        std::string path = first_line(s);
        ASSERT_TRUE(shows(s, "linked as " + link)) << s.out();
        EXPECT_EQ(link_target(link), path);
        {
            auto far = line::far_end(link, B9600);
            ASSERT_TRUE(far.is_open());
            ASSERT_TRUE(far.write(frames::view_data_request));
            EXPECT_EQ(read_line(s, far, 41, 3000), frames::view_data(""));
        }

        kill(s.pid(), sig);
        ASSERT_TRUE(s.wait_exit()) << s.out();
        EXPECT_EQ(s.status(), 0);
        EXPECT_FALSE(exists(link));
        // The cursor it hid and the wrapping it turned off are back.
        EXPECT_NE(s.out().rfind("\x1b[?7h\x1b[?25h"), std::string::npos) << s.out();
        EXPECT_TRUE(s.screen().cursor_visible());
    }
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
    std::string file = dir.write("plain", "keep me\n");
    auto s = start_sim({"--link", file});
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.out().find("not a symbolic link"), std::string::npos) << s.out();
    EXPECT_EQ(dir.read("plain"), "keep me\n");
}

} // namespace
