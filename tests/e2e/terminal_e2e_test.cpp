// dspdemo in the terminals users have: windows of any size and their resizes, and the screen it
// leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

using harness::line;
using harness::program;
using harness::term_size;

namespace {

const std::string stars = "*************** DSP FUNCTION DEMO *******************";
const std::string quit = "ESC   QUIT";

// dspdemo with the virtual display on COM2 and COM1 on a line the test holds, in a UTF-8
// terminal of the given size.
struct demo {
    line com1;
    program p;
    explicit demo(term_size size = {}, std::vector<std::string> env = {})
        : p(start(size, env, com1)) {}
    static program start(term_size size, std::vector<std::string> env, const line &com1) {
        env.push_back("DSPDEMO_COM1=" + com1.path());
        env.push_back("LC_ALL=C.UTF-8");
        return program::start({DSPDEMO_BIN}, env, size);
    }
    // The menu as drawn at start, and the start-up frame in the virtual display's view.
    void menu_drawn() {
        ASSERT_TRUE(p.wait_text(quit)) << p.screen().text();
        ASSERT_EQ(p.screen().row(2), stars);
        if (p.screen().rows() >= 25) {
            ASSERT_TRUE(p.wait_text("L start-up")) << p.screen().text();
        }
    }
    std::string notice(term_size s) {
        return "dspdemo needs a window of 80x20; this one is " + std::to_string(s.cols) + "x" +
               std::to_string(s.rows) + ".";
    }
};

} // namespace

TEST(Window, ShrunkToANoticeAndGrownBackShowsTheWholeMenuAgain) {
    demo d;
    d.menu_drawn();
    std::string before = d.p.screen().text();
    d.p.resize({5, 20});
    ASSERT_TRUE(d.p.wait_text("dspdemo needs a\nwindow of 80x20;\nthis one is 20x5."))
        << d.p.screen().text();
    d.p.resize({25, 80});
    ASSERT_TRUE(d.p.wait_text(stars)) << d.p.screen().text();
    d.p.pump(100);
    EXPECT_EQ(d.p.screen().text(), before);
}

TEST(Window, TheProgramGoesOnUnderTheNoticeAndShowsItsWorkOnceLargeEnough) {
    demo d;
    d.menu_drawn();
    d.p.resize({30, 60});
    ASSERT_TRUE(d.p.wait_text(d.notice({30, 60}))) << d.p.screen().text();
    // Typed text and the fill still reach the display while only the notice shows.
    d.p.keys("AB" + keys::F10);
    ASSERT_TRUE(d.p.wait_text(d.notice({30, 60})));
    d.p.pump(200);
    EXPECT_FALSE(d.p.screen().shows("AB"));
    d.p.resize({25, 80});
    std::string blocks;
    for (int i = 0; i < 40; i++)
        blocks += "\u2593";
    ASSERT_TRUE(d.p.wait_text("AB\n" + blocks)) << d.p.screen().text();
    EXPECT_TRUE(d.p.screen().shows(stars)); // one row up: the fill scrolled the window
    // The virtual display took them too.
    EXPECT_TRUE(d.p.wait_text("cursor 3 ")) << d.p.screen().text();
}

TEST(Window, ANumberScreenKeepsItsPromptThroughAResizeAndTakesTheDigits) {
    demo d;
    d.menu_drawn();
    d.p.keys(keys::F5);
    ASSERT_TRUE(d.p.wait_text("position(1-40/ESC):")) << d.p.screen().text();
    std::string f5 = d.p.screen().text();
    d.p.resize({5, 20});
    ASSERT_TRUE(d.p.wait_text("this one is 20x5."));
    d.p.resize({25, 80});
    ASSERT_TRUE(d.p.wait_text("position(1-40/ESC):"));
    d.p.pump(100);
    EXPECT_EQ(d.p.screen().text(), f5);
    d.p.keys("1");
    ASSERT_TRUE(d.p.wait_text("1"));
    d.p.keys("2");
    // The frame for position 12 reached the virtual display on COM2.
    ASSERT_TRUE(d.p.wait_text(stars)) << d.p.screen().text();
    EXPECT_TRUE(d.p.wait_text("04 01 50 3C 17")) << d.p.screen().text();
}

// The status area at each height: the port in use (COM2, the virtual display) keeps its line
// first, the other port's line comes next, and the view gets what is left.
struct fold_case {
    const char *name;
    int rows;
    std::vector<std::string> starts; // what rows 20, 21, ... begin with; "" for a blank row
};

void PrintTo(const fold_case &c, std::ostream *os) {
    *os << c.name;
}

