// The built program in a pseudo-terminal, with COM2 on another pseudo-terminal whose bytes and
// arrival times the test reads.
#include <gtest/gtest.h>
#include <termios.h>

#include "tests/pty_harness.h"

namespace {

const std::string F5 = "\x1b[15~", F6 = "\x1b[17~", F9 = "\x1b[20~", F10 = "\x1b[21~", ESC = "\x1b";
const std::string startup = std::string("\x04\x01L\x01\x17", 5);

// Arrival times at the far end of a pty carry the reader's wake-up delay, which on a busy machine
// has been seen to reach 3.4 ms: a gap of 10 ms at the sender can look that much shorter here.
// A missing gap still shows; the exact gaps are checked on the virtual clock, and measured
// against the run's own jitter in the benchmark.
constexpr double jitter_ms = 5.0;

struct session {
    pty::line com2 = pty::open_line();
    pty::program prog;
    explicit session(std::vector<std::string> env = {}) {
        env.push_back("DSPDEMO_COM2=" + com2.path);
        prog = pty::start({DSPDEMO_BIN}, env);
        prog.lines.push_back(&com2);
    }
    ~session() {
        pty::kill_program(prog);
        pty::close_line(com2);
    }
    void started() {
        ASSERT_TRUE(pty::wait_line(prog, com2, 5)) << prog.scr.all();
        ASSERT_EQ(pty::got_bytes(com2), startup);
        ASSERT_TRUE(pty::wait_screen(prog, "ESC   QUIT"));
    }
    // Gaps in ms between the arrivals of bytes from..to.
    std::vector<double> gaps(size_t from, size_t to) {
        std::vector<double> g;
        for (size_t i = from + 1; i <= to && i < com2.got.size(); i++)
            g.push_back((double)(com2.got[i].t_ns - com2.got[i - 1].t_ns) / 1e6);
        return g;
    }
};

} // namespace

TEST(Program, StartsWithTheMenuAndTheStartFrameAndQuitsOnEscWithTheTerminalRestored) {
    session s;
    s.started();
    EXPECT_EQ(s.prog.scr.row(2), "*************** DSP FUNCTION DEMO *******************");
    EXPECT_EQ(s.prog.scr.row(4), "F1.   PC RS232 Communication set:COM2 9600  N 8 1");
    EXPECT_NE(s.prog.scr.all().find("COM2 (" + s.com2.path + "): 9600 8N1"), std::string::npos)
        << s.prog.scr.all();
    for (double g : s.gaps(0, 4))
        EXPECT_GE(g, 10.0 - jitter_ms);
    std::string raw = pty::stty_of(s.prog);
    EXPECT_NE(raw.find("-icanon"), std::string::npos);
    EXPECT_NE(raw.find("-isig"), std::string::npos);
    pty::keys(s.prog, ESC);
    ASSERT_TRUE(pty::wait_exit(s.prog));
    EXPECT_EQ(s.prog.status, 0);
    std::string cooked = pty::stty_of(s.prog);
    EXPECT_NE(cooked.find(" icanon"), std::string::npos) << cooked;
    EXPECT_NE(cooked.find(" echo"), std::string::npos) << cooked;
    // The screen keeps the menu after the program ends; the shell goes on below it.
    EXPECT_NE(s.prog.scr.all().find("*************** DSP FUNCTION DEMO *******************"),
              std::string::npos);
}

TEST(Program, TypedTextIsEchoedAndSentAndTheFillSendsFortyBlocks) {
    session s;
    s.started();
    pty::keys(s.prog, "AB");
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 7));
    EXPECT_EQ(pty::got_bytes(s.com2, 5), "AB");
    ASSERT_TRUE(pty::wait_screen(s.prog, "\nAB\n"));
    pty::keys(s.prog, F10);
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 47));
    EXPECT_EQ(pty::got_bytes(s.com2, 7), std::string(40, '\xB2'));
    std::string blocks;
    for (int i = 0; i < 40; i++)
        blocks += "\u2593";
    ASSERT_TRUE(pty::wait_screen(s.prog, blocks)) << s.prog.scr.all();
}

