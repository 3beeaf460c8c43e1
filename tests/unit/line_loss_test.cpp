// What the line lost, named from the bytes meant for it: frames by their letter, the printer
// switch, the fill, typed characters; the report lasts until a byte goes out whole.
#include <gtest/gtest.h>

#include <string>

#include "protocol/line_loss.h"
#include "harness/frames.h"

namespace {

// Runs scripted bytes through the loss tracker and checks the words it reports. Each case gives
// the bytes meant for the line and, letter for letter, whether each went out; ll_start clears the
// tracker, ll_byte takes the bytes in order, and then ll_text, ll_any and ll_in_unit are asked
// about the result. The tracker has to follow sent bytes as well as dropped ones, since they tell
// it which frame a later loss belongs to and when a report is over.
struct loss_case {
    const char *what;
    std::string bytes;
    std::string sent; // one letter a byte: 's' went out, 'x' was dropped
    const char *lost; // what the status says; "" for nothing
    bool in_unit;     // a frame or sequence is left open
};

class LineLoss : public testing::TestWithParam<loss_case> {};

TEST_P(LineLoss, NamesWhatWasDroppedUntilAByteGoesOutWhole) {
    auto &c = GetParam();
    // The two strings are read with one index, so a shorter sent string would be read past its
    // end; the test stops here instead.
    ASSERT_EQ(c.bytes.size(), c.sent.size());
    line_loss l;
    ll_start(&l);
    for (size_t i = 0; i < c.bytes.size(); i++)
        ll_byte(&l, (uint8_t)c.bytes[i], c.sent[i] == 's');
    char buf[128];
    EXPECT_STREQ(ll_text(&l, buf, sizeof buf), c.lost);
    // ll_any has to agree with the text: it is true exactly when the expected text is not empty.
    EXPECT_EQ(ll_any(&l), *c.lost != 0);
    EXPECT_EQ(ll_in_unit(&l), c.in_unit);
}

// A cursor frame is five bytes, EOT, SOH, the letter P, one parameter and ETB, which is why its
// cases have five letters in sent.
const std::string fill(40, frames::fill_byte), cursor = frames::cursor(12);
const std::string clear = frames::clear(40, 1), printer_on = "\x1bG", display_on = "\x1bS";

// A byte that goes out does not by itself end a report: in "xxsss" the last three belong to the
// frame already damaged, so "frame P" stays. In "xxxxxs" the sixth byte starts a new frame, and
// that clears it.
const loss_case loss_cases[] = {
    {"all sent", cursor + "ab", "sssssss", "", false},
    {"a whole frame", cursor, "xxxxx", "frame P", false},
    {"a frame from its ETB on", cursor, "ssssx", "frame P", false},
    {"a frame whose start was lost and rest went", cursor, "xxsss", "frame P", false},
    {"a frame lost so far", cursor.substr(0, 3), "xxx", "frame P", true},
    {"a frame before its letter", cursor.substr(0, 1), "x", "frame ?", true},
    {"two frames", cursor + clear, "xxxxxxxxxxx", "frames P C", false},
    {"the next frame out whole ends the report", cursor + clear, "xxxxxssssss", "", false},
    {"its first byte out is enough", cursor + clear.substr(0, 1), "xxxxxs", "", true},
    {"the printer switch", printer_on, "xx", "printer switch", false},
    {"the display switch back", display_on, "sx", "printer switch", false},
    {"frames sent while the printer has the line", printer_on + cursor, "ssxxxxx", "frame P",
     false},
    {"the fill", fill, std::string(20, 's') + std::string(20, 'x'), "fill", false},
    {"the fill lost, the rest taken later", fill, std::string(20, 'x') + std::string(20, 's'),
     "fill", false},
    {"typed characters", "abc", "xxx", "3 typed characters", false},
    {"one typed character", "ab", "sx", "1 typed character", false},
    {"a typed Ctrl-D is a character", "\x04q", "xx", "2 typed characters", false},
    {"a typed character out ends the report", "abc", "xxs", "", false},
    {"everything at once", cursor + fill + "hi" + printer_on,
     std::string(5, 'x') + std::string(40, 'x') + "xx" + "xx",
     "frame P, printer switch, fill, 2 typed characters", false},
    {"a broken frame's rest does not end the report", std::string("\x04\x01Z12\x17", 6), "xsssss",
     "frame Z", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, LineLoss, testing::ValuesIn(loss_cases),
                         [](const testing::TestParamInfo<loss_case> &i) {
                             std::string n;
                             // Blanks, commas and apostrophes become underscores, as test names
                             // allow nothing else; two descriptions that differ only in those
                             // would clash.
                             for (const char *p = i.param.what; *p; p++)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

TEST(LineLoss, CountsFramesBeyondTheLettersItNames) {
    line_loss l;
    ll_start(&l);
    // Eight lost frames are two more than the text names by letter, so it lists six and ends in
    // "+2".
    for (int i = 0; i < 8; i++)
        for (char b : frames::cursor(1))
            ll_byte(&l, (uint8_t)b, false);
    char buf[128];
    EXPECT_STREQ(ll_text(&l, buf, sizeof buf), "frames P P P P P P +2");
}

} // namespace
