// The virtual display model and its status view.
#include "vdisplay/vdisplay.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "harness/frames.h"

namespace {

// Drives a display model held in one vdisplay struct: bytes go in through vd_from_pc, answers come
// out of vd_to_pc, and vd_view draws the state as text lines. Both transfer calls carry the PC's
// line setting as an init byte, and where it differs from the display's own format the bytes are
// lost and counted. vd_power_on has to run first, as it sets the state the other calls work on.
// Positions and layers count from 1 on the wire, sent as 0x30 plus the number, and from 0 in the
// arrays.
const int F9600 = 0xE3; // 9600 8N1, where the display powers on
const int F1200 = 0x83; // 1200 8N1

using frames::frame;
const std::string ESC_G = "\x1bG", ESC_S = "\x1bS";

// The format is the PC's setting for these bytes. It defaults to the power-on format, so a test
// that has changed the display's rate must pass the new one or its bytes are lost.
void send(vdisplay *d, const std::string &bytes, int format = F9600) {
    for (char c : bytes)
        vd_from_pc(d, (uint8_t)c, format);
}

// Built with an explicit length, since a position may hold any byte and a NUL must not end the
// string.
std::string cells(const vdisplay &d) {
    return std::string((const char *)d.cell, VD_POSITIONS);
}

// The 40 positions with text at the start and blanks after it.
std::string padded(const std::string &text) {
    // The text may be at most 40 bytes: a longer one would wrap the unsigned subtraction and make
    // the string constructor throw.
    return text + std::string(VD_POSITIONS - text.size(), ' ');
}

// Empties the queue, so a second call gives "" until the display is asked again. With a format
// other than the display's, the waiting bytes are thrown away and the result is empty.
std::string answer(vdisplay *d, int format = F9600) {
    std::string s;
    for (int c; (c = vd_to_pc(d, format)) >= 0;)
        s += (char)c;
    return s;
}

std::string printer_line(const vdisplay &d) {
    return std::string((const char *)d.printer, (size_t)d.printer_len);
}

struct view {
    int used;
    std::vector<std::string> lines;
};

// Eight rows are enough for the largest max_lines used here, 7. Only the rows that vd_view says it
// used are copied out.
view draw(const vdisplay &d, int max_lines = 5, int pc_format = F9600, const char *label = "COM2") {
    char lines[8][VD_VIEW_BYTES];
    // A byte that vd_view skips inside a line then reads as 0x7F, which only_sgr_controls rejects,
    // instead of whatever was on the stack.
    memset(lines, 0x7F, sizeof lines);
    view v;
    v.used = vd_view(&d, label, pc_format, lines, max_lines);
    for (int i = 0; i < v.used; i++)
        v.lines.push_back(lines[i]);
    return v;
}

std::string joined(const view &v) {
    std::string s;
    for (auto &l : v.lines)
        s += l + "\n";
    return s;
}

// Columns on screen: SGR sequences take none, every other code point one.
int columns(const std::string &s) {
    int n = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\x1b') {
            // Stops on the closing 'm', which the outer loop's step then passes over.
            while (i < s.size() && s[i] != 'm')
                i++;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the three bytes
        // of '▓' make one column.
        n += ((unsigned char)s[i] & 0xC0) != 0x80;
    }
    return n;
}

// The view may hold no control byte except the ESC of an SGR sequence.
bool only_sgr_controls(const std::string &s) {
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == 0x1b) {
            size_t j = i + 1;
            if (j >= s.size() || s[j] != '[')
                return false;
            // Takes the digits and semicolons between the bracket and the 'm', so ESC [7m and ESC
            // [27m pass while a cursor movement does not.
            for (j++; j < s.size() && (isdigit((unsigned char)s[j]) || s[j] == ';'); j++) {
            }
            if (j >= s.size() || s[j] != 'm')
                return false;
            // Left on the 'm'; the loop's own step goes on to the byte after it.
            i = j;
        } else if (c < 0x20 || c == 0x7F) {
            // Bytes from 0x80 up are let through, as the frame and the glyphs are UTF-8.
            return false;
        }
    }
    return true;
}

// Returned by value, so each test has a display of its own and nothing carries over.
vdisplay powered() {
    vdisplay d;
    vd_power_on(&d);
    return d;
}

TEST(VdisplayPowerOn, StartsBlankAtPositionOneWithSetZeroAt9600) {
    vdisplay d = powered();
    EXPECT_EQ(cells(d), padded(""));
    EXPECT_EQ(d.cursor, 0);
    EXPECT_EQ(d.set, 0x30);
    EXPECT_FALSE(d.dec.printer);
    EXPECT_EQ(d.format, 0xE3);
    EXPECT_EQ(d.demo_layer, 0);
    EXPECT_EQ(d.mismatched, 0u);
    EXPECT_EQ(answer(&d), "");
    // Layers 1 to 3 are the ones a save can write and start blank; from index 3, layer 4, on they
    // hold sample texts.
    for (int l = 0; l < 3; l++)
        EXPECT_EQ(std::string((const char *)d.layer[l], VD_POSITIONS), padded("")) << l + 1;
    for (int l = 3; l < VD_LAYERS; l++)
        EXPECT_NE(std::string((const char *)d.layer[l], VD_POSITIONS), padded("")) << l + 1;
}

// What a sequence of bytes leaves on the positions and where it leaves the cursor.
struct text_case {
    const char *name;
    std::string input;
    std::string cells;
    int cursor; // 0-based
};

