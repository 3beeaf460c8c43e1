// The key decoder: terminal bytes in, PC key codes out, under the terminals the program meets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/keys.h"
#include "text/keys_termkey.h"

namespace {

using codes = std::vector<int>;

// Pushes everything in (in chunks of at most `chunk`, never more than the decoder has room
// for), taking keys as they come without forcing; forces once at the end.
codes decode(keydec *kd, const std::string &bytes, size_t chunk = 4096) {
    codes out;
    size_t at = 0;
    while (at < bytes.size()) {
        // Limiting the piece to the decoder's room matters for chunks above 256, which a single
        // push could not take whole.
        size_t n = std::min({chunk, bytes.size() - at, keydec_room(kd)});
        // All keys were drained after the last push, so no room here means that nothing could ever
        // free any, and the loop would spin for good.
        if (n == 0) {
            ADD_FAILURE() << "decoder full and gives no key";
            break;
        }
        size_t took = keydec_push(kd, (const unsigned char *)bytes.data() + at, n);
        EXPECT_EQ(took, n);
        at += took;
        int k;
        // Unforced, the decoder gives only keys that are already certain and answers -1 while the
        // bytes it holds could still grow into a longer sequence. Those bytes stay for the next
        // push.
        while ((k = keydec_next(kd, 0)) >= 0)
            out.push_back(k);
    }
    // No more bytes are coming, so what is still held must be settled now: a lone ESC becomes the
    // ESC key, an unfinished sequence is dropped.
    int k;
    while ((k = keydec_next(kd, 1)) >= 0)
        out.push_back(k);
    // An empty decoder has no wait and its full 256 bytes of room. Callers that reuse one decoder
    // for several strings depend on this, since a leftover ESC would turn the next letter into an
    // Alt key.
    EXPECT_EQ(keydec_wait_ms(kd), -1) << "bytes left after forcing";
    EXPECT_EQ(keydec_room(kd), 256u);
    return out;
}

// Each call starts from a fresh decoder, so nothing carries over from one string to the next. A
// null term is passed on as it is.
codes decode(const char *term, const std::string &bytes, size_t chunk = 4096) {
    keydec *kd = keydec_new(term);
    codes out = decode(kd, bytes, chunk);
    keydec_free(kd);
    return out;
}

struct key_case {
    const char *name;
    // Built from a plain literal, the string would stop at the first NUL, so a case that sends a
    // NUL must give its length, as ctrl_symbols_and_nul does.
    std::string bytes;
    // A code has the scan code in its high byte and the character in its low byte: 'a' is 0x1E61,
    // Alt-A 0x1E00 and F1 0x3B00. A cp437 character beyond ASCII has no scan code, so é is just
    // 0x82.
    codes want;
    const char *only_term; // nullptr: the same under every terminal
};

const char *const terms[] = {"xterm", "screen", "linux"};

// Where bytes are to be dropped, a plain letter usually follows, and only its code is expected: a
// lone 0x2D78 for x proves both that the sequence gave no key and that it ended where it should.
// Literals are split after a \x escape when the next letter is a hex digit, because the escape
// would swallow it: \xba followed by b would be read as one number.
const key_case key_cases[] = {
    {"digits_and_shifted_digits",
     "1234567890!@#$%^&*()",
     {0x0231, 0x0332, 0x0433, 0x0534, 0x0635, 0x0736, 0x0837, 0x0938, 0x0A39, 0x0B30,
      0x0221, 0x0340, 0x0423, 0x0524, 0x0625, 0x075E, 0x0826, 0x092A, 0x0A28, 0x0B29},
     nullptr},
    {"letters_keep_their_scan_code_in_both_cases",
     "aAzZmMqQ",
     {0x1E61, 0x1E41, 0x2C7A, 0x2C5A, 0x326D, 0x324D, 0x1071, 0x1051},
     nullptr},
    {"punctuation",
     "-_=+[{]}\\|;:'\",<.>/?`~ ",
     {0x0C2D, 0x0C5F, 0x0D3D, 0x0D2B, 0x1A5B, 0x1A7B, 0x1B5D, 0x1B7D,
      0x2B5C, 0x2B7C, 0x273B, 0x273A, 0x2827, 0x2822, 0x332C, 0x333C,
      0x342E, 0x343E, 0x352F, 0x353F, 0x2960, 0x297E, 0x3920},
     nullptr},
    {"enter_lf_tab_backtab", "\r\n\t\e[Z", {0x1C0D, 0x240A, 0x0F09, 0x0F00}, nullptr},
    {"backspace_as_bs_or_del", "\b\x7f", {0x0E08, 0x0E08}, nullptr},
    {"ctrl_letters", "\x01\x03\x1a\x11", {0x1E01, 0x2E03, 0x2C1A, 0x1011}, nullptr},
    {"ctrl_symbols_and_nul",
     std::string("\x1c\x1d\x1e\x1f\x00", 5),
     {0x2B1C, 0x1B1D, 0x071E, 0x0C1F, 0x0300},
     nullptr},
    {"alt_letters_either_case", "\ea\eA\ez", {0x1E00, 0x1E00, 0x2C00}, nullptr},
    {"alt_digits_minus_equals", "\e1\e0\e-\e=", {0x7800, 0x8100, 0x8200, 0x8300}, nullptr},
    {"alt_esc", "\e\e", {0x0100}, nullptr},
    {"alt_without_pc_code_is_skipped", "\e;\e\r\ex", {0x2D00}, nullptr},
    {"f1_to_f10",
     "\eOP\eOQ\eOR\eOS\e[15~\e[17~\e[18~\e[19~\e[20~\e[21~",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400},
     nullptr},
    {"f11_f12_are_skipped", "\e[23~\e[24~x", {0x2D78}, nullptr},
    {"shift_ctrl_alt_f_keys",
     "\e[1;2P\e[21;2~\e[1;5P\e[21;5~\e[1;3P\e[21;3~\e\eOP",
     {0x5400, 0x5D00, 0x5E00, 0x6700, 0x6800, 0x7100, 0x6800},
     nullptr},
    {"linux_console_shift_f1", "\e[25~", {0x5400}, nullptr},
    {"cursor_keys_csi",
     "\e[A\e[B\e[D\e[C\e[H\e[F\e[2~\e[3~\e[5~\e[6~",
     {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x5200, 0x5300, 0x4900, 0x5100},
     nullptr},
    {"cursor_keys_ss3",
     "\eOA\eOB\eOD\eOC\eOH\eOF",
     {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00},
     nullptr},
    {"home_end_vt220_style", "\e[1~\e[4~", {0x4700, 0x4F00}, nullptr},
    {"keypad_five_without_numlock", "\e[E\eOE\e[G", {0x4C00, 0x4C00, 0x4C00}, nullptr},
    {"ctrl_cursor_keys",
     "\e[1;5D\e[1;5C\e[1;5H\e[1;5F\e[5;5~\e[6;5~\e[1;5A",
     {0x7300, 0x7400, 0x7700, 0x7500, 0x8400, 0x7600},
     nullptr},
    {"application_keypad_digits",
     "\eOp\eOq\eOr\eOs\eOt\eOu\eOv\eOw\eOx\eOy",
     {0x5230, 0x4F31, 0x5032, 0x5133, 0x4B34, 0x4C35, 0x4D36, 0x4737, 0x4838, 0x4939},
     nullptr},
    {"application_keypad_others",
     "\eOn\eOM\eOk\eOm\eOj\eOo",
     {0x532E, 0x1C0D, 0x4E2B, 0x4A2D, 0x372A, 0x352F},
     nullptr},
    {"cp437_characters",
     "\xc3\xa9\xc2\xa3\xe2\x96\x91\xe2\x96\x88\xc2\xa0",
     {0x82, 0x9C, 0xB0, 0xDB, 0xFF},
     nullptr},
    {"characters_outside_cp437_and_control_glyphs",
     "\xe2\x82\xac\xe2\x98\xba"
     "b",
     {0x3062},
     nullptr},
    {"invalid_utf8",
     "\xff\x80\xc3(\xe2\x96"
     "c",
     {0x0A28, 0x2E63},
     nullptr},
    {"c1_bytes_are_not_sequences",
     "\x9b"
     "A\x8f"
     "P\e\x8f",
     {0x1E41, 0x1950},
     nullptr},
    {"mouse_reports", "\e[M !!x\e[<0;10;20Mx\e[<0;10;20m", {0x2D78, 0x2D78}, nullptr},
    {"position_report", "\e[12;40Rx", {0x2D78}, nullptr},
    {"unknown_csi",
     "\e[99x\e[?1;2c\e[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20q"
     "a",
     {0x1E61},
     nullptr},
    {"malformed_sequences",
     "\e[ D\e[#D\e[u\e[27~\e[27;5~\e[1:2D\e[1234567890Ax",
     {0x2D78},
     nullptr},
    // libtermkey reads the key number of ESC [ ~ from whatever the previous sequence left.
    {"tilde_without_a_key_number", "\e[15;5~\e[~\e[;5~x", {0x6200, 0x2D78}, nullptr},
    {"ctrl_letters_as_csi_u_and_modify_other_keys",
     "\e[97;5u\e[27;5;97~\e[27;2;65~",
     {0x1E01, 0x1E01, 0x1E41},
     nullptr},
    {"unknown_ss3", "\eO~a\eO2Pb", {0x1E61, 0x3062}, nullptr},
    {"osc_reports_end_at_bel_or_st",
     "\e]11;rgb:0000/0000/0000\ax\e]10;rgb:ff/ff/ff\e\\y\e]52;c;aGVsbG8=\a"
     "z",
     {0x2D78, 0x1579, 0x2C7A},
     nullptr},
    {"osc_body_with_utf8_and_control_bytes",
     "\e]2;\xc3\xa9\xe2\x96\x93\x01\r\n\ta\a"
     "b",
     {0x3062},
     nullptr},
    {"dcs_apc_pm_sos_end_at_st",
     "\eP1$r0m\e\\a\eP>|xterm(388)\e\\b\e_Gi=1;OK\e\\c\e^note\e\\d\eXsos\e\\e",
     {0x1E61, 0x3062, 0x2E63, 0x2064, 0x1265},
     nullptr},
    {"can_and_sub_cancel_a_string", "\e]0;t\x18x\eP1\x1ay", {0x2D78, 0x1579}, nullptr},
    {"esc_inside_a_string_ends_it_and_starts_a_key", "\e]0;title\e[Ax", {0x4800, 0x2D78}, nullptr},
    {"bel_does_not_end_dcs", "\ePa\ab\e\\c", {0x2E63}, nullptr},
    {"focus_in_and_out", "\e[I\e[Ox", {0x2D78}, nullptr},
    {"device_attributes", "\e[?64;1;2;6;22c\e[>41;388;0c\e[?1;2cx", {0x2D78}, nullptr},
    {"mode_reports", "\e[?2004;2$y\e[4;1$y\e[?1;0$yx", {0x2D78}, nullptr},
    {"cursor_position_reports", "\e[1;1R\e[24;80R\e[3;5R\e[12;2R\e[1;12Rx", {0x2D78}, nullptr},
    {"f3_with_modifiers_is_not_a_position_report",
     "\e[1;2R\e[1;5R\e[1;3R",
     {0x5600, 0x6000, 0x6A00},
     nullptr},
    {"rxvt_dollar_keys_still_end_at_dollar", "\e[2$\e[3$x", {0x2D78}, nullptr},
    {"urxvt_mouse_report", "\e[32;10;5Mx", {0x2D78}, nullptr},
    {"linux_f1_to_f5",
     "\e[[A\e[[B\e[[C\e[[D\e[[E",
     {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00},
     "linux"},
    {"linux_f_keys_elsewhere_are_dropped_whole", "\e[[A\e[[Ex", {0x2D78}, "xterm"},
    {"linux_f_keys_elsewhere_are_dropped_whole", "\e[[A\e[[Ex", {0x2D78}, "screen"},
    {"linux_backtab", "\e\t", {0x0F00}, "linux"},
};

