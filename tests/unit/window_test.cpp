// The text window: the console's actions on control bytes, wrapping and scrolling; how a
// terminal shares its rows between the window's view and the status area, and the view.
#include <gtest/gtest.h>

#include <string>

#include "text/window.h"

namespace {

// All the tests that write text use this one window, so each calls win_init first, which also
// picks the number of rows; nothing may carry over from the test before.
struct window w;

// Goes by the string's length, so a zero byte inside the text reaches win_put too; the unsigned
// loop variable keeps bytes from 0x80 up from turning negative.
void write(const std::string &s) {
    for (unsigned char c : s)
        win_put(&w, c);
}

// Takes a row number counted from 1, like the cursor's, and copies all WIN_COLS cells by length,
// so a cell holding byte 0 does not end the string.
std::string row(int y) {
    std::string s((const char *)w.cell[y - 1], WIN_COLS);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is erased
    // and the row reads as "".
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace

struct control_case {
    const char *name;
    std::string text;
    // Where the cursor stands after the text, counted from 1: "ab\ncd" leaves it at column 3 of
    // row 2.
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

// In the tab case 'a' leaves the cursor at column 2, the tab takes it to 9, 'b' to 10, the next
// tab to 17 and 'c' to 18. The glyph case gives its length of 3 because the literal would
// otherwise end at its zero byte.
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
    // Each call reports only its own effects, so they are gathered with OR; the scroll comes
    // before the last byte. The first line feed moves from row 2 to 3, the second finds row 3 to
    // be the bottom.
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
    // Column 200 is held to 80 and row 0 is raised to 1, so both ends of the range are tried in
    // one call.
    win_goto(&w, 200, 0);
    EXPECT_EQ(w.x, 80);
    EXPECT_EQ(w.y, 1);
}

// How terminals of each height are shared between the view and the status area.
struct layout_case {
    const char *name;
    int term_rows, needed, most;
    int view_rows, status_rows;
    bool too_small;
};

class Layouts : public testing::TestWithParam<layout_case> {};

TEST_P(Layouts, KeepTheMenuRowsFirstThenTheNeededStatusThenTheWholeWindow) {
    const layout_case &c = GetParam();
    struct win_layout l = win_layout_for(c.term_rows, WIN_PC_ROWS, c.needed, c.most);
    EXPECT_EQ(l.too_small, c.too_small);
    // When the terminal is too small only the flag counts, and the zeros in the table's row are
    // not compared.
    if (!c.too_small) {
        EXPECT_EQ(l.view_rows, c.view_rows);
        EXPECT_EQ(l.status_rows, c.status_rows);
        EXPECT_LE(l.view_rows + l.status_rows, c.term_rows);
    }
}

// With 6 lines needed, 25 rows leave 25 - 6 = 19 for the view and 31 leave the full 25. At 34 rows
// 9 are left over, but the status area stops at its most, 7. At 22 the view stays at 19 and the
// status area shrinks to 3.
INSTANTIATE_TEST_SUITE_P(
    Window, Layouts,
    testing::Values(
        // The virtual display's six lines and two ports' two, with one line to spare.
        layout_case{"virtual_at_25_keeps_the_menu_rows", 25, 6, 7, 19, 6, false},
        layout_case{"virtual_at_31_shows_the_whole_window", 31, 6, 7, 25, 6, false},
        layout_case{"virtual_at_34_gives_the_spare_line", 34, 6, 7, 25, 7, false},
        layout_case{"two_ports_at_25_keep_23_rows", 25, 2, 3, 23, 2, false},
        layout_case{"two_ports_at_27_show_the_whole_window", 27, 2, 3, 25, 2, false},
        layout_case{"two_ports_at_100_stop_at_the_spare_line", 100, 2, 3, 25, 3, false},
        layout_case{"short_terminal_folds_the_status_area", 22, 6, 7, 19, 3, false},
        layout_case{"menu_and_one_status_line", 20, 6, 7, 19, 1, false},
        layout_case{"no_room_for_a_status_line", 19, 6, 7, 0, 0, true},
        layout_case{"nothing_needed_takes_the_whole_window", 30, 0, 0, 25, 0, false}),
    [](const testing::TestParamInfo<layout_case> &i) { return std::string(i.param.name); });

// A view of 19 rows over the 25-row window, as an 80x25 terminal with the virtual display has.
TEST(View, ShowsTheTopUntilTheCursorLeavesItThenEndsAtTheCursorsRow) {
    struct win_view v;
    view_resize(&v, 19, 1);
    EXPECT_EQ(v.top, 1);
    for (int y = 1; y <= 19; y++)
        EXPECT_EQ(view_follow(&v, y), 0) << y;
    // The view ends at the cursor's row: 20 - 19 + 1 = 2 is the new top, and the result is how far
    // the top moved.
    EXPECT_EQ(view_follow(&v, 20), 1);
    EXPECT_EQ(v.top, 2);
    EXPECT_EQ(view_follow(&v, 25), 5);
    EXPECT_EQ(v.top, 7);
    // Moving up within the view leaves it; above it, it starts at the cursor.
    EXPECT_EQ(view_follow(&v, 7), 0);
    // The top goes from 7 to 4, so the movement is negative.
    EXPECT_EQ(view_follow(&v, 4), -3);
    EXPECT_EQ(v.top, 4);
    view_home(&v);
    EXPECT_EQ(v.top, 1);
}

TEST(View, IsWorkedOutAfreshOnAResize) {
    struct win_view v;
    // The view has no values of its own yet, so view_resize must set it up before view_follow can
    // use it. The cursor at row 22 gives 22 - 19 + 1 = 4.
    view_resize(&v, 19, 22);
    EXPECT_EQ(v.top, 4); // rows 4..22
    view_resize(&v, 25, 22);
    EXPECT_EQ(v.top, 1);
    EXPECT_EQ(view_follow(&v, 25), 0);
    // Row 12 fits in the first 23 rows, so the top stays at 1.
    view_resize(&v, 23, 12);
    EXPECT_EQ(v.top, 1);
}