TEST(VdisplayText, WritesAtTheCursorMovesAndClears) {
    const std::string forty(40, 'a');
    // Positions in a frame count from 1 and the cursor from 0: P with 0x3C is position 12, index
    // 11, so "XY" leaves the cursor at 13. Forty characters bring the cursor round to 0, which is
    // why the clearing cases expect 0 there: clearing does not move it.
    const text_case cases[] = {
        {"text at the cursor", "AB", padded("AB"), 2},
        {"every byte is a character", std::string("\x00\x0d\x0a\x08\xb2", 5),
         padded(std::string("\x00\x0d\x0a\x08\xb2", 5)), 5},
        {"wraps after 40 to 1", forty + "bc", "bc" + forty.substr(2), 2},
        {"position then text", frame('P', 0x3C) + "XY", padded(std::string(11, ' ') + "XY"), 13},
        {"position 40 then text wraps", frame('P', 0x58) + "XY", padded("Y").substr(0, 39) + "X",
         1},
        {"position 1", "ABC" + frame('P', 0x31) + "x", padded("xBC"), 1},
        {"clear forwards keeps the cursor", forty + frame('C', 0x32, 0x34),
         "a   " + forty.substr(4), 0},
        {"clear backwards", forty + frame('C', 0x34, 0x32), "a   " + forty.substr(4), 0},
        {"clear one position", forty + frame('C', 0x58, 0x58), forty.substr(1) + " ", 0},
        {"clear all", forty + frame('C', 0x58, 0x31), padded(""), 0},
        {"start-up clears and homes", "ABC" + frame('P', 0x35) + frame('L', 0x01) + "z",
         padded("z"), 1},
        {"lone ESC is a character", "\x1bx", padded("\x1bx"), 2},
        {"ESC ESC G: the first ESC is a character", "\x1b\x1bG", padded("\x1b"), 1},
        {"EOT without SOH is a character",
         "\x04"
         "A",
         padded("\x04"
                "A"),
         2},
        {"EOT EOT SOH: the second EOT starts the frame", "\x04" + frame('P', 0x33), padded("\x04"),
         2},
        {"ESC then EOT SOH: ESC is a character, the frame counts", "\x1b" + frame('P', 0x34),
         padded("\x1b"), 3},
        {"switch to display while on is no character", ESC_S + "A", padded("A"), 1},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        vdisplay d = powered();
        send(&d, c.input);
        EXPECT_EQ(cells(d), c.cells);
        EXPECT_EQ(d.cursor, c.cursor);
    }
}

TEST(VdisplayText, OverlongTextKeepsTheLast40InRingOrder) {
    vdisplay d = powered();
    std::string in;
    // The letters repeat every 26 and the positions every 40, so a byte left over from the round
    // before differs from the one expected.
    for (int i = 0; i < 1003; i++)
        in += (char)('A' + i % 26);
    send(&d, in);
    EXPECT_EQ(d.cursor, 1003 % 40);
    // Byte i lands on position i % 40. The cursor ends at 3, so index 2 holds the newest byte,
    // number 1002, and index 3 the oldest one kept, number 963.
    for (int i = 1003 - 40; i < 1003; i++)
        EXPECT_EQ(d.cell[i % 40], (uint8_t)in[i]) << i;
}

// Frames that break off change nothing; the rest of such a frame up to its ETB is dropped, and
// what follows is understood again.
TEST(VdisplayFrames, BrokenOrUnknownFramesAreDroppedUpToTheirEtb) {
    struct drop_case {
        const char *name;
        std::string input;
    };
    const drop_case cases[] = {
        {"unknown letter", frame('Z', 0x31)},
        {"lower-case letter", frame('p', 0x31)},
        {"position 0", frame('P', 0x30)},
        {"position 41", frame('P', 0x59)},
        {"set beyond A", frame('I', 0x3B)},
        {"set below 0", frame('I', 0x2F)},
        {"save into layer 4", frame('S', 0x34)},
        {"save into layer 0", frame('S', 0x30)},
        {"demo layer 8", frame('D', 0x38, 0x31)},
        {"demo mode 0", frame('D', 0x31, 0x30)},
        {"clear to 41", frame('C', 0x31, 0x59)},
        {"clear without its second position", frame('C', 0x31)},
        {"baud without N", frame('B', '2', 'X')},
        {"baud without second parameter", frame('B', '2')},
        {"view data request with set beyond A", frame('T', 0x3B)},
        {"ETB where the letter belongs", std::string("\x04\x01\x17", 3)},
        {"ETB where the parameter belongs", std::string("\x04\x01P\x17", 4)},
        {"extra parameter", std::string("\x04\x01P\x35\x36\x17", 6)},
        {"overlong frame", std::string("\x04\x01P\x35") + "0123456789" + "\x17"},
        {"unknown letter with a long tail", "\x04\x01Zqwertyuiop\x17"},
        {"ESC G inside a frame", std::string("\x04\x01P\x1bG\x17")},
    };
    for (const drop_case &c : cases) {
        SCOPED_TRACE(c.name);
        vdisplay d = powered();
        // The text on both sides shows where the drop begins and ends: a leaked byte would stand
        // between B and C, and a drop that ran past the ETB would swallow the C.
        send(&d, "AB" + c.input + "C");
        EXPECT_EQ(cells(d), padded("ABC"));
        EXPECT_EQ(d.cursor, 3);
        EXPECT_EQ(d.set, 0x30);
        EXPECT_EQ(d.demo_layer, 0);
        // One case has ESC G inside a frame, where it must not switch the printer on.
        EXPECT_FALSE(d.dec.printer);
        EXPECT_EQ(d.format, 0xE3);
        EXPECT_EQ(answer(&d), "");
    }
}

TEST(VdisplayFrames, AnEotInsideAFrameDropsItAndStartsAfresh) {
    const std::string cases[] = {
        std::string("\x04\x01", 2) + frame('P', 0x35),
        std::string("\x04\x01P", 3) + frame('P', 0x35),
        std::string("\x04\x01"
                    "C\x31",
                    4) +
            frame('P', 0x35),
        std::string("\x04\x01Zjunk", 7) + frame('P', 0x35), // while dropping up to the ETB
    };
    for (const std::string &in : cases) {
        SCOPED_TRACE(in);
        vdisplay d = powered();
        send(&d, in + "x");
        // P with 0x35 is position 5, so the x after four blanks proves that the second frame was
        // carried out and that nothing of the first was shown.
        EXPECT_EQ(cells(d), padded("    x"));
    }
}

TEST(VdisplayFrames, ParametersAtTheEdgesOfTheirRangesAreTaken) {
    vdisplay d = powered();
    send(&d, frame('I', 0x3A));
    EXPECT_EQ(d.set, 0x3A);
    send(&d, frame('I', 0x30));
    EXPECT_EQ(d.set, 0x30);
    send(&d, frame('D', 0x37, 0x37));
    EXPECT_EQ(d.demo_layer, 7);
    EXPECT_EQ(d.demo_mode, 7);
    // 0x58 is 0x30 plus 40, the last position, index 39.
    send(&d, frame('S', 0x33) + frame('P', 0x58));
    EXPECT_EQ(d.cursor, 39);
    // The start-up frame takes any parameter here, 0x01 elsewhere and 0xFF now, and ends a running
    // demo besides homing the cursor.
    send(&d, frame('L', 0xFF));
    EXPECT_EQ(d.cursor, 0);
    EXPECT_EQ(d.demo_layer, 0);
}