struct term_case {
    const char *term;
    key_case c;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of term_case. Without
// it a failure would print the parameter as raw bytes.
void PrintTo(const term_case &c, std::ostream *os) {
    *os << c.term << " " << c.c.name;
}

// A case without only_term is repeated for each terminal, one with it appears once. The terminal
// names are compared as strings, since equal literals need not share an address.
std::vector<term_case> term_cases() {
    std::vector<term_case> v;
    for (const char *t : terms)
        for (const auto &c : key_cases)
            if (!c.only_term || std::string(c.only_term) == t)
                v.push_back({t, c});
    return v;
}

// Codes are compared as text so that a failure shows them in hex, as the tables write them, and
// not in decimal.
std::string hex(const codes &v) {
    std::string s;
    char buf[8];
    for (int c : v) {
        // A four-digit code takes six bytes with its blank and the terminating NUL, so it fits in
        // the eight.
        snprintf(buf, sizeof buf, " %04X", c);
        s += buf;
    }
    return s;
}

} // namespace

class KeyBytes : public testing::TestWithParam<term_case> {};

TEST_P(KeyBytes, DecodeToPcKeyCodes) {
    const term_case &p = GetParam();
    EXPECT_EQ(hex(decode(p.term, p.c.bytes)), hex(p.c.want));
}

