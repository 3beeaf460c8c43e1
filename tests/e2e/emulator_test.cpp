// The terminal emulator the tests read screens through: what a program writes in its
// pseudo-terminal shows as a terminal would show it, and the program sees the terminal's size and
// answers.
#include <gtest/gtest.h>

#include "harness/program.h"

using harness::program;

namespace {

// Runs a shell command in a terminal of 25x80 and waits until it has ended.
program shown(const std::string &command) {
    auto p = program::start({"/bin/sh", "-c", command});
    EXPECT_TRUE(p.wait_exit()) << command;
    p.pump(50);
    return p;
}

} // namespace

TEST(Emulator, CursorMovesAndErasingActOnTheCells) {
    auto p = shown(R"(printf 'abcdef\033[1;3H\033[KX\033[3;10Hy\033[2;1H')");
    EXPECT_EQ(p.screen().row(1), "abX");
    EXPECT_EQ(p.screen().row(2), "");
    EXPECT_EQ(p.screen().row(3), "         y");
    EXPECT_EQ(p.screen().cursor().row, 2);
    EXPECT_EQ(p.screen().cursor().col, 1);
}

TEST(Emulator, ScrollingStaysInsideTheRegion) {
    // Rows 2 and 3 scroll; row 1 and row 4 stay where they are.
    auto p = shown(R"(printf 'top\033[4;1Hbottom\033[2;3r\033[2;1Ha\nb\nc\033[r')");
    EXPECT_EQ(p.screen().row(1), "top");
    EXPECT_EQ(p.screen().row(2), "b");
    EXPECT_EQ(p.screen().row(3), "c");
    EXPECT_EQ(p.screen().row(4), "bottom");
}

TEST(Emulator, ReverseVideoAndUtf8ArePerCell) {
    auto p = shown("printf 'a\\033[7m\\342\\226\\223\\033[27mc'");
    EXPECT_EQ(p.screen().row(1), "a\u2593c");
    EXPECT_EQ(p.screen().cell(1, 2), "\u2593");
    EXPECT_FALSE(p.screen().reverse(1, 1));
    EXPECT_TRUE(p.screen().reverse(1, 2));
    EXPECT_FALSE(p.screen().reverse(1, 3));
}

TEST(Emulator, LongLinesWrapAndTheBottomScrolls) {
    auto p = shown("i=0; while [ $i -lt 30 ]; do echo line$i; i=$((i+1)); done; printf '%085d' 0");
    // 30 lines and two rows of zeros: the first 7 lines have scrolled away.
    EXPECT_EQ(p.screen().row(1), "line7");
    EXPECT_EQ(p.screen().row(23), "line29");
    EXPECT_EQ(p.screen().row(24), std::string(80, '0'));
    EXPECT_EQ(p.screen().row(25), "00000");
}

TEST(Emulator, AResizeReachesTheProgramAndTheScreen) {
    auto p = program::start({"/bin/sh", "-c", "read x; stty size"});
    p.pump(100);
    p.resize({24, 60});
    EXPECT_EQ(p.screen().rows(), 24);
    EXPECT_EQ(p.screen().cols(), 60);
    p.keys("\r");
    EXPECT_TRUE(p.wait_text("24 60")) << p.screen().text();
}

TEST(Emulator, QueriesAreAnsweredAsATerminalWould) {
    // The cursor position report comes back on the program's input.
    auto p = program::start(
        {"/bin/sh", "-c",
         R"(stty -icanon -echo; printf '\033[5;7H\033[6n'; head -c 6 | od -An -tx1)"});
    EXPECT_TRUE(p.wait_text("1b 5b 35 3b 37 52")) << p.screen().text();
}
