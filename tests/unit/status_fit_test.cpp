// A port's status in one line of the window: the name through the glyph table, shortened in the
// middle, the text cut only when the name cannot give way any further.
#include <gtest/gtest.h>

#include <string>

#include "text/status_fit.h"

namespace {

// 62 characters, long enough to need shortening at 80 columns. The part that identifies the
// adapter sits near the end.
const char by_id[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// Columns on screen of a UTF-8 text: every byte that does not continue a character.
int columns(const std::string &s) {
    // The ellipsis is E2 80 A6 in UTF-8: the first byte counts, the other two have 10 as their top
    // bits and do not, so it takes one column. This holds for characters one column wide.
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

struct fit_case {
    const char *what;
    int cols;
    const char *name, *text;
    const char *want;
};

class StatusFit : public testing::TestWithParam<fit_case> {};

TEST_P(StatusFit, FitsTheWidthAndKeepsWhatTellsPortsApart) {
    auto &c = GetParam();
    char out[512];
    status_fit(out, sizeof out, c.cols, "COM2", c.name, c.text);
    EXPECT_EQ(std::string(out), c.want);
    // Also catches a row whose expected text is itself too wide.
    EXPECT_LE(columns(out), c.cols);
}

// At 80 columns the label and punctuation take 9 and the text 40, leaving 31 for the name: 7 from
// its start, the ellipsis and 23 from its end. At 60 the name stops shrinking at 25, so the text
// is cut to the remaining 26, ellipsis included.
const fit_case fit_cases[] = {
    {"fits", 80, "/dev/ttyUSB0", "9600 8N1", "COM2 (/dev/ttyUSB0): 9600 8N1"},
    {"no name", 80, nullptr, "not connected", "COM2: not connected"},
    {"by-id name whole when the window is wide", 140, by_id,
     "not found; plug it in or check DSPDEMO_COM2",
     "COM2 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0): not found; plug it "
     "in or check DSPDEMO_COM2"},
    {"by-id name gives way in the middle at 80", 80, by_id,
     "not found; not sent: frame L; plug it in",
     "COM2 (/dev/se…ART_A50285BI-if00-port0): not found; not sent: frame L; plug it in"},
    {"the name takes what the text leaves", 100, by_id, "9600 8N1",
     "COM2 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0): 9600 8N1"},
    {"shortened just enough at 120", 120, by_id,
     "gone (Input/output error); plug it back in to use it again",
     "COM2 (/dev/serial/b…TDI_FT232R_USB_UART_A50285BI-if00-port0): gone (Input/output "
     "error); plug it back in to use it again"},
    {"text cut at its end once the name is down to its share", 60, by_id,
     "not found; plug it in or check DSPDEMO_COM2",
     "COM2 (/dev/s…50285BI-if00-port0): not found; plug it in or …"},
    {"control bytes shown as glyphs", 80, "/tmp/\x1b]0;owned\x07", "9600 8N1",
     "COM2 (/tmp/←]0;owned•): 9600 8N1"},
    {"narrower than the label", 3, "/dev/ttyS0", "9600 8N1", "COM"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusFit, testing::ValuesIn(fit_cases),
                         [](const testing::TestParamInfo<fit_case> &i) {
                             std::string n;
                             for (const char *p = i.param.what; *p; p++)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

TEST(NameFit, KeepsItsStartAndThreeTimesAsMuchOfItsEnd) {
    char out[64];
    // One column goes to the ellipsis; of the other 9, a quarter rounded down gives 2 for the
    // start and 7 for the end. The return value counts columns, not bytes: this result is 12 bytes
    // long.
    EXPECT_EQ(name_fit(out, sizeof out, 10, "/dev/ttyUSB0"), 10);
    EXPECT_STREQ(out, "/d…ttyUSB0");
    EXPECT_EQ(name_fit(out, sizeof out, 20, "/dev/ttyUSB0"), 12);
    EXPECT_STREQ(out, "/dev/ttyUSB0");
}

TEST(NameFit, NeverWritesPastTheBuffer) {
    char out[8];
    // The width of 80 would let the whole name through, so the buffer size is the only limit that
    // applies here.
    name_fit(out, sizeof out, 80, by_id);
    EXPECT_LE(strlen(out), sizeof out - 1);
}

} // namespace