// With chunks of one byte the decoder is asked for a key after every single byte, so each sequence
// passes through all its unfinished states, and none of them may give a key too early.
TEST_P(KeyBytes, DecodeTheSameFedOneByteAtATime) {
    const term_case &p = GetParam();
    EXPECT_EQ(hex(decode(p.term, p.c.bytes, 1)), hex(p.c.want));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyBytes, testing::ValuesIn(term_cases()),
                         [](const testing::TestParamInfo<term_case> &i) {
                             // GoogleTest wants names that are unique and made of letters, digits
                             // and underscores. The terminal in front keeps apart the two cases
                             // called linux_f_keys_elsewhere_are_dropped_whole, which differ only
                             // in their terminal.
                             return std::string(i.param.term) + "_" + i.param.c.name;
                         });

// An ESC may be the key or the start of a sequence, so it is held and a wait of 40 ms is asked
// for. Asking twice without force shows that asking changes nothing; only force turns it into
// 0x011B, and then nothing is left to give.
TEST(KeyDecoder, LoneEscIsHeldUntilForced) {
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\e", 1);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_wait_ms(kd), 40);
    EXPECT_EQ(keydec_next(kd, 1), 0x011B);
    EXPECT_EQ(keydec_wait_ms(kd), -1);
    EXPECT_EQ(keydec_next(kd, 1), -1);
    keydec_free(kd);
}