TEST(VdisplayBaud, DigitsOneToSevenSetTheRateAndKeepTheFormat) {
    struct baud_case {
        char digit;
        uint8_t rate_bits; // bits 7-5 of the display's init byte afterwards
    };
    // For the digits 1 to 7 the rate bits are 8 minus the digit, shifted left by 5: '4' gives 4 <<
    // 5, or 0x80, which is 1200 baud. Other bytes in that place leave the rate at 9600, 0xE0.
    const baud_case cases[] = {{'1', 0xE0}, {'2', 0xC0}, {'3', 0xA0},   {'4', 0x80},
                               {'5', 0x60}, {'6', 0x40}, {'7', 0x20},   {'0', 0xE0},
                               {'8', 0xE0}, {'x', 0xE0}, {'\x1b', 0xE0}};
    for (const baud_case &c : cases) {
        SCOPED_TRACE(c.digit);
        vdisplay d = powered();
        send(&d, frame('B', c.digit, 'N'));
        EXPECT_EQ(d.format, c.rate_bits | 0x03);
        // A display on 8E2 stays on even parity and two stop bits.
        vdisplay e = powered();
        e.format = 0xFF;
        // Sent as 0xFF as well: the display now runs 8E2 and would not understand the frame in the
        // default format.
        send(&e, frame('B', c.digit, 'N'), 0xFF);
        // 0x1F is the low five bits, parity, stop and data bits, which a rate change must leave
        // alone.
        EXPECT_EQ(e.format, c.rate_bits | 0x1F);
    }
}

TEST(VdisplayBaud, AfterARateChangeOnlyTheNewRateIsUnderstood) {
    vdisplay d = powered();
    send(&d, frame('B', '4', 'N'));
    // Still sent at 9600: the new rate holds from the byte after the frame's ETB, so these three
    // are lost and counted.
    send(&d, "old");
    EXPECT_EQ(cells(d), padded(""));
    EXPECT_EQ(d.mismatched, 3u);
    send(&d, "new", F1200);
    EXPECT_EQ(cells(d), padded("new"));
}

TEST(VdisplayMismatch, BytesInAnotherFormatAreCountedAndLost) {
    const int formats[] = {F1200, 0xE7 /* 9600 8N2 */, 0xFB /* 9600 8E1 */, 0xE2 /* 9600 7N1 */,
                           -1 /* a line setting without an init byte */};
    for (int f : formats) {
        SCOPED_TRACE(f);
        vdisplay d = powered();
        // Text, a cursor frame, a view data request and the printer switch together, to show that
        // none of them takes effect in a foreign format.
        send(&d, "AB" + frame('P', 0x35) + frame('T', 0x30) + ESC_G + "C", f);
        EXPECT_EQ(cells(d), padded(""));
        EXPECT_EQ(d.cursor, 0);
        EXPECT_FALSE(d.dec.printer);
        EXPECT_EQ(d.mismatched, 2u + 5u + 5u + 2u + 1u);
        // Read in the display's own format, so an empty result means the request was never
        // understood, not that its answer was lost on the way back.
        EXPECT_EQ(answer(&d, F9600), "");
    }
}

TEST(VdisplayMismatch, AGarbledByteInsideAFrameDropsTheFrame) {
    vdisplay d = powered();
    send(&d, std::string("\x04\x01P", 3));
    // The parameter arrives in the wrong format and spoils the frame. The ETB after it still ends
    // the drop, so only the x is shown, and at position 1, not 5.
    send(&d, "\x35", F1200);
    send(&d, "\x17x");
    EXPECT_EQ(cells(d), padded("x"));
    EXPECT_EQ(d.mismatched, 1u);
}

// What is not understood is counted since either end last changed its line settings; the total
// of the run stays beside it.
TEST(VdisplayMismatch, TheCountStartsAgainWhenEitherEndChangesItsSettings) {
    struct step {
        const char *what;
        void (*act)(vdisplay *);
        // The count since the last change of settings, then the total of the run, which no change
        // resets.
        unsigned long now, total;
    };
    // The steps share one display and build on each other, so their order matters. The PC's format
    // is taken from the bytes it sends: going from 1200 8N2 to 8N1 starts the count again at 2
    // while the total goes from 8 to 10.
    const step steps[] = {
        {"5 bytes at 1200", [](vdisplay *d) { send(d, "abcde", F1200); }, 5, 5},
        {"the PC at 9600 again", [](vdisplay *d) { vd_pc_format(d, F9600); }, 0, 5},
        {"understood bytes", [](vdisplay *d) { send(d, "ok"); }, 0, 5},
        {"the PC at 1200 8N2", [](vdisplay *d) { send(d, "xyz", 0x87); }, 3, 8},
        {"the PC at 1200 8N1", [](vdisplay *d) { send(d, "xy", F1200); }, 2, 10},
        {"the PC at the same again", [](vdisplay *d) { vd_pc_format(d, F1200); }, 2, 10},
        {"the display at 1200 too", [](vdisplay *d) { send(d, frame('B', '4', 'N'), F9600); }, 0,
         10},
        {"an answer lost at 9600",
         [](vdisplay *d) {
             // The request is understood at 1200, which both ends now use; reading at 9600 then
             // loses the whole answer, 40 characters and the ETB.
             send(d, frame('T', 0x30), F1200);
             vd_to_pc(d, F9600);
         },
         41, 10 + 41},
    };
    vdisplay d = powered();
    for (const step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act(&d);
        EXPECT_EQ(d.not_understood, s.now);
        EXPECT_EQ(d.mismatched, s.total);
    }
}