class StatusFolds : public testing::TestWithParam<fold_case> {};

TEST_P(StatusFolds, PortInUseFirstThenTheOtherThenTheView) {
    const fold_case &c = GetParam();
    demo d({c.rows, 80});
    d.menu_drawn();
    std::string com1 = "COM1 (" + d.com1.path() + ")";
    auto matches = [&] {
        for (size_t i = 0; i < c.starts.size(); i++) {
            std::string want = c.starts[i] == "COM1" ? com1 : c.starts[i];
            std::string row = d.p.screen().row(20 + (int)i);
            if (row.compare(0, want.size(), want) != 0 || (want.empty() && !row.empty()))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(d.p.pump(3000, matches)) << d.p.screen().text();
    EXPECT_EQ(d.p.screen().row(17), quit);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StatusFolds,
    testing::Values(fold_case{"AllAt25", 25, {"COM1", "┌─ COM2", "│", "│", "│", "└"}},
                    fold_case{
                        "FramelessAt23", 23, {"COM1", "COM2 ▸ virtual display", " 1 ▐", "21 ▐"}},
                    fold_case{"TwoLineViewAt22", 22, {"COM1", " 1 ▐", "21 ▐"}},
                    fold_case{"OneLineViewAt21", 21, {"COM1", "COM2 ▐"}},
                    fold_case{"PortInUseAloneAt20", 20, {"COM2 ▐"}}),
    [](const testing::TestParamInfo<fold_case> &i) { return std::string(i.param.name); });

TEST(Window, TooShortForThePortInUseShowsTheNotice) {
    demo d({19, 80});
    ASSERT_TRUE(d.p.wait_text(d.notice({19, 80}))) << d.p.screen().text();
    EXPECT_FALSE(d.p.screen().shows(stars));
    d.p.keys(keys::ESC);
    ASSERT_TRUE(d.p.wait_exit());
    EXPECT_EQ(d.p.status(), 0);
}

TEST(ScreenAfterEsc, KeepsTheMenuAndTypedTextAndTheShellGoesOnBelowThem) {
    demo d;
    d.menu_drawn();
    d.p.keys("hello");
    ASSERT_TRUE(d.p.wait_text("\nhello\n"));
    int row = d.p.screen().cursor().row;
    d.p.keys(keys::ESC);
    ASSERT_TRUE(d.p.wait_exit());
    d.p.pump(50);
    // The status area is gone; the cursor waits at the start of the next line.
    EXPECT_EQ(d.p.screen().cursor().row, row + 1);
    EXPECT_EQ(d.p.screen().cursor().col, 1);
    for (int r = row + 1; r <= 25; r++)
        EXPECT_EQ(d.p.screen().row(r), "") << r;
    // A shell prints its prompt and a line of output: nothing of the menu moves.
    d.p.screen().feed("$ ls\r\nfile\r\n$ ");
    EXPECT_EQ(d.p.screen().row(2), stars);
    EXPECT_EQ(d.p.screen().row(row), "hello");
    EXPECT_EQ(d.p.screen().row(row + 1), "$ ls");
}

// Terminal reports and control strings arriving among the keys, unasked or for another program
// in the same terminal: on the F5 screen, between the two digits of a position.
struct report_case {
    const char *name;
    std::string bytes;
};

void PrintTo(const report_case &c, std::ostream *os) {
    *os << c.name;
}

class Reports : public testing::TestWithParam<report_case> {};

TEST_P(Reports, AreNeverKeys) {
    line com2;
    auto p = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + com2.path(), "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size()));
    ASSERT_TRUE(p.wait_text(quit));
    p.keys(keys::F5);
    ASSERT_TRUE(p.wait_text("position(1-40/ESC):"));
    p.keys("1" + GetParam().bytes);
    p.pump(100);
    p.keys("2");
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 5)) << p.screen().text();
    p.keys("x");
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 6)) << p.screen().text();
    p.pump(100);
    EXPECT_EQ(com2.bytes(frames::start.size()), frames::cursor(12) + "x");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Reports,
    testing::Values(
        report_case{"OscColourEndedByBel", "\x1b]11;rgb:0000/0000/0000\a"},
        report_case{"OscEndedBySt", "\x1b]10;rgb:ff/ff/ff\x1b\\"},
        report_case{"Dcs", "\x1bP1$r0;1m\x1b\\"}, report_case{"Apc", "\x1b_Gi=31;OK\x1b\\"},
        report_case{"Pm", "\x1b^private\x1b\\"}, report_case{"Sos", "\x1bXstring\x1b\\"},
        report_case{"LongOsc", "\x1b]52;c;" + std::string(3000, 'Q') + "\a"},
        report_case{"CursorPosition", "\x1b[24;80R"},
        report_case{"DeviceAttributes", "\x1b[?64;1;2;6;22c\x1b[>41;388;0c"},
        report_case{"ModeReport", "\x1b[?2004;2$y"}, report_case{"FocusInAndOut", "\x1b[I\x1b[O"},
        report_case{"SgrMouse", "\x1b[<0;10;5M\x1b[<0;10;5m"},
        report_case{"X10Mouse", "\x1b[M !!"}),
    [](const testing::TestParamInfo<report_case> &i) { return std::string(i.param.name); });