TEST(KeyDecoder, EscThenLetterInALaterPushIsAlt) {
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\e", 1);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    keydec_push(kd, (const unsigned char *)"a", 1);
    // A wait of 0 says that a key can be taken at once, while -1 says that nothing is held. The
    // letter has settled the ESC, so no force is needed.
    EXPECT_EQ(keydec_wait_ms(kd), 0);
    EXPECT_EQ(keydec_next(kd, 0), 0x1E00);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_wait_ms(kd), -1);
    keydec_free(kd);
}

// Pushed together, the same two bytes are the single key 0x0100, as the alt_esc case has it. What
// makes the difference is the force between the pushes.
TEST(KeyDecoder, ForcingEscThenEscAloneGivesTwoEscKeys) {
    // Each ESC resolved by its own wait is the ESC key, not Alt-ESC.
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\e", 1);
    EXPECT_EQ(keydec_next(kd, 1), 0x011B);
    keydec_push(kd, (const unsigned char *)"\e", 1);
    EXPECT_EQ(keydec_next(kd, 1), 0x011B);
    keydec_free(kd);
}

TEST(KeyDecoder, UnknownCsiIsHeldThenConsumedWhole) {
    keydec *kd = keydec_new("xterm");
    const std::string seq = "\e[1;2;3x";
    // The loop stops before the closing x, so the sequence stays open at each step.
    for (size_t i = 0; i + 1 < seq.size(); i++) {
        keydec_push(kd, (const unsigned char *)&seq[i], 1);
        EXPECT_EQ(keydec_next(kd, 0), -1);
        // ESC and ESC [ may be keys of their own (ESC, Alt-[); past them it is a report or a
        // key cut off, which may come over a slow link in pieces.
        EXPECT_EQ(keydec_wait_ms(kd), i < 2 ? 40 : 500) << "after byte " << i;
    }
    // The x closes the sequence and goes with it, although it would be a key by itself; only the b
    // comes out.
    keydec_push(kd, (const unsigned char *)"xb", 2);
    EXPECT_EQ(keydec_next(kd, 0), 0x3062);
    EXPECT_EQ(keydec_wait_ms(kd), -1);
    keydec_free(kd);
}

