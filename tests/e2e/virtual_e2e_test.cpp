// The program with nothing configured: the built-in virtual display on COM2, drawn below the
// menu, answering as a display would.
#include <gtest/gtest.h>

#include "harness/keys.h"
#include "harness/program.h"

using harness::program;

namespace {

// The constructor waits for the menu, so that keys a test sends next meet a drawn screen. It uses
// EXPECT because a fatal assertion cannot return from a constructor: a missing menu is recorded
// and the test goes on.
struct virtual_session {
    program prog = program::start({DSPDEMO_BIN});
    virtual_session() { EXPECT_TRUE(prog.wait_text("ESC   QUIT")) << prog.screen().text(); }
    // The 40 positions as the view shows them: two rows of 20 between its ▐ and ▌ marks.
    std::string positions() const {
        std::string all;
        for (int r : {22, 23}) {
            std::string row = prog.screen().row(r);
            // Each mark takes three bytes in UTF-8, hence a + 3: with ▐ at byte 1 and ▌ at byte
            // 24, the text is 24 - 1 - 3 = 20 bytes. A row without both marks adds nothing.
            size_t a = row.find("\u2590"), b = row.find("\u258c");
            if (a != std::string::npos && b != std::string::npos && b > a)
                all += row.substr(a + 3, b - a - 3);
        }
        return all;
    }
    // The position (1-40) the view shows in reverse video, as a terminal shows it; 0 for none.
    int cursor_shown() const {
        const auto &scr = prog.screen();
        for (int half = 0; half < 2; half++)
            for (int c = 1; c < scr.cols(); c++)
                if (scr.cell(22 + half, c) == "\u2590") {
                    // Cells after the mark count from 1, and the lower row adds 20: its third cell
                    // in reverse is position 23.
                    for (int i = 1; i <= 20; i++)
                        if (scr.reverse(22 + half, c + i))
                            return half * 20 + i;
                    break;
                }
        return 0;
    }
    // Looks in both rows joined, so text that runs over from position 20 to 21 is found too.
    bool wait_positions(const std::string &text) {
        return prog.pump(3000, [&] { return positions().find(text) != std::string::npos; });
    }
};

} // namespace

TEST(VirtualDisplay, IsWhatAFreshRunTalksToAndShowsBelowTheMenu) {
    virtual_session s;
    const auto &scr = s.prog.screen();
    EXPECT_NE(scr.row(20).find("COM1"), std::string::npos) << scr.text();
    EXPECT_NE(scr.row(21).find("COM2 \u25b8 virtual display"), std::string::npos) << scr.text();
    EXPECT_EQ(scr.row(4), "F1.   PC RS232 Communication set:COM2 9600  N 8 1");
}

TEST(VirtualDisplay, TypedTextAppearsAtTheCursorAndF5F6MoveAndClear) {
    virtual_session s;
    s.prog.keys("HELLO");
    ASSERT_TRUE(s.wait_positions("HELLO")) << s.prog.screen().text();
    EXPECT_TRUE(s.prog.pump(3000, [&] { return s.cursor_shown() == 6; })) << s.cursor_shown();
    // Cursor to 12, then type: the text lands at position 12.
    s.prog.keys(keys::F5 + "12");
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));
    s.prog.keys("X");
    // HELLO fills 1 to 5 and six blanks fill 6 to 11, which puts X at 12.
    ASSERT_TRUE(s.wait_positions("HELLO      X")) << s.prog.screen().text();
    EXPECT_TRUE(s.prog.pump(3000, [&] { return s.cursor_shown() == 13; })) << s.cursor_shown();
    // Clear 2 to 4 (given backwards): "H" and "O" stay.
    s.prog.keys(keys::F6 + "4" + keys::ENTER + "2" + keys::ENTER);
    // Blanks replace E, L and L; clearing does not close up the text, so O stays at 5 and X at 12.
    ASSERT_TRUE(s.wait_positions("H   O      X")) << s.prog.screen().text();
}

TEST(VirtualDisplay, F9ShowsItsFortyPositionsUnderTheF9Line) {
    virtual_session s;
    s.prog.keys("ABC");
    s.prog.keys(keys::F9);
    ASSERT_TRUE(s.prog.wait_text("\u21a8")) << s.prog.screen().text();
    // Three letters and 37 blanks make the 40 positions; ↨ is how code page 437 draws 0x17, the
    // ETB that ends an answer.
    EXPECT_EQ(s.prog.screen().row(15), "ABC" + std::string(37, ' ') + "\u21a8");
}

TEST(VirtualDisplay, PcOnAnotherRateGetsNoAnswer) {
    virtual_session s;
    s.prog.keys(keys::F1 + "2" + "2"); // COM2 at 4800; the display stays at 9600
    ASSERT_TRUE(s.prog.wait_text("COM2 4800"));
    s.prog.keys(keys::F9);
    ASSERT_TRUE(s.prog.wait_text("receive fail!", 4000)) << s.prog.screen().text();
}

TEST(VirtualDisplay, F2MovesBothEndsAndTheyStillTalk) {
    virtual_session s;
    s.prog.keys(keys::F2 + "4"); // 1200 baud
    ASSERT_TRUE(s.prog.wait_text("COM2 1200"));
    // For Z to come back, the display must have understood it at 1200 baud, and the PC the answer.
    s.prog.keys("Z" + keys::F9);
    ASSERT_TRUE(s.prog.wait_text("\u21a8", 4000)) << s.prog.screen().text();
    EXPECT_EQ(s.prog.screen().row(15).substr(0, 1), "Z");
}

TEST(VirtualDisplay, F8HandsTheLineToThePrinterAndBack) {
    virtual_session s;
    s.prog.keys(keys::F8 + "2");
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));
    s.prog.keys("PRN");
    // Both halves are needed: shows() alone would also hold if the text had gone to the display's
    // positions.
    ASSERT_TRUE(s.prog.pump(3000, [&] {
        return s.prog.screen().shows("PRN") && s.positions().find("PRN") == std::string::npos;
    })) << s.prog.screen().text();
    s.prog.keys(keys::F8 + "1");
    ASSERT_TRUE(s.prog.wait_text("ESC   QUIT"));
    s.prog.keys("DSP");
    ASSERT_TRUE(s.wait_positions("DSP")) << s.prog.screen().text();
}