TEST(VdisplayView, TheCountShownIsTheOneSinceTheSettingsLastChanged) {
    // The port line of each form of the view: the first of 2 lines or more, the only one of 1.
    auto count_shown = [](const vdisplay &d, int max, int pc_format) {
        const std::string port = draw(d, max, pc_format).lines[0];
        return port.find(" not understood") != std::string::npos ||
               port.find(" lost") != std::string::npos;
    };
    vdisplay d = powered();
    send(&d, "abcde", F1200);
    EXPECT_NE(draw(d, 5, F1200).lines[0].find("─ 5 not understood"), std::string::npos)
        << joined(draw(d, 5, F1200));
    // With only two lines the port line has less room and says "lost" for "not understood", so
    // count_shown looks for either.
    EXPECT_NE(draw(d, 2, F1200).lines[0].find("5 lost"), std::string::npos);
    for (int max = 1; max <= 5; max++) {
        SCOPED_TRACE(max);
        // Drawn with settings the model has not been told of, there is no count for them yet.
        EXPECT_FALSE(count_shown(d, max, F9600)) << joined(draw(d, max, F9600));
        // Works on a copy, so that d still has its count of 5 on the next pass.
        vdisplay again = d;
        vd_pc_format(&again, F9600);
        // Back at the setting it began with, yet the count is gone: the change itself resets it,
        // whatever the format ends up as.
        vd_pc_format(&again, F1200);
        EXPECT_FALSE(count_shown(again, max, F1200)) << joined(draw(again, max, F1200));
    }
}

TEST(VdisplayMismatch, APendingEscBeforeAGarbledByteIsACharacter) {
    vdisplay d = powered();
    send(&d, "\x1b");
    send(&d, "G", F1200);
    EXPECT_FALSE(d.dec.printer);
    // The ESC waits to see whether a G or an S follows. A garbled byte settles that it does not,
    // and the ESC is written as a character instead of staying pending.
    EXPECT_EQ(cells(d), padded("\x1b"));
}

TEST(VdisplayAnswer, ViewDataRequestAnswersThe40BytesAndEtb) {
    vdisplay d = powered();
    // The stored text itself holds an ETB, so a reader can't stop at the first 0x17: an answer is
    // always 41 bytes, the last of them its ETB.
    send(&d, "Hello, \x17\x01 ok" + frame('I', 0x32));
    const std::string stored = cells(d);
    // The set asked for, 0 to A, makes no difference to the answer, nor does the set in use: the
    // bytes come back as they were received.
    for (int code = 0x30; code <= 0x3A; code++) {
        SCOPED_TRACE(code);
        send(&d, frame('T', code));
        EXPECT_EQ(answer(&d), stored + "\x17");
        EXPECT_EQ(vd_to_pc(&d, F9600), -1);
    }
}

TEST(VdisplayAnswer, TheAnswerCarriesThePositionsNotTheDemo) {
    vdisplay d = powered();
    send(&d, "abc" + frame('D', 0x34, 0x31) + frame('T', 0x30));
    EXPECT_EQ(answer(&d), padded("abc") + "\x17");
}

TEST(VdisplayAnswer, AnswersQueueInOrderUpToTheQueueSize) {
    vdisplay d = powered();
    send(&d, "one" + frame('T', 0x30) + frame('P', 0x31) + "two" + frame('T', 0x30));
    // The first answer still says "one" although "two" had overwritten it before anything was
    // read: an answer is a copy made when the request arrives.
    EXPECT_EQ(answer(&d), padded("one") + "\x17" + padded("two") + "\x17");

    // Twenty answers would be 820 bytes; the queue takes VD_ANSWER_MAX and what comes after that
    // is dropped.
    for (int i = 0; i < 20; i++)
        send(&d, frame('T', 0x30));
    EXPECT_EQ(answer(&d).size(), (size_t)VD_ANSWER_MAX);
}

TEST(VdisplayAnswer, AnswersWaitingWhenTheFormatsPartAreLostAndCounted) {
    vdisplay d = powered();
    send(&d, "abc" + frame('T', 0x30));
    EXPECT_EQ(vd_to_pc(&d, F1200), -1);
    EXPECT_EQ(d.mismatched, 41u);
    // Back in the right format there is still nothing to read: the bytes were thrown away, not
    // held until the formats agree.
    EXPECT_EQ(vd_to_pc(&d, F9600), -1);
}

TEST(VdisplayAnswer, AnAnswerReadHalfwayLosesOnlyItsRest) {
    vdisplay d = powered();
    send(&d, "abc" + frame('T', 0x30));
    EXPECT_EQ(vd_to_pc(&d, F9600), 'a');
    EXPECT_EQ(vd_to_pc(&d, F1200), -1);
    // The 'a' had been delivered, so 40 of the 41 bytes are left to lose.
    EXPECT_EQ(d.mismatched, 40u);
}

TEST(VdisplayFaults, EachFaultBreaksOnlyWhatItNames) {
    // Exactly 40 characters, so the cursor is back at position 1 and the text fills every
    // position.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    struct fault_case {
        const char *name;
        std::string first, second; // the answers to two requests
        uint8_t format_after_b4;   // after 'B' '4' 'N'
    };
    std::string garbled1 = text, garbled2 = text;
    garbled1[0] = '?';
    garbled2[1] = '?';
    // The garbled byte moves on by one with each answer, hence position 1 in the first and
    // position 2 in the second. "slow" and "wrong-glyph" change no byte of an answer and look like
    // "none" here.
    const fault_case cases[] = {
        {"none", text + "\x17", text + "\x17", F1200},
        {"silent", "", "", F1200},
        {"garble", garbled1 + "\x17", garbled2 + "\x17", F1200},
        {"deaf-rate", text + "\x17", text + "\x17", F9600},
        {"slow", text + "\x17", text + "\x17", F1200},
        {"short", text.substr(0, 20) + "\x17", text.substr(0, 20) + "\x17", F1200},
        {"wrong-glyph", text + "\x17", text + "\x17", F1200},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.name);
        vdisplay d = powered();
        d.fault = (uint8_t)vd_fault_of(c.name);
        EXPECT_STREQ(vd_fault_name(d.fault), c.name);
        send(&d, text + frame('T', 0x30));
        EXPECT_EQ(answer(&d), c.first);
        // Start-up clears and homes, so the second answer is made from the same text and differs
        // from the first only through the fault.
        send(&d, frame('L', 0x01) + text + frame('T', 0x30));
        EXPECT_EQ(answer(&d), c.second);
        // Under each of the faults the stored positions stay right; what goes wrong is the answer,
        // the rate or the look.
        EXPECT_EQ(cells(d), text);
        send(&d, frame('B', '4', 'N'));
        EXPECT_EQ(d.format, c.format_after_b4);
    }
    // An unknown name and an empty one both give -1, which a caller has to check before it narrows
    // the value to the fault's byte as above.
    EXPECT_EQ(vd_fault_of("loud"), -1);
    EXPECT_EQ(vd_fault_of(""), -1);
}