// At the menu every other key goes to the display: a clipboard's string of 5000 bytes is dropped
// to its end, none of it typed onto the display.
TEST(Reports, ALongStringAtTheMenuTypesNothing) {
    line com2;
    auto p = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + com2.path(), "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size()));
    ASSERT_TRUE(p.wait_text(quit));
    p.keys("\x1b]52;c;" + std::string(5000, 'Q') + "\a" + "x");
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 1)) << p.screen().text();
    p.pump(200);
    EXPECT_EQ(com2.bytes(frames::start.size()), "x");
}

// A report over a slow remote link arrives in pieces, further apart than the key wait: its rest
// is dropped as well, never typed onto the display. A pause longer than half a second gives the
// rest up, and the bytes after it are keys again.
struct cut_report_case {
    const char *name;
    std::string head, tail;
    int pause_ms;
};

void PrintTo(const cut_report_case &c, std::ostream *os) {
    *os << c.name;
}

class CutReports : public testing::TestWithParam<cut_report_case> {};

TEST_P(CutReports, HaveTheirRestDroppedAfterASlowLinksPause) {
    const cut_report_case &c = GetParam();
    line com2;
    auto p = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + com2.path(), "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size()));
    ASSERT_TRUE(p.wait_text(quit));
    p.keys("a" + c.head);
    p.pump(c.pause_ms);
    p.keys(c.tail);
    p.pump(100);
    p.keys("z");
    ASSERT_TRUE(p.pump(3000, [&] {
        return com2.bytes(frames::start.size()).find('z') != std::string::npos;
    })) << p.screen().text();
    p.pump(100);
    EXPECT_EQ(com2.bytes(frames::start.size()), "az");
}

TEST(CutReports, AfterALongerPauseBytesAreKeysAgain) {
    line com2;
    auto p = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + com2.path(), "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size()));
    ASSERT_TRUE(p.wait_text(quit));
    p.keys("\x1b]11;rgb:00");
    p.pump(900);
    p.keys("xy");
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 2)) << p.screen().text();
    p.pump(100);
    EXPECT_EQ(com2.bytes(frames::start.size()), "xy");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, CutReports,
    testing::Values(cut_report_case{"ColourCutInItsBody", "\x1b]11;rgb:0000/", "0000/0000\a", 150},
                    cut_report_case{"ColourCutBeforeItsTerminator",
                                    "\x1b]11;rgb:0000/0000/0000\x1b", "\\", 300},
                    cut_report_case{"DcsCutInItsBody", "\x1bP1$r0;", "1m\x1b\\", 300},
                    cut_report_case{"CursorPositionCutAfterItsRow", "\x1b[24;", "80R", 150},
                    cut_report_case{"CursorPositionCutInItsRow", "\x1b[2", "4;80R", 300}),
    [](const testing::TestParamInfo<cut_report_case> &i) { return std::string(i.param.name); });

// The glyphs in the charset of the locale. The locale is set here for each run, so that the
// tests do not depend on the one the machine has.
struct locale_case {
    const char *name;
    std::vector<std::string> env;
    std::string fill;       // how the F10 fill shows, 40 times
    bool ascii;             // every byte of the output is ASCII
    bool hint;              // the status area says how to get the glyphs
    std::string byte_shown; // a byte the output has: the charset's own glyph ("" for none)
    std::string fill_named; // how the virtual display's traffic names the fill ("" unchecked)
};

void PrintTo(const locale_case &c, std::ostream *os) {
    *os << c.name;
}

class Locales : public testing::TestWithParam<locale_case> {};

const char hint[] = "Glyphs shown as ASCII in the C locale; for the PC glyphs use LC_ALL=C.UTF-8";