TEST(KeyDecoder, ForcedUnfinishedSequenceIsDroppedWhole) {
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\e[15", 4);
    // The four bytes are a valid beginning of F5, ESC [ 1 5 ~, so without force they must wait for
    // the tilde.
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_next(kd, 1), -1); // no Alt-[, '1' or '5'
    EXPECT_EQ(keydec_wait_ms(kd), -1);
    EXPECT_EQ(keydec_room(kd), 256u);
    keydec_free(kd);
}

TEST(KeyDecoder, SequenceLongerThanTheBufferIsDroppedWithoutForcing) {
    // Nothing may be stuck with the buffer full: the reader could then never push again.
    std::string junk = "\e[" + std::string(1000, '1') + "qz";
    // The q closes the sequence of a thousand digits and is dropped with it, so z is the only key.
    // The decoder has to remember that it is inside a sequence after its buffer has been emptied.
    EXPECT_EQ(hex(decode("xterm", junk, 100)), hex({0x2C7A}));
    keydec *kd = keydec_new("xterm");
    std::string head = "\e[" + std::string(300, '2');
    // The string is 302 bytes long, so 46 of them are not taken, and it is for the caller to push
    // them again.
    size_t took = keydec_push(kd, (const unsigned char *)head.data(), head.size());
    EXPECT_EQ(took, 256u);
    EXPECT_EQ(keydec_room(kd), 0u);
    // The answer is -1 as for any unfinished sequence, yet this call has emptied the full buffer,
    // as the room after it shows.
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_room(kd), 256u);
    keydec_free(kd);
}

TEST(KeyDecoder, StringIntroducerAloneIsItsAltKey) {
    // Alt-P, Alt-X and their kin send what begins a string; with nothing after them they are
    // keys.
    EXPECT_EQ(hex(decode("xterm", "\eP")), hex({0x1900}));
    EXPECT_EQ(hex(decode("xterm", "\eX")), hex({0x2D00}));
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\eP", 2);
    // So far this could be Alt-P or the start of a string. The wait is the 40 ms of a key and not
    // the long one of a string, because no byte of a body has come yet.
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_EQ(keydec_wait_ms(kd), 40);
    EXPECT_EQ(keydec_next(kd, 1), 0x1900);
    keydec_free(kd);
}

TEST(KeyDecoder, StringThatPausesIsOverAfterTheStringWait) {
    // Nothing of a string is held, but the decoder asks to be forced so that keys typed after
    // a string cut off are keys again. The wait is far longer than the key wait: a report over
    // a slow link comes in pieces, and the rest of it is never keys.
    keydec *kd = keydec_new("xterm");
    keydec_push(kd, (const unsigned char *)"\e]11;rgb:00", 11);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    // The body is thrown away as it arrives, so the room is whole although the string is still
    // open. Room alone therefore does not tell whether the decoder is idle; the wait does.
    EXPECT_EQ(keydec_room(kd), 256u);
    EXPECT_GE(keydec_wait_ms(kd), 500);
    keydec_push(kd, (const unsigned char *)"/00", 3);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_GE(keydec_wait_ms(kd), 500) << "the wait runs again from each piece";
    // The rest of ST late as well: its ESC waits as long.
    keydec_push(kd, (const unsigned char *)"\e", 1);
    EXPECT_EQ(keydec_next(kd, 0), -1);
    EXPECT_GE(keydec_wait_ms(kd), 500);
    // Force ends the string and takes the held ESC with it: the answer is -1 and not 0x011B, since
    // that ESC belonged to the string's end.
    EXPECT_EQ(keydec_next(kd, 1), -1);
    EXPECT_EQ(keydec_wait_ms(kd), -1);
    // The same x pushed before the force would have been swallowed as part of the string.
    keydec_push(kd, (const unsigned char *)"x", 1);
    EXPECT_EQ(keydec_next(kd, 0), 0x2D78);
    keydec_free(kd);
}

