// The PC's screen of 25 rows in terminals of other sizes: the menu stays where a PC keeps it
// while text and the fill go below it, a short terminal shows the rows around the cursor, and
// ESC leaves the rows the user last saw.
//
// The screen the terminal should show is worked out here from the PC's own: 80 columns and 25
// rows, the menu as the program writes it, a new line or a glyph in the last column moving the
// cursor to the next row and scrolling only on the 25th. A terminal with fewer rows for it shows
// the top rows until the cursor goes below them, then the rows ending at the cursor's, and the
// top again after the next clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"

using harness::line;
using harness::program;
using harness::term_size;

namespace {

constexpr int wait_ms = 10000;
const std::string block = "\u2593"; // the fill's shaded block, code page 437 0xB2

// The PC's screen: what the program writes, as the PC shows it.
struct pc_screen {
    static constexpr int rows = 25, cols = 80;
    std::vector<std::vector<std::string>> cell;
    int x = 1, y = 1;
    int view_rows = rows, top = 1;

    pc_screen() { clear(); }
    void clear() {
        cell.assign(rows, std::vector<std::string>(cols, " "));
        x = y = 1;
        top = 1;
    }
    void new_line() {
        x = 1;
        if (y < rows) {
            y++;
        } else {
            cell.erase(cell.begin());
            cell.emplace_back(cols, " ");
        }
        follow();
    }
    void glyph(const std::string &g) {
        cell[y - 1][x - 1] = g;
        if (++x > cols)
            new_line();
    }
    // Printable ASCII text, "\n" for a line break.
    void write(const std::string &s) {
        for (char c : s)
            c == '\n' ? new_line() : glyph(std::string(1, c));
    }
    void follow() {
        if (y >= top + view_rows)
            top = y - view_rows + 1;
    }
    std::string row(int r) const {
        std::string s;
        for (const std::string &g : cell[r - 1])
            s += g;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    void menu() {
        clear();
        write("\n*************** DSP FUNCTION DEMO *******************");
        write("\n                QVT427-R3                            ");
        write("\nF1.   PC RS232 Communication set:COM2 9600  N 8 1");
        write("\nF2.   DSP  RS232 Communication set :  9600  N 8 1");
        write("\nF3.   DSP  International character set: 0");
        write("\nF4.   DSP  Save demo view data");
        write("\n-----------------------------------------------------");
        write("\nF5.   DSP  cursor position set(1-40)");
        write("\nF6.   DSP  clear display range ");
        write("\nF7.   DSP  DEMO on set ");
        write("\nF8.   DSP & DRIVER ON/OFF SETTING\n");
        write("\nF9.   DSP  TX view data to PC (EOT SOH 'T' ETB)\n");
        write("\n-----------------------------------------------------");
        write("\nESC   QUIT \n\n");
    }
    void fill() {
        new_line();
        for (int i = 0; i < 40; i++)
            glyph(block);
    }
};

// 90 characters: more than a row.
std::string typed_line() {
    std::string s;
    for (int i = 0; i < 90; i++)
        s += (char)('a' + i % 26);
    return s;
}

enum class ports { two_lines, virtual_display };

struct size_case {
    const char *name;
    ports com;
    term_size size;
    int view_rows;   // the rows the terminal has for the PC's screen
    std::string end; // what the row after them starts with: the status area
};

void PrintTo(const size_case &c, std::ostream *os) {
    *os << c.name;
}

// dspdemo in a terminal of the case's size, with two tty lines held by the test or with the
// virtual display on COM2 and nothing on COM1.
struct run {
    line com1, com2;
    program p;
    pc_screen pc;
    explicit run(const size_case &c) : p(start(c, com1, com2)) {
        pc.view_rows = c.view_rows;
        if (c.com == ports::two_lines) {
            p.watch(com1);
            p.watch(com2);
        }
    }
    static program start(const size_case &c, const line &com1, const line &com2) {
        std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
        if (c.com == ports::two_lines) {
            env.push_back("DSPDEMO_COM1=" + com1.path());
            env.push_back("DSPDEMO_COM2=" + com2.path());
        }
        return program::start({DSPDEMO_BIN}, env, c.size);
    }
    // Whether the terminal shows the view of the PC's screen and the cursor where the PC has it.
    bool shows_pc() const {
        for (int r = 1; r <= pc.view_rows; r++)
            if (p.screen().row(r) != pc.row(pc.top + r - 1))
                return false;
        return p.screen().cursor().row == pc.y - pc.top + 1 && p.screen().cursor().col == pc.x;
    }
    std::string expected() const {
        std::string s;
        for (int r = 1; r <= pc.view_rows; r++)
            s += pc.row(pc.top + r - 1) + "\n";
        return s + "cursor at row " + std::to_string(pc.y - pc.top + 1) + ", column " +
               std::to_string(pc.x);
    }
    void expect_pc(const char *when) {
        EXPECT_TRUE(p.pump(wait_ms, [&] { return shows_pc(); }))
            << when << ": the terminal shows\n"
            << p.screen().text() << "cursor at row " << p.screen().cursor().row << ", column "
            << p.screen().cursor().col << "\nwhere the PC's screen has\n"
            << expected();
    }
    void menu_drawn() {
        pc.menu();
        expect_pc("the menu");
    }
    void fill_and_type() {
        p.keys(keys::F10);
        pc.fill();
        expect_pc("after F10");
        p.keys(typed_line());
        pc.write(typed_line());
        expect_pc("after the typed line");
    }
};

class PcScreen : public testing::TestWithParam<size_case> {};

TEST_P(PcScreen, TheMenuStaysWhereThePcKeepsItThroughTheFillAndALongLine) {
    const size_case &c = GetParam();
    run t(c);
    t.menu_drawn();
    t.fill_and_type();
    // Below the view, the status area.
    EXPECT_EQ(t.p.screen().row(c.view_rows + 1).rfind(c.end, 0), 0u) << t.p.screen().text();
}

TEST_P(PcScreen, EscLeavesTheLastViewAndTheShellGoesOnBelowIt) {
    const size_case &c = GetParam();
    run t(c);
    t.menu_drawn();
    t.fill_and_type();
    std::string view;
    for (int r = 1; r <= c.view_rows; r++)
        view += t.p.screen().row(r) + "\n";
    t.p.keys(keys::ESC);
    ASSERT_TRUE(t.p.wait_exit(wait_ms));
    t.p.pump(50);
    std::string after;
    for (int r = 1; r <= c.view_rows; r++)
        after += t.p.screen().row(r) + "\n";
    EXPECT_EQ(after, view);
    // The status area is gone, and the cursor waits on the row after the typed line.
    int last = t.pc.y - t.pc.top + 1;
    for (int r = last + 1; r <= c.size.rows; r++)
        EXPECT_EQ(t.p.screen().row(r), "") << "row " << r << ":\n" << t.p.screen().text();
    EXPECT_EQ(t.p.screen().cursor().row, last + 1);
    EXPECT_EQ(t.p.screen().cursor().col, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, PcScreen,
    testing::Values(
        size_case{"TwoPortsIn80x34", ports::two_lines, {34, 80}, 25, "COM1 ("},
        size_case{"TwoPortsIn80x25", ports::two_lines, {25, 80}, 23, "COM1 ("},
        size_case{
            "VirtualDisplayIn80x34", ports::virtual_display, {34, 80}, 25, "COM1: not connected"},
        size_case{
            "VirtualDisplayIn80x25", ports::virtual_display, {25, 80}, 19, "COM1: not connected"}),
    [](const testing::TestParamInfo<size_case> &i) { return std::string(i.param.name); });

const size_case virtual_80x25{"", ports::virtual_display, {25, 80}, 19, ""};
const size_case virtual_80x34{"", ports::virtual_display, {34, 80}, 25, ""};

// 19 rows for the 25: the view follows the cursor below the menu, and the next screen and the
// menu after it start at the top again.
TEST(PcScreenView, FollowsTheCursorAndIsBackAtTheTopAtTheNextMenuDraw) {
    run t(virtual_80x25);
    t.menu_drawn();
    t.fill_and_type();
    ASSERT_EQ(t.pc.top, 3); // the cursor is on the 21st row
    t.p.keys(keys::F3);
    ASSERT_TRUE(t.p.wait_text("CODE(0-9/A/ESC):", wait_ms)) << t.p.screen().text();
    t.p.keys(keys::ESC);
    t.menu_drawn();
    EXPECT_EQ(t.p.screen().row(20).rfind("COM1: not connected", 0), 0u) << t.p.screen().text();
}

// Text scrolls the PC's screen only once it passes the 25th row; a terminal with room for all
// of it shows every row, and one without shows the rows ending at the cursor's.
TEST(PcScreenView, TextScrollsOnlyPastTheLastRow) {
    for (const size_case &c : {virtual_80x34, virtual_80x25}) {
        SCOPED_TRACE(c.size.rows);
        run t(c);
        t.menu_drawn();
        // From the 19th row to the start of the 25th.
        std::string lines(6 * 80, 'x');
        t.p.keys(lines);
        t.pc.write(lines);
        t.expect_pc("six rows typed");
        ASSERT_EQ(t.pc.y, 25);
        t.p.keys(std::string(80, 'y'));
        t.pc.write(std::string(80, 'y'));
        t.expect_pc("past the last row");
    }
}

// A resize works the view out afresh: all 25 rows where they fit, the rows ending at the
// cursor's where they do not.
TEST(PcScreenView, AResizeShowsTheRowsThatFitAroundTheCursor) {
    run t(virtual_80x25);
    t.menu_drawn();
    t.fill_and_type();
    t.p.resize({34, 80});
    t.pc.view_rows = 25;
    t.pc.top = 1;
    t.expect_pc("grown to 80x34");
    t.p.resize({25, 80});
    t.pc.view_rows = 19;
    t.pc.follow();
    t.expect_pc("back to 80x25");
}

} // namespace