TEST_P(Locales, GlyphsFollowTheCharsetAndNeverBecomeControlBytes) {
    const locale_case &c = GetParam();
    std::vector<std::string> env = c.env;
    harness::scratch_dir dir;
    if (c.byte_shown.size()) {
        // An 8-bit locale of its own, in case the machine has none.
        std::string cmd =
            "localedef -i en_US -f ISO-8859-1 " + (dir / "en_US.ISO-8859-1") + " >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0)
            GTEST_SKIP() << "localedef cannot make an ISO-8859-1 locale here";
        env.push_back("LOCPATH=" + dir.path().string());
    }
    env.push_back("TERM=screen");
    auto p = program::start({DSPDEMO_BIN}, env);
    ASSERT_TRUE(p.wait_text(quit)) << p.screen().text();
    p.pump(200);
    EXPECT_EQ(p.screen().shows(hint), c.hint) << p.screen().text();
    p.keys("AB" + keys::F10);
    std::string fill;
    for (int i = 0; i < 40; i++)
        fill += c.fill;
    ASSERT_TRUE(p.pump(3000, [&] {
        return p.out().find("AB") != std::string::npos && p.out().find(fill) != std::string::npos;
    })) << p.out();
    p.pump(200);
    EXPECT_FALSE(p.screen().shows(hint)) << "the hint stays after a key";
    if (c.fill_named.size()) {
        EXPECT_TRUE(p.screen().shows(c.fill_named)) << p.screen().text();
    }
    for (unsigned char b : p.out()) {
        if (c.ascii) {
            ASSERT_LT(b, 0x80);
        }
        // C1 controls, which an 8-bit terminal acts on; UTF-8 has them only inside characters.
        if (c.byte_shown.size()) {
            ASSERT_FALSE(b >= 0x80 && b < 0xA0) << (int)b;
        }
    }
    if (c.byte_shown.size()) {
        EXPECT_NE(p.out().find(c.byte_shown), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Locales,
    testing::Values(
        locale_case{"Utf8", {"LC_ALL=C.UTF-8"}, "\u2593", false, false, "", "B2 \u00d7 40  fill"},
        locale_case{"PlainC", {"LC_ALL=C"}, "#", true, true, "", "B2 x 40  fill"},
        locale_case{
            "NothingSet", {"LC_ALL=", "LC_CTYPE=", "LANG="}, "#", true, true, "", "B2 x 40  fill"},
        // The view's separator, U+00B7, is Latin-1's own 0xB7; the shaded block is not in it.
        locale_case{"Latin1", {"LC_ALL=en_US.ISO-8859-1"}, "#", false, false, "\xb7", ""}),
    [](const testing::TestParamInfo<locale_case> &i) { return std::string(i.param.name); });

// A dumb terminal takes no sequences: the screen comes as plain text, and F10 and ESC still act
// on the display.
TEST(DumbTerminal, GetsTheScreenAsPlainTextWithoutASequence) {
    line com2;
    program p =
        program::start({DSPDEMO_BIN, "--com2", com2.path()}, {"TERM=dumb", "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.pump(3000, [&] { return p.out().find(quit) != std::string::npos; })) << p.out();
    p.keys(keys::F10);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 40));
    // A prompt is seen before its answer is typed, and the digits go on after it.
    p.keys(keys::F5);
    ASSERT_TRUE(p.pump(3000, [&] {
        return p.out().find("position(1-40/ESC):") != std::string::npos;
    })) << p.out();
    p.keys("12");
    ASSERT_TRUE(p.wait_line(com2, frames::start.size() + 45));
    ASSERT_TRUE(p.pump(
        3000, [&] { return p.out().find(quit, p.out().find("position(")) != std::string::npos; }));
    EXPECT_NE(p.out().find("position(1-40/ESC):12\r\n"), std::string::npos) << p.out();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(p.out().find('\x1b'), std::string::npos) << p.out();
    // Raw mode: each line ends with its carriage return.
    EXPECT_NE(p.out().find("\r\n" + stars + "\r\n"), std::string::npos) << p.out();
}

// COM1's status line names where its "none" came from, and says so when nothing named one.
TEST(StatusLine, NamesWhereANotConnectedPortCameFrom) {
    struct {
        std::vector<std::string> args, env;
        const char *says;
    } cases[] = {
        {{}, {}, "COM1: not connected (DSPDEMO_COM1 not set)"},
        {{}, {"DSPDEMO_COM1=none"}, "COM1: not connected (DSPDEMO_COM1=none)"},
        {{"--com1", "none"}, {}, "COM1: not connected (--com1 none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv = {DSPDEMO_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env = c.env;
        env.push_back("LC_ALL=C.UTF-8");
        program p = program::start(argv, env, {25, 100});
        EXPECT_TRUE(p.wait_text(c.says)) << p.screen().text();
        p.keys(keys::ESC);
        EXPECT_TRUE(p.wait_exit());
    }
}