// The glass is the 40 glyphs; a wrong character ROM changes one of them and nothing the
// display answers.
TEST(VdisplayGlass, TheGlassIsTheFortyGlyphsAndAWrongRomChangesOnlyPosition13) {
    vdisplay d = powered();
    char glass[VD_GLASS_BYTES];
    vd_glass(&d, glass);
    EXPECT_EQ(std::string(glass), std::string(40, ' '));
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABC\xb2";
    // Set 3 shows '#' as '£', so the glass text is checked to pass through the national set and to
    // be UTF-8, more than 40 bytes long.
    send(&d, frame('I', 0x33) + "#" + text.substr(1));
    vd_glass(&d, glass);
    EXPECT_EQ(std::string(glass), "£123456789abcdefghijklmnopqrstuvwxyzABC▓");
    d.fault = VD_FAULT_WRONG_GLYPH;
    vd_glass(&d, glass);
    // Position 13 is index 12, where the 'c' now looks like a 'b'.
    EXPECT_EQ(std::string(glass), "£123456789abbdefghijklmnopqrstuvwxyzABC▓");
    send(&d, frame('C', 0x31, 0x58) + frame('T', 0x30));
    EXPECT_EQ(answer(&d), std::string(40, ' ') + "\x17");
    vd_glass(&d, glass);
    // A blank at position 13 shows as '!', so the fault can be seen on an empty glass too, while
    // the answer above is still 40 blanks.
    EXPECT_EQ(std::string(glass), std::string(12, ' ') + "!" + std::string(27, ' '));
}

TEST(VdisplayFaults, AGarbledByteIsNeverEtbOrNothing) {
    vdisplay d = powered();
    d.fault = VD_FAULT_GARBLE;
    // A '?' and then 0x16, the byte just below ETB. The garbled byte is replaced by '?', or by '!'
    // where it was a '?' already, so it always differs from the true one.
    send(&d, "?" + std::string(39, '\x16'));
    std::string a;
    send(&d, frame('T', 0x30));
    a = answer(&d);
    ASSERT_EQ(a.size(), 41u);
    EXPECT_EQ(a[0], '!');
    for (int i = 1; i < 40; i++) {
        send(&d, frame('T', 0x30));
        a = answer(&d);
        EXPECT_EQ(a[i], '?') << i;
        // Looks for the first ETB or NUL: at index 40 it is the ETB that closes the answer, so the
        // garbling has put neither among the characters.
        EXPECT_EQ(a.find_first_of(std::string("\x17\0", 2)), 40u) << i;
    }
}

// One answer in N is wrong, at random: about N in every N x N, never ETB, the same answers from
// the same seed, every answer from N = 1; a wrong answer is one byte off.
TEST(VdisplayFaults, AFlakyDisplayAnswersOneInNWronglyAsItsSeedSays) {
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    auto wrong_answers = [&](unsigned every, uint64_t seed, int requests, std::string *which) {
        // A new display for each run, so that the outcome depends on the seed, N and the number of
        // requests alone.
        vdisplay d = powered();
        d.fault = VD_FAULT_FLAKY;
        d.flaky_every = every;
        d.random = seed;
        send(&d, text);
        int wrong = 0;
        for (int i = 0; i < requests; i++) {
            send(&d, frame('T', 0x30));
            std::string a = answer(&d);
            EXPECT_EQ(a.size(), 41u);
            EXPECT_EQ(a.find_first_of(std::string("\x17\0", 2)), 40u);
            int differ = 0;
            for (size_t k = 0; k < 40 && k < a.size(); k++)
                differ += a[k] != text[k];
            // At most one byte differs, so adding the difference to wrong counts wrong answers and
            // not wrong bytes.
            EXPECT_LE(differ, 1);
            wrong += differ;
            *which += differ ? 'x' : '.';
        }
        return wrong;
    };
    std::string a, b, c;
    // 10,000 answers with N = 100: 100 wrong expected, sd 9.95; 4 sd either way.
    int n = wrong_answers(100, 7, 10000, &a);
    EXPECT_GT(n, 60);
    EXPECT_LT(n, 140);
    wrong_answers(100, 7, 10000, &b);
    // The strings record which answers were wrong, not just how many, so equal seeds must fail at
    // the same requests and seed 8 at others.
    EXPECT_EQ(a, b);
    wrong_answers(100, 8, 10000, &c);
    EXPECT_NE(a, c);
    std::string all;
    EXPECT_EQ(wrong_answers(1, 0, 50, &all), 50);

    unsigned every = 0;
    EXPECT_TRUE(vd_flaky_of("flaky=100", &every));
    EXPECT_EQ(every, 100u);
    // N must be a plain positive number with nothing after it; a leading zero is refused as well.
    for (const char *bad : {"flaky", "flaky=", "flaky=0", "flaky=-3", "flaky=1x", "flaky=07"})
        EXPECT_FALSE(vd_flaky_of(bad, &every)) << bad;
    // This fault needs its N, so the bare word is no fault name for vd_fault_of, and vd_flaky_of
    // has to be asked for it.
    EXPECT_EQ(vd_fault_of("flaky"), -1);
}

TEST(VdisplayPrinter, EscGSendsEverythingToThePrinterUntilEscS) {
    vdisplay d = powered();
    send(&d, "AB" + ESC_G);
    EXPECT_TRUE(d.dec.printer);
    send(&d, "to print" + frame('P', 0x35) + frame('T', 0x30) + ESC_G);
    EXPECT_EQ(cells(d), padded("AB"));
    EXPECT_EQ(d.cursor, 2);
    EXPECT_EQ(answer(&d), "");
    // In printer mode frames are printed byte by byte, and so is a second ESC G. Only ESC S still
    // has a meaning.
    EXPECT_EQ(printer_line(d), "to print" + frame('P', 0x35) + frame('T', 0x30) + ESC_G);
    send(&d, ESC_S + "C");
    EXPECT_FALSE(d.dec.printer);
    EXPECT_EQ(cells(d), padded("ABC"));
}

TEST(VdisplayPrinter, LoneEscAndEscEscSInPrinterMode) {
    vdisplay d = powered();
    send(&d, ESC_G + "\x1bx\x1b\x1bS");
    EXPECT_FALSE(d.dec.printer);
    // ESC x is printed as it stands. Of ESC ESC S the first ESC is printed and the second makes
    // the switch with the S, which leaves no trace on the paper.
    EXPECT_EQ(printer_line(d), "\x1bx\x1b");
}

