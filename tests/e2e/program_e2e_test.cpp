// The built program in a pseudo-terminal, with COM2 on another pseudo-terminal whose bytes and
// arrival times the test reads.
#include <gtest/gtest.h>
#include <termios.h>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/program.h"

using harness::line;
using harness::program;

namespace {

// Arrival times at the far end of a pty carry the kernel's wake-up delay of the reader, which on a
// busy machine has been seen to reach 3.4 ms: a gap of 10 ms at the sender can look that much
// shorter here. The test's own lateness (busy with the screen while a byte came) is measured and
// allowed for in each gap. A missing gap still shows; the exact gaps are checked on the virtual
// clock, and measured against the run's own jitter in the benchmark.
constexpr double jitter_ms = 5.0;

struct session {
    line com2;
    program prog;
    explicit session(std::vector<std::string> env = {})
        : prog(program::start({DSPDEMO_BIN}, with_com2(std::move(env), com2))) {
        prog.watch(com2);
    }
    static std::vector<std::string> with_com2(std::vector<std::string> env, const line &l) {
        env.push_back("DSPDEMO_COM2=" + l.path());
        return env;
    }
    void started() {
        ASSERT_TRUE(prog.wait_line(com2, 5)) << prog.screen().text();
        ASSERT_EQ(com2.bytes(), frames::start);
        ASSERT_TRUE(prog.wait_text("ESC   QUIT"));
    }
    // Gaps in ms between the arrivals of bytes from..to, each as long as it can have been
    // given when the test last looked at the line.
    std::vector<double> gaps(size_t from, size_t to) {
        std::vector<double> g;
        for (size_t i = from + 1; i <= to && i < com2.got.size(); i++)
            g.push_back(com2.longest_gap_ms(i));
        return g;
    }
};

} // namespace

TEST(Program, StartsWithTheMenuAndTheStartFrameAndQuitsOnEscWithTheTerminalRestored) {
    session s;
    s.started();
    const auto &scr = s.prog.screen();
    EXPECT_EQ(scr.row(2), "*************** DSP FUNCTION DEMO *******************");
    EXPECT_EQ(scr.row(4), "F1.   PC RS232 Communication set:COM2 9600  N 8 1");
    EXPECT_TRUE(s.prog.wait_text("COM2 (" + s.com2.path() + "): 9600 8N1")) << scr.text();
    for (double g : s.gaps(0, 4))
        EXPECT_GE(g, 10.0 - jitter_ms);
    std::string raw = s.prog.stty();
    EXPECT_NE(raw.find("-icanon"), std::string::npos);
    EXPECT_NE(raw.find("-isig"), std::string::npos);
    s.prog.keys(keys::ESC);
    ASSERT_TRUE(s.prog.wait_exit());
    EXPECT_EQ(s.prog.status(), 0);
    std::string cooked = s.prog.stty();
    EXPECT_NE(cooked.find(" icanon"), std::string::npos) << cooked;
    EXPECT_NE(cooked.find(" echo"), std::string::npos) << cooked;
    // The screen keeps the menu after the program ends; the shell goes on below it.
    EXPECT_TRUE(scr.shows("*************** DSP FUNCTION DEMO *******************")) << scr.text();
    EXPECT_TRUE(scr.cursor_visible());
}

TEST(Program, TypedTextIsEchoedAndSentAndTheFillSendsFortyBlocks) {
    session s;
    s.started();
    s.prog.keys("AB");
    ASSERT_TRUE(s.prog.wait_line(s.com2, 7));
    EXPECT_EQ(s.com2.bytes(5), "AB");
    ASSERT_TRUE(s.prog.wait_text("\nAB\n"));
    s.prog.keys(keys::F10);
    ASSERT_TRUE(s.prog.wait_line(s.com2, 47));
    EXPECT_EQ(s.com2.bytes(7), std::string(40, frames::fill_byte));
    std::string blocks;
    for (int i = 0; i < 40; i++)
        blocks += "\u2593";
    ASSERT_TRUE(s.prog.wait_text(blocks)) << s.prog.screen().text();
}

