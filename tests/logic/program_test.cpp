// The console and the link on the scripted machine: what the operator sees and what goes on the
// line, byte by byte with its gaps.
#include <gtest/gtest.h>

#include "console/console.h"
#include "link/link.h"
#include "tests/logic/fresh_run.h"
#include "tests/scripted_pc.h"

using bytes = std::vector<uint8_t>;

namespace {

// The parameter of the L frame is the byte 0x01, not the digit '1'.
const bytes startup = {0x04, 0x01, 'L', 0x01, 0x17};

// Runs the whole program on the given keys and returns what it sent after the start-up frame,
// having checked that this frame came first. Several lists hold no closing ESC, and main_run has
// to return for those as well. The scripted line and screen keep the state of this run, so a test
// can look at both afterwards.
bytes run(const std::vector<uint16_t> &keys) {
    fresh();
    script::keys(keys);
    main_run();
    bytes all = script::line_bytes();
    EXPECT_GE(all.size(), startup.size());
    EXPECT_TRUE(std::equal(startup.begin(), startup.end(), all.begin()));
    return bytes(all.begin() + (long)startup.size(), all.end());
}

// Gaps in ms between successive line bytes from index first on.
std::vector<double> gaps_ms(size_t first) {
    // Reads the line of the latest run. Five bytes give four gaps, and a first of startup.size()
    // leaves out the pause between the start-up frame and the byte after it. Whole milliseconds
    // divide exactly, so the tests can compare the doubles for equality.
    std::vector<double> g;
    auto &l = script::line();
    for (size_t i = first + 1; i < l.size(); i++)
        g.push_back((double)(l[i].t_us - l[i - 1].t_us) / 1000.0);
    return g;
}

} // namespace

TEST(StartUp, DrawsTheMenuThenInitialisesTwiceThenSendsTheStartFrame) {
    fresh();
    script::keys({0x011B});
    main_run();
    EXPECT_EQ(script::line_bytes(), startup);
    // Port 1 is COM2 and 0xE3 is 9600 N 8 1, the settings the menu shows below. Both
    // initialisations must be done by the time the first byte leaves, or the frame would go out on
    // a port not yet set.
    ASSERT_EQ(script::inits().size(), 2u);
    for (auto &i : script::inits()) {
        EXPECT_EQ(i.port, 1);
        EXPECT_EQ(i.init, 0xE3);
        EXPECT_LE(i.t_us, script::line()[0].t_us);
    }
    EXPECT_EQ(gaps_ms(0), (std::vector<double>{10, 10, 10, 10}));
    // Element y - 1 is screen row y, so the empty first string is the blank row above the title.
    const char *menu[] = {
        "",
        "*************** DSP FUNCTION DEMO *******************",
        "                QVT427-R3",
        "F1.   PC RS232 Communication set:COM2 9600  N 8 1",
        "F2.   DSP  RS232 Communication set :  9600  N 8 1",
        "F3.   DSP  International character set: 0",
        "F4.   DSP  Save demo view data",
        "-----------------------------------------------------",
        "F5.   DSP  cursor position set(1-40)",
        "F6.   DSP  clear display range",
        "F7.   DSP  DEMO on set",
        "F8.   DSP & DRIVER ON/OFF SETTING",
        "",
        "F9.   DSP  TX view data to PC (EOT SOH 'T' ETB)",
        "",
        "-----------------------------------------------------",
        "ESC   QUIT",
        "",
        "",
    };
    for (int y = 1; y <= 19; y++)
        EXPECT_EQ(script::row(y), menu[y - 1]) << "row " << y;
    // The cursor rests on the row below the menu, where typed characters are echoed: Fill finds
    // its 'a' on row 19.
    EXPECT_EQ(script::screen().y, 19);
    EXPECT_EQ(script::screen().x, 1);
}

// One run: the keys pressed and the exact bytes expected. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct key_path {
    const char *name;
    std::vector<uint16_t> keys;
    bytes line; // after the start-up frame
};

class KeyPaths : public testing::TestWithParam<key_path> {};

TEST_P(KeyPaths, PutExactlyTheseBytesOnTheLine) {
    EXPECT_EQ(run(GetParam().keys), GetParam().line);
}