TEST(VdisplayPrinter, LineEndsStartANewLineAndLongLinesWrap) {
    vdisplay d = powered();
    send(&d, ESC_G + "first\r\n");
    EXPECT_EQ(printer_line(d), "first"); // shown until the next line begins
    send(&d, "second");
    EXPECT_EQ(printer_line(d), "second");
    send(&d, "\n" + std::string(VD_PRINTER_COLS, 'x') + "yz");
    // The line feed starts a line that VD_PRINTER_COLS letters fill, and the next character begins
    // another, so only "yz" is left.
    EXPECT_EQ(printer_line(d), "yz");
}

TEST(VdisplayDemo, ADemoShowsItsLayerUntilTheNextWrittenByte) {
    vdisplay d = powered();
    send(&d, "saved text" + frame('S', 0x32) + frame('C', 0x31, 0x58) + frame('P', 0x31) + "abc" +
                 frame('D', 0x32, 0x33));
    EXPECT_EQ(d.demo_layer, 2);
    EXPECT_EQ(d.demo_mode, 3);
    // The glyph comes from layer 2, while the position itself holds the 'a' of "abc".
    EXPECT_STREQ(vd_glyph(&d, 0), "s");
    EXPECT_STREQ(fd_mode_name(d.demo_mode), "scroll left");
    // Moving, clearing, switching sets and asking keep it.
    send(&d, frame('P', 0x35) + frame('C', 0x31, 0x31) + frame('I', 0x31) + frame('T', 0x30));
    EXPECT_EQ(d.demo_layer, 2);
    EXPECT_STREQ(vd_glyph(&d, 0), "s");
    send(&d, "Z");
    EXPECT_EQ(d.demo_layer, 0);
    EXPECT_EQ(d.demo_mode, 0);
    // The commands sent during the demo did work on the positions: the clear blanked the 'a' and
    // the cursor moved to position 5, where the Z now stands.
    EXPECT_EQ(cells(d), padded(" bc Z"));
    EXPECT_STREQ(vd_glyph(&d, 4), "Z");
}

TEST(VdisplayDemo, LayersFourToSevenHoldSampleTexts) {
    for (int layer = 4; layer <= 7; layer++) {
        SCOPED_TRACE(layer);
        vdisplay d = powered();
        send(&d, frame('D', 0x30 + layer, 0x31));
        std::string shown;
        for (int i = 0; i < VD_POSITIONS; i++)
            shown += vd_glyph(&d, i);
        // The glyphs are joined into UTF-8 text whose length may vary, so the test only asks that
        // the layer isn't blank.
        EXPECT_NE(shown, std::string(40, ' '));
    }
}

TEST(VdisplayDemo, SaveCopiesThePositionsAtThatMoment) {
    vdisplay d = powered();
    send(&d, "one" + frame('S', 0x31) + frame('P', 0x31) + "two" + frame('S', 0x33));
    EXPECT_EQ(std::string((const char *)d.layer[0], 40), padded("one"));
    EXPECT_EQ(std::string((const char *)d.layer[1], 40), padded(""));
    EXPECT_EQ(std::string((const char *)d.layer[2], 40), padded("two"));
    send(&d, frame('L', 0x01));
    // Start-up clears the positions, not the saved layers.
    EXPECT_EQ(std::string((const char *)d.layer[0], 40), padded("one"));
}

TEST(VdisplaySets, TheSetChangesOnlyHowTheTwelveNationalPositionsLook) {
    struct set_case {
        int set;
        char byte;
        const char *glyph;
    };
    const set_case cases[] = {
        {0x30, '#', "#"},    {0x30, '{', "{"},  {0x31, '@', "à"}, {0x31, '~', "¨"},
        {0x32, '[', "Ä"},    {0x32, '~', "ß"},  {0x32, '@', "§"}, {0x33, '#', "£"},
        {0x33, '$', "$"},    {0x34, '\\', "Ø"}, {0x34, '}', "å"}, {0x35, '$', "¤"},
        {0x35, '^', "Ü"},    {0x35, '`', "é"},  {0x36, '~', "ì"}, {0x36, '`', "ù"},
        {0x37, '#', "₧"},    {0x37, '|', "ñ"},  {0x37, '[', "¡"}, {0x38, '\\', "¥"},
        {0x38, '@', "@"},    {0x39, '@', "É"},  {0x39, '~', "ü"}, {0x3A, '$', "$"},
        {0x3A, '[', "Æ"},    {0x3A, '|', "ø"},  {0x32, 'A', "A"}, {0x35, '\xb2', "▓"},
        {0x31, '\x17', "↨"},
    };
    for (const set_case &c : cases) {
        SCOPED_TRACE(std::string(fd_set_name((uint8_t)c.set)) + " " + c.glyph);
        vdisplay d = powered();
        send(&d, frame('I', c.set) + c.byte);
        // Since the byte is kept and not its glyph, a later change of set changes the look of what
        // is already there.
        EXPECT_EQ(d.cell[0], (uint8_t)c.byte); // the position keeps the byte received
        EXPECT_STREQ(vd_glyph(&d, 0), c.glyph);
    }
}

TEST(VdisplaySets, NamesOfTheSets) {
    EXPECT_STREQ(fd_set_name(0x30), "USA");
    EXPECT_STREQ(fd_set_name(0x35), "Sweden");
    EXPECT_STREQ(fd_set_name(0x3A), "Denmark II");
    EXPECT_STREQ(fd_set_name(0x3B), "?");
}

