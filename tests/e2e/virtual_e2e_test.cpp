// The program with nothing configured: the built-in virtual display on COM2, drawn below the
// menu, answering as a display would.
#include <gtest/gtest.h>

#include "tests/pty_harness.h"

namespace {

const std::string F1 = "\x1bOP", F2 = "\x1bOQ", F5 = "\x1b[15~", F6 = "\x1b[17~", F8 = "\x1b[19~",
                  F9 = "\x1b[20~";

struct virtual_session {
    pty::program prog = pty::start({DSPDEMO_BIN}, {});
    virtual_session() { EXPECT_TRUE(pty::wait_screen(prog, "ESC   QUIT")) << prog.scr.all(); }
    ~virtual_session() { pty::kill_program(prog); }
    // The 40 positions as the view shows them: two rows of 20 between its ▐ and ▌ marks.
    std::string positions() {
        std::string all;
        for (int r : {22, 23}) {
            std::string row = prog.scr.row(r);
            size_t a = row.find("\u2590"), b = row.find("\u258c");
            if (a != std::string::npos && b != std::string::npos && b > a)
                all += row.substr(a + 3, b - a - 3);
        }
        return all;
    }
};

} // namespace

TEST(VirtualDisplay, IsWhatAFreshRunTalksToAndShowsBelowTheMenu) {
    virtual_session s;
    EXPECT_NE(s.prog.scr.row(20).find("COM1"), std::string::npos) << s.prog.scr.all();
    EXPECT_NE(s.prog.scr.row(21).find("COM2 \u25b8 virtual display"), std::string::npos)
        << s.prog.scr.all();
    EXPECT_EQ(s.prog.scr.row(4), "F1.   PC RS232 Communication set:COM2 9600  N 8 1");
}

TEST(VirtualDisplay, TypedTextAppearsAtTheCursorAndF5F6MoveAndClear) {
    virtual_session s;
    pty::keys(s.prog, "HELLO");
    ASSERT_TRUE(pty::pump(s.prog, 3000, [&] {
        return s.positions().find("HELLO") != std::string::npos;
    })) << s.prog.scr.all();
    // Cursor to 12, then type: the text lands at position 12.
    pty::keys(s.prog, F5 + "12");
    ASSERT_TRUE(pty::wait_screen(s.prog, "ESC   QUIT"));
    pty::keys(s.prog, "X");
    ASSERT_TRUE(pty::pump(s.prog, 3000, [&] {
        return s.positions().find("HELLO      X") != std::string::npos;
    })) << s.prog.scr.all();
    // Clear 2 to 4 (given backwards): "H" and "O" stay.
    pty::keys(s.prog, F6 + "4\r2\r");
    ASSERT_TRUE(pty::pump(s.prog, 3000, [&] {
        return s.positions().find("H   O      X") != std::string::npos;
    })) << s.prog.scr.all();
}

TEST(VirtualDisplay, F9ShowsItsFortyPositionsUnderTheF9Line) {
    virtual_session s;
    pty::keys(s.prog, "ABC");
    pty::keys(s.prog, F9);
    ASSERT_TRUE(pty::wait_screen(s.prog, "\u21a8")) << s.prog.scr.all();
    EXPECT_EQ(s.prog.scr.row(15), "ABC" + std::string(37, ' ') + "\u21a8");
}

TEST(VirtualDisplay, PcOnAnotherRateGetsNoAnswer) {
    virtual_session s;
    pty::keys(s.prog, F1 + "2" + "2"); // COM2 at 4800; the display stays at 9600
    ASSERT_TRUE(pty::wait_screen(s.prog, "COM2 4800"));
    pty::keys(s.prog, F9);
    ASSERT_TRUE(pty::wait_screen(s.prog, "receive fail!", 4000)) << s.prog.scr.all();
}

TEST(VirtualDisplay, F2MovesBothEndsAndTheyStillTalk) {
    virtual_session s;
    pty::keys(s.prog, F2 + "4"); // 1200 baud
    ASSERT_TRUE(pty::wait_screen(s.prog, "COM2 1200"));
    pty::keys(s.prog, "Z" + F9);
    ASSERT_TRUE(pty::wait_screen(s.prog, "\u21a8", 4000)) << s.prog.scr.all();
    EXPECT_EQ(s.prog.scr.row(15).substr(0, 1), "Z");
}

TEST(VirtualDisplay, F8HandsTheLineToThePrinterAndBack) {
    virtual_session s;
    pty::keys(s.prog, F8 + "2");
    ASSERT_TRUE(pty::wait_screen(s.prog, "ESC   QUIT"));
    pty::keys(s.prog, "PRN");
    ASSERT_TRUE(pty::pump(s.prog, 3000, [&] {
        return s.prog.scr.all().find("PRN") != std::string::npos &&
               s.positions().find("PRN") == std::string::npos;
    })) << s.prog.scr.all();
    pty::keys(s.prog, F8 + "1");
    ASSERT_TRUE(pty::wait_screen(s.prog, "ESC   QUIT"));
    pty::keys(s.prog, "DSP");
    ASSERT_TRUE(pty::pump(s.prog, 3000, [&] {
        return s.positions().find("DSP") != std::string::npos;
    })) << s.prog.scr.all();
}