// The high byte is the scan code, the low byte the ASCII character. kp1 carries the same '1' as d1
// under another scan code, and shift1 the same scan code with '!', so a screen has to compare the
// whole word to tell them from d1.
constexpr uint16_t d0 = 0x0B30, d1 = 0x0231, d2 = 0x0332, d3 = 0x0433, d4 = 0x0534, d5 = 0x0635,
                   d7 = 0x0837, d8 = 0x0938, d9 = 0x0A39, enter = 0x1C0D, esc = 0x011B,
                   left = 0x4B00, kp1 = 0x4F31, shift1 = 0x0221;

// Positions go out as 0x30 + n: 1 and 2 make 12, sent as 0x3C. In f6_backwards_range the digits 4
// and 0 complete the start at 40 (0x58) without Enter, then 1 and Enter give the end, 0x31; the
// order is sent as typed. Where a wrong key precedes a right one, as in f8_printer_off, accepting
// the first would show, because the second would then reach the menu and be sent as an ordinary
// character. An empty list means nothing follows the start-up frame.
INSTANTIATE_TEST_SUITE_P(
    Menu, KeyPaths,
    testing::Values(
        key_path{"typing", {0x1E41, 0x3042}, {'A', 'B'}},
        key_path{"enter_and_cursor_key", {enter, left, 0x4700}, {0x0D, 0x00, 0x00}},
        key_path{"ctrl_c_passes_through", {0x2E03}, {0x03}},
        key_path{"f5_two_digits", {0x3F00, d1, d2}, {4, 1, 'P', 0x3C, 0x17}},
        key_path{"f5_one_digit_enter", {0x3F00, d7, enter}, {4, 1, 'P', 0x37, 0x17}},
        key_path{"f5_out_of_range_asks_again", {0x3F00, d4, d1, esc}, {}},
        key_path{"f5_zero_zero_and_lone_enter", {0x3F00, d0, d0, enter, esc}, {}},
        key_path{"f5_leading_zero", {0x3F00, d0, d9}, {4, 1, 'P', 0x39, 0x17}},
        key_path{"f5_left_starts_again", {0x3F00, d3, left, d2, enter}, {4, 1, 'P', 0x32, 0x17}},
        key_path{"f5_ignores_keypad_and_shifted_digits",
                 {0x3F00, kp1, shift1, 0x1E61, d5, enter},
                 {4, 1, 'P', 0x35, 0x17}},
        key_path{"f6_escape_at_end", {0x4000, d5, enter, esc}, {}},
        key_path{"f6_backwards_range", {0x4000, d4, d0, d1, enter}, {4, 1, 'C', 0x58, 0x31, 0x17}},
        key_path{"f6_end_asked_again_keeps_start",
                 {0x4000, d2, enter, d4, d1, d3, enter},
                 {4, 1, 'C', 0x32, 0x33, 0x17}},
        key_path{"f7_out_of_range", {0x4100, d8, enter, esc}, {}},
        key_path{
            "f7_layer_and_mode", {0x4100, d3, enter, d2, enter}, {4, 1, 'D', 0x33, 0x32, 0x17}},
        key_path{"f3_set_a", {0x3D00, 0x1E61}, {4, 1, 'I', 0x3A, 0x17}},
        key_path{"f3_digit_ignores_keypad", {0x3D00, kp1, d7}, {4, 1, 'I', '7', 0x17}},
        key_path{"f3_escape", {0x3D00, esc}, {}},
        key_path{"f4_escape_after_cursor_home", {0x3E00, esc}, {4, 1, 'P', '1', 0x17}},
        key_path{"f4_ignores_four", {0x3E00, d4, d2}, {4, 1, 'P', '1', 0x17, 4, 1, 'S', '2', 0x17}},
        key_path{"f8_printer_on", {0x4200, d2}, {0x1B, 'G'}},
        key_path{"f8_printer_off", {0x4200, kp1, d1}, {0x1B, 'S'}},
        key_path{"f8_escape", {0x4200, esc}, {}},
        key_path{"f1_sends_nothing", {0x3B00, d1, d3}, {}},
        key_path{"f2_every_key_is_a_request",
                 {0x3C00, 0x2D78, d1},
                 {4, 1, 'B', 'x', 'N', 0x17, 4, 1, 'B', '1', 'N', 0x17}},
        key_path{"f2_escape", {0x3C00, esc}, {4, 1, 'B', 0x1B, 'N', 0x17}},
        key_path{"f9_request_after_set_a",
                 {0x3D00, 0x1E41, 0x4300},
                 {4, 1, 'I', 0x3A, 0x17, 4, 1, 'T', 0x3A, 0x17}}),
    [](const testing::TestParamInfo<key_path> &i) { return std::string(i.param.name); });