// Whatever comes down the line, the model stays in its ranges and the view in its width.
TEST(VdisplayRobustness, RandomBytesKeepTheStateInRange) {
    vdisplay d = powered();
    // A fixed start makes the run the same each time, so a failure can be repeated.
    uint32_t x = 12345;
    const int formats[] = {F9600, F9600, F9600, F1200};
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245u + 12345u;
        // Taken from the upper bits, because the low bits of such a generator repeat after a few
        // steps.
        uint8_t b = (uint8_t)(x >> 16);
        // Bias towards the bytes that mean something, so that frames do form.
        static const uint8_t useful[] = {0x04, 0x01, 0x17, 0x1B, 'G', 'S',  'P',  'C',  'D',
                                         'B',  'T',  'I',  'L',  'N', 0x31, 0x35, 0x3A, 0x58};
        if ((x >> 8) & 1)
            b = useful[b % sizeof useful];
        vd_from_pc(&d, b, formats[(x >> 28) & 3]);
        // Reading every seventh byte lets answers pile up in between, so the queue's limit comes
        // into play.
        if (i % 7 == 0)
            vd_to_pc(&d, formats[(x >> 26) & 3]);
        ASSERT_GE(d.cursor, 0);
        ASSERT_LT(d.cursor, VD_POSITIONS);
        ASSERT_GE(d.set, 0x30);
        ASSERT_LE(d.set, 0x3A);
        ASSERT_GE(d.demo_layer, 0);
        // The upper end is included: 0 means no demo, and the layers themselves count from 1.
        ASSERT_LE(d.demo_layer, VD_LAYERS);
        ASSERT_LE(d.printer_len, VD_PRINTER_COLS);
        ASSERT_LE(d.answer_len, VD_ANSWER_MAX);
        ASSERT_LE(d.dec.len, FD_FRAME_MAX);
        // Drawing is slow beside feeding a byte, so only every 997th state is drawn, in each of
        // the five forms of the view.
        if (i % 997 == 0)
            for (int n = 1; n <= 5; n++)
                for (const std::string &l : draw(d, n, formats[i % 4]).lines) {
                    ASSERT_LE(columns(l), VD_VIEW_COLS) << l;
                    ASSERT_TRUE(only_sgr_controls(l)) << l;
                }
    }
}

TEST(VdisplayView, PowerOnFramedView) {
    vdisplay d = powered();
    view v = draw(d);
    ASSERT_EQ(v.used, 5);
    // rfind with position 0 only matches at the start, so this asks whether the line begins with
    // the text.
    EXPECT_EQ(v.lines[0].rfind("┌─ COM2 ▸ virtual display ─ PC 9600 8N1 · display 9600 8N1 ─", 0),
              0u)
        << v.lines[0];
    EXPECT_EQ(v.lines[0].find("not understood"), std::string::npos);
    // Each row shows 20 positions. The cursor's is in reverse video, SGR 7 and 27, which leaves 19
    // plain blanks before the edge.
    EXPECT_NE(v.lines[1].find("▐\x1b[7m \x1b[27m" + std::string(19, ' ') + "▌"), std::string::npos)
        << v.lines[1];
    EXPECT_NE(v.lines[1].find("set 0 USA · cursor 1 · display on"), std::string::npos);
    EXPECT_NE(v.lines[2].find("21 ▐" + std::string(20, ' ') + "▌"), std::string::npos);
    EXPECT_EQ(v.lines[4].rfind("└─", 0), 0u);
    for (const std::string &l : v.lines) {
        // The framed form fills the width exactly, or its right edge would not line up; the
        // smaller forms need only stay within it.
        EXPECT_EQ(columns(l), VD_VIEW_COLS) << l;
        EXPECT_TRUE(only_sgr_controls(l)) << l;
    }
}

TEST(VdisplayView, RecentBytesAreDecoded) {
    struct decode_case {
        std::string input;
        const char *shown;
    };
    // Eight bytes of an item are shown at most. Text keeps its last ones after an ellipsis, while
    // a dropped frame keeps its first and counts the rest: 12 bytes give eight and "…+4". Forty B2
    // bytes in a row are a fill, and the 41st is text again.
    const decode_case cases[] = {
        {frame('P', 0x3C), "04 01 50 3C 17  P position 12"},
        {"AB", "41 42  text 'AB'"},
        {"0123456789", "… 32 33 34 35 36 37 38 39  text '…23456789'"},
        {ESC_G, "1B 47  ESC G printer on"},
        {ESC_G + ESC_S, "1B 53  ESC S display on"},
        {ESC_G + "Hi", "48 69  printer 'Hi'"},
        {frame('C', 0x58, 0x31), "04 01 43 58 31 17  C clear 1-40"},
        {frame('D', 0x34, 0x33), "04 01 44 34 33 17  D demo layer 4 mode 3 scroll left"},
        {frame('T', 0x3A), "04 01 54 3A 17  T view data answered"},
        {frame('B', '2', 'N'), "04 01 42 32 4E 17  B rate 4800"},
        {frame('B', 'x', 'N'), "04 01 42 78 4E 17  B digit x ignored"},
        {frame('I', 0x3A), "04 01 49 3A 17  I set A Denmark II"},
        {frame('S', 0x33), "04 01 53 33 17  S save into layer 3"},
        {frame('L', 0x01), "04 01 4C 01 17  L start-up"},
        {std::string("\x04\x01P", 3), "04 01 50  …"},
        {frame('Z', 0x31), "04 01 5A 31 17  dropped: unknown letter Z"},
        {frame('P', 0x59), "04 01 50 59 17  dropped: parameter out of range"},
        {"\x04\x01P\x35"
         "abcdefg\x17",
         "04 01 50 35 61 62 63 64 …+4  dropped: no ETB"},
        {"\x04\x01P\x04", "04 01 50  dropped: broken off by EOT"},
        {"\x04"
         "A",
         "04 41  text '♦A'"},
        // The fill: a block for every position, apart from what was typed before and after it.
        {std::string(40, '\xB2'), "B2 × 40  fill"},
        {"AB" + std::string(80, '\xB2') + "C",
         "41 42  text 'AB' · B2 × 40  fill · B2 × 40  fill · 43  text 'C'"},
        {std::string(41, '\xB2'), "B2 × 40  fill · B2  text '▓'"},
        {"\xB2\xB2", "B2 B2  text '▓▓'"},
    };
    for (const decode_case &c : cases) {
        SCOPED_TRACE(c.shown);
        vdisplay d = powered();
        send(&d, c.input);
        view v = draw(d);
        EXPECT_NE(v.lines[3].find(c.shown), std::string::npos) << v.lines[3];
    }
}

TEST(VdisplayView, RecentItemsStandOldestFirstAsFarAsTheyFit) {
    vdisplay d = powered();
    send(&d, frame('P', 0x3C) + "AB" + ESC_G);
    view v = draw(d);
    EXPECT_NE(v.lines[3].find(
                  "04 01 50 3C 17  P position 12 · 41 42  text 'AB' · 1B 47  ESC G printer on"),
              std::string::npos)
        << v.lines[3];
}