TEST(Program, NumberScreensSendTheirFramesWithTheMandatedGaps) {
    session s;
    s.started();
    pty::keys(s.prog, F5);
    ASSERT_TRUE(pty::wait_screen(s.prog, "position(1-40/ESC):"));
    EXPECT_NE(s.prog.scr.all().find("   Comamnd format:EOT  SOH  'P' 'position'  ETB"),
              std::string::npos);
    // The keypad's 1 is not a digit here.
    pty::keys(s.prog, "\x1bOq12");
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 10));
    EXPECT_EQ(pty::got_bytes(s.com2, 5), std::string("\x04\x01P\x3c\x17", 5));
    for (double g : s.gaps(5, 9))
        EXPECT_GE(g, 10.0 - jitter_ms);
    ASSERT_TRUE(pty::wait_screen(s.prog, "ESC   QUIT"));

    pty::keys(s.prog, F6 + "401\r");
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 16));
    EXPECT_EQ(pty::got_bytes(s.com2, 10), std::string("\x04\x01\x43\x58\x31\x17", 6));
    auto g = s.gaps(10, 15);
    ASSERT_EQ(g.size(), 5u);
    for (int i = 0; i < 4; i++)
        EXPECT_GE(g[(size_t)i], 10.0 - jitter_ms);
    EXPECT_GE(g[4], 100.0 - jitter_ms);
}

TEST(Program, ViewDataReplyIsShownUnderTheF9Line) {
    session s;
    s.started();
    pty::keys(s.prog, F9);
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 10));
    EXPECT_EQ(pty::got_bytes(s.com2, 5), std::string("\x04\x01T0\x17", 5));
    pty::write_line(s.com2, "ABC\x17");
    ASSERT_TRUE(pty::wait_screen(s.prog, "ABC\u21a8")) << s.prog.scr.all();
    EXPECT_EQ(s.prog.scr.row(15), "ABC\u21a8");
    EXPECT_EQ(s.prog.scr.row(16), "-----------------------------------------------------");
}

TEST(Program, SilentDisplayGivesReceiveFail) {
    session s;
    s.started();
    pty::keys(s.prog, F9);
    ASSERT_TRUE(pty::wait_line(s.prog, s.com2, 10));
    int64_t asked = s.com2.got.back().t_ns;
    ASSERT_TRUE(pty::wait_screen(s.prog, "receive fail!", 3000));
    double waited = (double)(pty::now_ns() - asked) / 1e9;
    EXPECT_GE(waited, 0.98);
    EXPECT_EQ(s.prog.scr.row(15), "receive fail!");
}

TEST(Program, InputThatIsNotATerminalEndsAsEscAtItsEnd) {
    pty::line com2 = pty::open_line();
    auto p = pty::start({"/bin/sh", "-c", std::string("printf 'AB' | ") + DSPDEMO_BIN},
                        {"DSPDEMO_COM2=" + com2.path});
    p.lines.push_back(&com2);
    ASSERT_TRUE(pty::wait_exit(p, 5000)) << p.scr.all();
    EXPECT_EQ(p.status, 0);
    pty::pump(p, 100);
    EXPECT_EQ(pty::got_bytes(com2), startup + "AB");
    pty::kill_program(p);
    pty::close_line(com2);
}

TEST(Program, F1MovesTheLineToCom1AtTheChosenRate) {
    pty::line com1 = pty::open_line();
    session s({"DSPDEMO_COM1=" + com1.path});
    s.prog.lines.push_back(&com1);
    s.started();
    pty::keys(s.prog, "\x1bOP");
    ASSERT_TRUE(pty::wait_screen(s.prog, "COM1/COM2 (1/2/ESC):"));
    pty::keys(s.prog, "13");
    ASSERT_TRUE(pty::wait_screen(s.prog, "COM1 2400  N 8 1")) << s.prog.scr.all();
    pty::keys(s.prog, "Q");
    ASSERT_TRUE(pty::wait_line(s.prog, com1, 1));
    EXPECT_EQ(pty::got_bytes(com1), "Q");
    EXPECT_EQ(pty::got_bytes(s.com2), startup); // nothing more on COM2
    struct termios t;
    ASSERT_EQ(tcgetattr(com1.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_NE(s.prog.scr.all().find("COM1 (" + com1.path + "): 2400 8N1"), std::string::npos)
        << s.prog.scr.all();
    pty::kill_program(s.prog);
    pty::close_line(com1);
}
