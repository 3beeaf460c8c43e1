// The text window: the console's actions on control bytes, wrapping and scrolling.
#include <gtest/gtest.h>

#include <string>

#include "text/window.h"

namespace {

struct window w;

void write(const std::string &s) {
    for (unsigned char c : s)
        win_put(&w, c);
}

std::string row(int y) {
    std::string s((const char *)w.cell[y - 1], WIN_COLS);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace

struct control_case {
    const char *name;
    std::string text;
    int x, y;
    std::string row1, row2;
};

class ControlBytes : public testing::TestWithParam<control_case> {};

TEST_P(ControlBytes, ActAsOnThePcConsole) {
    win_init(&w, 5);
    write(GetParam().text);
    EXPECT_EQ(w.x, GetParam().x);
    EXPECT_EQ(w.y, GetParam().y);
    EXPECT_EQ(row(1), GetParam().row1);
    EXPECT_EQ(row(2), GetParam().row2);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ControlBytes,
    testing::Values(control_case{"lf_starts_a_line_at_column_one", "ab\ncd", 3, 2, "ab", "cd"},
                    control_case{"cr_returns", "abc\rX", 2, 1, "Xbc", ""},
                    control_case{"bs_moves_left_without_erasing", "abc\b\bX", 3, 1, "aXc", ""},
                    control_case{"bs_stops_at_column_one", "\b\bX", 2, 1, "X", ""},
                    control_case{"tab_to_next_multiple_of_eight", "a\tb\tc", 18, 1,
                                 "a       b       c", ""},
                    control_case{"bel_writes_nothing", "a\ab", 3, 1, "ab", ""},
                    control_case{"other_controls_are_glyphs", std::string("\x17\x1b\x00", 3), 4, 1,
                                 std::string("\x17\x1b\x00", 3), ""}),
    [](const testing::TestParamInfo<control_case> &i) { return std::string(i.param.name); });

TEST(Window, WrapsAfterColumnEightyAndScrollsAtTheBottom) {
    win_init(&w, 3);
    write(std::string(80, 'a') + "b");
    EXPECT_EQ(row(2), "b");
    EXPECT_EQ(w.y, 2);
    int effects = 0;
    for (char c : std::string("\nc\nd"))
        effects |= win_put(&w, (uint8_t)c);
    EXPECT_TRUE(effects & WIN_SCROLLED);
    EXPECT_EQ(row(1), "b");
    EXPECT_EQ(row(2), "c");
    EXPECT_EQ(row(3), "d");
}

TEST(Window, GotoIsOneBasedAndClamped) {
    win_init(&w, 25);
    win_goto(&w, 20, 4);
    write("*");
    EXPECT_EQ(row(4), std::string(19, ' ') + "*");
    win_goto(&w, 200, 0);
    EXPECT_EQ(w.x, 80);
    EXPECT_EQ(w.y, 1);
}