TEST(Program, NumberScreensSendTheirFramesWithTheMandatedGaps) {
    session s;
    s.started();
    s.prog.keys(keys::F5);
    ASSERT_TRUE(s.prog.wait_text("position(1-40/ESC):"));
    EXPECT_TRUE(s.prog.screen().shows("   Comamnd format:EOT  SOH  'P' 'position'  ETB"));
    // The keypad's 1 is not a digit here.
    s.prog.keys(keys::keypad('1') + "12");
    ASSERT_TRUE(s.prog.wait_line(s.com2, 10));
    EXPECT_EQ(s.com2.bytes(5), frames::cursor(12));
    for (double g : s.gaps(5, 9))
        EXPECT_GE(g, 10.0 - jitter_ms);
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));

    s.prog.keys(keys::F6 + "401" + keys::ENTER);
    ASSERT_TRUE(s.prog.wait_line(s.com2, 16));
    EXPECT_EQ(s.com2.bytes(10), frames::clear(40, 1));
    auto g = s.gaps(10, 15);
    ASSERT_EQ(g.size(), 5u);
    for (int i = 0; i < 4; i++)
        EXPECT_GE(g[(size_t)i], 10.0 - jitter_ms);
    EXPECT_GE(g[4], 100.0 - jitter_ms);
}

TEST(Program, ViewDataReplyIsShownUnderTheF9Line) {
    session s;
    s.started();
    s.prog.keys(keys::F9);
    ASSERT_TRUE(s.prog.wait_line(s.com2, 10));
    EXPECT_EQ(s.com2.bytes(5), frames::view_data_request);
    s.com2.write(std::string("ABC") + frames::ETB);
    ASSERT_TRUE(s.prog.wait_text("ABC\u21a8")) << s.prog.screen().text();
    EXPECT_EQ(s.prog.screen().row(15), "ABC\u21a8");
    EXPECT_EQ(s.prog.screen().row(16), "-----------------------------------------------------");
}

TEST(Program, SilentDisplayGivesReceiveFail) {
    session s;
    s.started();
    s.prog.keys(keys::F9);
    ASSERT_TRUE(s.prog.wait_line(s.com2, 10));
    int64_t asked = s.com2.got.back().t_ns;
    ASSERT_TRUE(s.prog.wait_text("receive fail!", 3000));
    double waited = (double)(harness::now_ns() - asked) / 1e9;
    EXPECT_GE(waited, 0.98);
    EXPECT_EQ(s.prog.screen().row(15), "receive fail!");
}

TEST(Program, InputThatIsNotATerminalEndsAsEscAtItsEnd) {
    line com2;
    auto p = program::start({"/bin/sh", "-c", std::string("printf 'AB' | ") + DSPDEMO_BIN},
                            {"DSPDEMO_COM2=" + com2.path()});
    p.watch(com2);
    ASSERT_TRUE(p.wait_exit(5000)) << p.screen().text();
    EXPECT_EQ(p.status(), 0);
    p.pump(100);
    EXPECT_EQ(com2.bytes(), frames::start + "AB");
}

TEST(Program, F1MovesTheLineToCom1AtTheChosenRate) {
    line com1;
    session s({"DSPDEMO_COM1=" + com1.path()});
    s.prog.watch(com1);
    s.started();
    s.prog.keys(keys::F1);
    ASSERT_TRUE(s.prog.wait_text("COM1/COM2 (1/2/ESC):"));
    s.prog.keys("13");
    ASSERT_TRUE(s.prog.wait_text("COM1 2400  N 8 1")) << s.prog.screen().text();
    s.prog.keys("Q");
    ASSERT_TRUE(s.prog.wait_line(com1, 1));
    EXPECT_EQ(com1.bytes(), "Q");
    EXPECT_EQ(s.com2.bytes(), frames::start); // nothing more on COM2
    EXPECT_EQ(com1.speed(), B2400);
    EXPECT_TRUE(s.prog.wait_text("COM1 (" + com1.path() + "): 2400 8N1")) << s.prog.screen().text();
}