TEST(Frames, WaitTenMillisecondsBetweenBytesAndAHundredBeforeTheEtbOfASecondParameter) {
    // Start 40 and end 1 make a six-byte frame, so five gaps, and the last one is the long wait
    // before the ETB. The F5 frame below has one parameter and keeps 10 ms throughout.
    run({0x4000, d4, d0, d1, enter});
    EXPECT_EQ(gaps_ms(startup.size()), (std::vector<double>{10, 10, 10, 10, 100}));
    run({0x3F00, d1, d2});
    EXPECT_EQ(gaps_ms(startup.size()), (std::vector<double>{10, 10, 10, 10}));
}

TEST(Fill, SendsFortyBlocksBackToBackAndEchoesThemOnANewLine) {
    bytes line = run({0x1E61, 0x4400});
    // One typed 'a' plus the forty blocks that F10 sends.
    ASSERT_EQ(line.size(), 41u);
    EXPECT_EQ(line[0], 'a');
    for (size_t i = 1; i < line.size(); i++)
        EXPECT_EQ(line[i], 0xB2);
    EXPECT_EQ(script::row(19), "a");
    EXPECT_EQ(script::row(20), std::string(40, '\xB2'));
    EXPECT_EQ(script::clears(), 1); // neither typing nor the fill redraws the menu
    auto &l = script::line();
    // Index startup.size() is the 'a', so the next one is the first block. If it carries the same
    // time as the last block, no wait lies between them.
    EXPECT_EQ(l.back().t_us, l[startup.size() + 1].t_us); // no waits between fill bytes
}

// One run of a port screen. The two strings are menu rows 4 and 5 as drawn afterwards; init and
// port describe the last initialisation of the run, so a screen that changed the labels but not
// the port would fail.
struct label_case {
    const char *name;
    std::vector<uint16_t> keys;
    const char *f1_line;
    const char *f2_line;
    uint8_t init;
    int port;
};

class Labels : public testing::TestWithParam<label_case> {};

// Ties the labels to the hardware setting: both must follow from the same choice. The bytes
// returned by run() are not needed here, since KeyPaths checks them.
TEST_P(Labels, MenuShowsThePortAndRateAndTheNextInitialisationUsesThem) {
    auto &c = GetParam();
    auto keys = c.keys;
    run(keys);
    // The last menu drawn is the one after the screen.
    EXPECT_EQ(script::row(4), c.f1_line);
    EXPECT_EQ(script::row(5), c.f2_line);
    // The start-up initialisations come first in the list, so the last entry is the one made with
    // the new setting.
    EXPECT_EQ(script::inits().back().init, c.init);
    EXPECT_EQ(script::inits().back().port, c.port);
}