TEST(KeyDecoder, StringAcrossManyPushesIsDroppedWhole) {
    std::string s = "\eP" + std::string(3000, 'q') + "\e\\a";
    // In pieces of 7 the cut after byte 3003 falls between the ESC and the backslash that end the
    // string, so the ending must be recognised across two pushes. In pieces of 256 both arrive
    // together.
    EXPECT_EQ(hex(decode("xterm", s, 7)), hex({0x1E61}));
    EXPECT_EQ(hex(decode("xterm", s, 256)), hex({0x1E61}));
}

TEST(KeyDecoder, StringOfAnyLengthIsDroppedToItsEnd) {
    // A clipboard's OSC 52 is long: none of its body, however long, is keys.
    std::string s = "\e]52;c;" + std::string(100000, 'q') + "\aab";
    // The BEL ends the string, and the a and b right after it, in the same push, are keys again.
    EXPECT_EQ(hex(decode("xterm", s, 100)), hex({0x1E61, 0x3062}));
}

TEST(KeyDecoder, PushNeverTakesMoreThanRoom) {
    keydec *kd = keydec_new("xterm");
    std::string text(300, 'a');
    // Of the 300 bytes 256 are taken and the count tells the caller so; the other 44 stay with the
    // caller. A push into a full decoder takes nothing and leaves what is held untouched.
    EXPECT_EQ(keydec_push(kd, (const unsigned char *)text.data(), text.size()), 256u);
    EXPECT_EQ(keydec_room(kd), 0u);
    EXPECT_EQ(keydec_push(kd, (const unsigned char *)text.data(), text.size()), 0u);
    EXPECT_EQ(keydec_next(kd, 0), 0x1E61);
    // Taking a key gives back just the bytes it was made of, here the one byte of 'a'.
    EXPECT_EQ(keydec_room(kd), 1u);
    keydec_free(kd);
}

TEST(KeyDecoder, PasteInChunksLosesNoKeyAndKeepsOrder) {
    // A few thousand keystrokes of mixed text, cp437 characters and sequences, cut at every
    // chunk size so that sequences and UTF-8 characters straddle the pushes.
    std::string text;
    // Built side by side with the text: each round adds eight keys, so 400 rounds expect 3200
    // codes. A change to the text needs the same change here, in the same order.
    codes want;
    for (int i = 0; i < 400; i++) {
        text += "ab1 ";
        want.insert(want.end(), {0x1E61, 0x3062, 0x0231, 0x3920});
        text += "\xe2\x96\x91";
        want.push_back(0xB0);
        // Even rounds send F10 in the ESC [ form and odd ones F1 in the ESC O form, so both kinds
        // meet the cuts, and the rounds' differing lengths move the cuts along.
        text += (i % 2) ? "\eOP" : "\e[21~";
        want.push_back((i % 2) ? 0x3B00 : 0x4400);
        text += "\e[<0;1;1M"; // dropped whole
        text += "\eOq\r";
        want.insert(want.end(), {0x4F31, 0x1C0D});
    }
    // 255 and 256 lie at the edge of the decoder's buffer, while 4096 exceeds it and is cut down
    // to the room there is.
    for (size_t chunk : {1, 2, 3, 7, 64, 255, 256, 4096}) {
        codes got = decode("xterm", text, chunk);
        // A lost or extra key ends the test here, with the chunk size. The lists are then compared
        // as a whole, so a mismatch does not print thousands of codes.
        ASSERT_EQ(got.size(), want.size()) << "chunk " << chunk;
        EXPECT_TRUE(got == want) << "chunk " << chunk;
    }
}

