// The text of a screen write: every byte of the formatted text, a NUL from "%c" included, and no
// more than the longest text one write shows.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "text/scr_text.h"

namespace {

std::string shown;

void collect(uint8_t b) {
    shown += (char)b;
}

void format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void format(const char *fmt, ...) {
    shown.clear();
    va_list ap;
    va_start(ap, fmt);
    scr_vformat(collect, fmt, ap);
    va_end(ap);
}

TEST(ScreenText, NulFromPercentCIsAByteToShow) {
    format("a%cb", 0);
    EXPECT_EQ(shown, std::string("a\0b", 3));
}

std::string printed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return std::string(text, (size_t)n);
}

// Text with only "%c" and "%%" in it is shown without printf; it must come out as printf's.
TEST(ScreenText, TextAndCharsComeOutAsPrintfMakesThem) {
    format("\nF1.   PC RS232");
    EXPECT_EQ(shown, printed("\nF1.   PC RS232"));
    format("%c", 'x');
    EXPECT_EQ(shown, "x");
    format("%c%c-%c", 0xDB, 'a', 0x17);
    EXPECT_EQ(shown, printed("%c%c-%c", 0xDB, 'a', 0x17));
    format("100%% %c%%", 'y');
    EXPECT_EQ(shown, "100% y%");
    format("%c %d %s", 'z', 42, "ok");
    EXPECT_EQ(shown, "z 42 ok");
    format("COM%d%c", 2, '!');
    EXPECT_EQ(shown, "COM2!");
}

TEST(ScreenText, LongTextIsCutAtTheLongestAWriteShows) {
    std::string line(SCR_TEXT_MAX + 100, 'x');
    format("%s", line.c_str());
    EXPECT_EQ(shown, line.substr(0, SCR_TEXT_MAX));
    format("%s", line.substr(0, SCR_TEXT_MAX).c_str());
    EXPECT_EQ(shown.size(), (size_t)SCR_TEXT_MAX);
    // The same cut for text that needs no printf.
    std::string text = line + "%c";
    format(text.c_str(), 'y');
    EXPECT_EQ(shown, line.substr(0, SCR_TEXT_MAX));
}

} // namespace