// The upper three bits of init select the rate and the rest stays 0x03 for N 8 1: 0xE3 is 9600,
// 0xA3 2400, 0x83 1200, 0x63 600, 0x23 150. Shorter rates are padded on the left, so 150 takes the
// width of 9600. Choosing COM2 and then pressing ESC keeps the port choice and the old rate.
INSTANTIATE_TEST_SUITE_P(
    PortScreens, Labels,
    testing::Values(label_case{"F1Com1At2400",
                               {0x3B00, d1, d3},
                               "F1.   PC RS232 Communication set:COM1 2400  N 8 1",
                               "F2.   DSP  RS232 Communication set :  2400  N 8 1",
                               0xA3,
                               0},
                    label_case{"F1Com2ThenEscKeepsTheRate",
                               {0x3B00, d2, esc},
                               "F1.   PC RS232 Communication set:COM2 9600  N 8 1",
                               "F2.   DSP  RS232 Communication set :  9600  N 8 1",
                               0xE3,
                               1},
                    label_case{"F1Com2At150",
                               {0x3B00, d2, d7},
                               "F1.   PC RS232 Communication set:COM2  150  N 8 1",
                               "F2.   DSP  RS232 Communication set :   150  N 8 1",
                               0x23,
                               1},
                    label_case{"F2At1200",
                               {0x3C00, d4},
                               "F1.   PC RS232 Communication set:COM2 1200  N 8 1",
                               "F2.   DSP  RS232 Communication set :  1200  N 8 1",
                               0x83,
                               1},
                    label_case{"F2SkipsOtherKeysThenTakes600",
                               {0x3C00, 0x2D78, d5},
                               "F1.   PC RS232 Communication set:COM2  600  N 8 1",
                               "F2.   DSP  RS232 Communication set :   600  N 8 1",
                               0x63,
                               1}),
    [](const testing::TestParamInfo<label_case> &i) { return i.param.name; });

TEST(Labels, UnknownCodesWriteNoLabel) {
    fresh();
    // Sets the codes directly, as no screen is used here. Neither this rate code nor parity 16 has
    // a label, so the row ends after COM2.
    f1_ref = 0x00;
    f1_refp = 16;
    main_show();
    EXPECT_EQ(script::row(4), "F1.   PC RS232 Communication set:COM2");
    // The rate and the parity are held apart: 0xC0 reads 4800 and 8 reads O. Below, only the
    // parity changes, to 24, and row 5 shows E beside the same rate, so both menu lines draw on
    // the same two values.
    f1_ref = 0xC0;
    f1_refp = 8;
    main_show();
    EXPECT_EQ(script::row(4), "F1.   PC RS232 Communication set:COM2 4800  O 8 1");
    f1_refp = 24;
    main_show();
    EXPECT_EQ(script::row(5), "F2.   DSP  RS232 Communication set :  4800  E 8 1");
}

TEST(BaudScreen, RequestGoesOutAtTheOldRateAndThePcFollowsAfterTheWait) {
    run({0x3C00, d4});
    auto &l = script::line();
    auto &inits = script::inits();
    // Two initialisations belong to the start-up and the third to F2. Without exactly three,
    // inits[2] would be missing or would not be the one under test.
    ASSERT_EQ(inits.size(), 3u);
    EXPECT_EQ(inits[2].init, 0x83);
    // The display must receive the whole request at the rate it still uses. Changing the PC's port
    // before the last byte is out would garble the frame, hence the wait of about 100 ms and the
    // check on each byte's time.
    EXPECT_GE(inits[2].t_us - l.back().t_us, 99000);
    for (auto &b : l)
        EXPECT_LT(b.t_us, inits[2].t_us);
}

TEST(ChoiceScreens, SetAShowsOnTheScreenAndTheMenu) {
    // The key is a lower-case a, but menu and prompt show the capital. On the line the set is ':'
    // (0x3A), the character after '9'.
    run({0x3D00, 0x1E61, esc});
    EXPECT_EQ(f, 'A');
    EXPECT_EQ(f3_ref, ':');
    EXPECT_EQ(script::row(6), "F3.   DSP  International character set: A");
    EXPECT_NE(script::text().find("CODE(0-9/A/ESC):A"), std::string::npos);
}

TEST(NumberScreens, OutOfRangeRedrawsTheWholeScreenButTheEndPromptOnlyRepeats) {
    // 4 and 1 make 41, one past the range, so the F5 screen is cleared and drawn again before ESC
    // leads back to the menu.
    run({0x3F00, d4, d1, esc});
    // menu, F5 screen, F5 again, menu
    EXPECT_EQ(script::clears(), 4);
    run({0x4000, d1, enter, d0, enter, esc});
    // Menu, F6 screen, menu. The refused end position 0 causes no clear: the prompt is repeated on
    // the next line and the start typed before it remains visible.
    EXPECT_EQ(script::clears(), 3);
    EXPECT_NE(script::text().find("START position(1-40/ESC):1\nEND position(1-40/ESC):0\nEND "
                                  "position(1-40/ESC):"),
              std::string::npos);
}