// A byte alone is decoded once and then remembered: the remembered key must be the one a
// fresh decoder gives, each time the byte comes again.
TEST(KeyDecoder, EachAsciiByteAloneIsTheSameKeyEveryTime) {
    for (const char *term : terms) {
        // This decoder lives through all the rounds, while the expected key comes from a new one
        // for each byte. From the second round on it has seen each byte before.
        keydec *kd = keydec_new(term);
        for (int round = 0; round < 3; round++) {
            for (int b = 0; b < 0x80; b++) {
                // The count of 1 keeps byte 0 in the string, where a C string would be empty. Byte
                // 0x1B works too, because decode forces at its end and so leaves no ESC to join
                // the next byte.
                std::string byte(1, (char)b);
                EXPECT_EQ(hex(decode(kd, byte)), hex(decode(term, byte)))
                    << term << " byte " << b << " round " << round;
            }
        }
        keydec_free(kd);
    }
}

TEST(KeyDecoder, UnknownOrMissingTermStillDecodes) {
    const std::string keys = "\eOP\e[D\e[15~a";
    const codes want = {0x3B00, 0x4B00, 0x3F00, 0x1E61};
    EXPECT_EQ(hex(decode("no-such-terminal", keys)), hex(want));
    const char *saved = getenv("TERM");
    // The value is copied because the pointer from getenv may no longer be good once the
    // environment is changed.
    std::string keep = saved ? saved : "";
    unsetenv("TERM");
    // The cast picks the overload that takes a terminal name; a bare nullptr would fit the one
    // that takes a decoder just as well.
    EXPECT_EQ(hex(decode((const char *)nullptr, keys)), hex(want));
    // A TERM that was not set before stays unset, so later tests see the environment as it was.
    if (saved)
        setenv("TERM", keep.c_str(), 1);
}

struct function_case {
    // A want of -1 means that the PC has no code for the key.
    int number, modifiers, want;
};

class FunctionKeys : public testing::TestWithParam<function_case> {};

TEST_P(FunctionKeys, MapByNumberAndModifier) {
    // The key is made by hand and handed straight to the mapping, so numbers and modifiers can be
    // tried that no byte sequence in the tables above produces. F13 alone and F1 with Shift must
    // both give 0x5400; Ctrl with Shift counts as Ctrl, but Ctrl with Alt gives no key.
    TermKeyKey key = {};
    key.type = TERMKEY_TYPE_FUNCTION;
    key.code.number = GetParam().number;
    key.modifiers = GetParam().modifiers;
    EXPECT_EQ(pc_key_code(&key), GetParam().want)
        << "F" << GetParam().number << " mods " << GetParam().modifiers;
}

// F13-F22 are Shift-F1..F10, F25-F34 Ctrl-F1..F10 and F49-F58 Alt-F1..F10 in terminfo.
INSTANTIATE_TEST_SUITE_P(
    Keys, FunctionKeys,
    testing::Values(
        function_case{1, 0, 0x3B00}, function_case{10, 0, 0x4400}, function_case{11, 0, -1},
        function_case{12, 0, -1}, function_case{13, 0, 0x5400}, function_case{22, 0, 0x5D00},
        function_case{23, 0, -1}, function_case{25, 0, 0x5E00}, function_case{34, 0, 0x6700},
        function_case{49, 0, 0x6800}, function_case{58, 0, 0x7100}, function_case{64, 0, -1},
        function_case{0, 0, -1}, function_case{1, TERMKEY_KEYMOD_SHIFT, 0x5400},
        function_case{1, TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_SHIFT, 0x5E00},
        function_case{1, TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_ALT, -1}, function_case{3, 39, -1}),
    [](const testing::TestParamInfo<function_case> &i) {
        std::string name = "F" + std::to_string(i.param.number);
        // A copy from which each named bit is removed, so that what remains is the modifiers
        // without a word.
        int mods = i.param.modifiers;
        for (auto [bit, word] :
             {std::pair{TERMKEY_KEYMOD_SHIFT, "Shift"}, std::pair{TERMKEY_KEYMOD_ALT, "Alt"},
              std::pair{TERMKEY_KEYMOD_CTRL, "Ctrl"}})
            if (mods & bit) {
                name += word;
                mods &= ~bit;
            }
        // Keeps an unnamed modifier visible in the test's name: 39 is Shift, Alt and Ctrl, which
        // make 7, and 32 more, so that case is called F3ShiftAltCtrlAndModifier32.
        if (mods)
            name += "AndModifier" + std::to_string(mods);
        return name;
    });