TEST(VdisplayView, MismatchShowsInThePortLine) {
    vdisplay d = powered();
    send(&d, "abc", F1200);
    view v = draw(d, 5, F1200);
    EXPECT_NE(v.lines[0].find("PC 1200 8N1 ≠ display 9600 8N1 ─ 3 not understood"),
              std::string::npos)
        << v.lines[0];
    EXPECT_NE(v.lines[3].find("61 62 63  3 bytes not understood"), std::string::npos) << v.lines[3];
}

TEST(VdisplayView, PositionsShowGlyphsTheSetAndTheCursor) {
    vdisplay d = powered();
    // Control bytes are characters with glyphs of their own, and the NUL looks like a blank. P
    // with 0x35 puts the cursor on the fifth character, the x, which is the one shown reversed.
    send(&d, frame('I', 0x32) + std::string("\x00\x17\x1b\x04x[\xdb", 7) + frame('P', 0x35));
    view v = draw(d);
    EXPECT_NE(v.lines[1].find(" ↨←♦\x1b[7mx\x1b[27mÄ█"), std::string::npos) << v.lines[1];
    EXPECT_NE(v.lines[1].find("set 2 Germany · cursor 5"), std::string::npos) << v.lines[1];
}

TEST(VdisplayView, CursorOnTheSecondRow) {
    vdisplay d = powered();
    send(&d, frame('P', 0x58));
    view v = draw(d);
    // The cursor is marked in one row only, so the first must have no reverse video at all.
    EXPECT_EQ(v.lines[1].find("\x1b[7m"), std::string::npos);
    EXPECT_NE(v.lines[2].find(std::string(19, ' ') + "\x1b[7m \x1b[27m▌"), std::string::npos)
        << v.lines[2];
}

TEST(VdisplayView, DemoAndPrinterStates) {
    vdisplay d = powered();
    send(&d, frame('D', 0x35, 0x37));
    view v = draw(d);
    // The cursor stays marked during a demo, here on the first character of the layer's text.
    EXPECT_NE(v.lines[1].find(" 1 ▐\x1b[7m0\x1b[27m123456789 ABCDEFGHI▌"), std::string::npos)
        << v.lines[1];
    EXPECT_NE(v.lines[2].find("demo layer 5 · mode 7 typewriter"), std::string::npos) << v.lines[2];

    send(&d, ESC_G + "Dear printer, " + std::string(60, '.') + "end");
    v = draw(d);
    EXPECT_NE(v.lines[1].find("printer on"), std::string::npos) << v.lines[1];
    // A printer line too long for its place loses its beginning, so the newest characters, "end",
    // stay in view.
    EXPECT_NE(v.lines[2].find("printer '…"), std::string::npos) << v.lines[2];
    EXPECT_NE(v.lines[2].find("...end' │"), std::string::npos) << v.lines[2];
}

TEST(VdisplayView, FewerLinesGiveUpFrameThenPortLineThenState) {
    vdisplay d = powered();
    // Leaves something for each form to show: text, a set other than 0, a visit to the printer and
    // then a byte at the wrong rate.
    send(&d, "Hello" + frame('I', 0x33) + ESC_G + "x" + ESC_S);
    send(&d, "z", F1200);
    for (int max = 0; max <= 7; max++) {
        SCOPED_TRACE(max);
        view v = draw(d, max, F1200);
        // A limit of 0 draws nothing, and more than five lines are never used.
        EXPECT_EQ(v.used, max < 5 ? max : 5);
        for (const std::string &l : v.lines) {
            EXPECT_LE(columns(l), VD_VIEW_COLS) << l;
            EXPECT_TRUE(only_sgr_controls(l)) << l;
        }
        const std::string all = joined(v);
        if (max >= 1) {
            EXPECT_NE(all.find("Hello"), std::string::npos) << all;
            EXPECT_NE(all.find("≠"), std::string::npos) << all;
            EXPECT_NE(all.find("1200 8N1"), std::string::npos) << all;
        }
        if (max >= 2) {
            EXPECT_NE(all.find("21 ▐"), std::string::npos) << all;
        }
        if (max >= 3) {
            EXPECT_NE(all.find("COM2 ▸ virtual display"), std::string::npos) << all;
        }
        if (max >= 4) {
            EXPECT_EQ(all.rfind("┌", 0), 0u) << all;
            EXPECT_NE(all.find("7A  not understood"), std::string::npos) << all;
        }
    }
    view one = draw(d, 1, F1200);
    // With one line all 40 positions stand side by side: five letters, the cursor and 34 blanks.
    EXPECT_NE(one.lines[0].find("Hello\x1b[7m \x1b[27m" + std::string(34, ' ') + "▌"),
              std::string::npos)
        << one.lines[0];
}

TEST(VdisplayView, LongPortLabelsGiveWayToTheRatesAndTheCount) {
    vdisplay d = powered();
    send(&d, std::string(123456, 'x'), F1200);
    const std::string label = "/some/long/path/" + std::string(200, 'L') + "/dsp";
    for (int max = 1; max <= 5; max++) {
        view v = draw(d, max, F1200, label.c_str());
        for (const std::string &l : v.lines)
            EXPECT_LE(columns(l), VD_VIEW_COLS) << l;
    }
    for (int max : {3, 5}) {
        view v = draw(d, max, F1200, label.c_str());
        // The label is cut at its front and keeps its end, where the device's own name stands; the
        // rates and the count are kept whole.
        EXPECT_NE(v.lines[0].find("…LLLL"), std::string::npos) << v.lines[0];
        EXPECT_NE(v.lines[0].find("LLLL/dsp "), std::string::npos) << v.lines[0];
        EXPECT_NE(v.lines[0].find("PC 1200 8N1 ≠ display 9600 8N1"), std::string::npos)
            << v.lines[0];
        EXPECT_NE(v.lines[0].find("123456 lost"), std::string::npos) << v.lines[0];
    }
    // However long the title, a blank and the rule come before the corner.
    const std::string end = " ─┐";
    view framed = draw(d, 5, F1200, label.c_str());
    // Compared in bytes from the end of the line, since the rule and the corner take three bytes
    // each in UTF-8.
    EXPECT_EQ(framed.lines[0].compare(framed.lines[0].size() - end.size(), end.size(), end), 0)
        << framed.lines[0];
    // With a short label there is room for the title and the rates, and the count follows them.
    view v = draw(d, 5, F1200, "COM2");
    EXPECT_NE(v.lines[0].find("COM2 ▸ virtual display ─ PC 1200 8N1 ≠ display 9600 8N1 ─ 123456 "),
              std::string::npos)
        << v.lines[0];
}

} // namespace
