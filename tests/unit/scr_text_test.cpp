// The text of a screen write: every byte of the formatted text, a NUL from "%c" included, and no
// more than the longest text one write shows.
#include <gtest/gtest.h>

#include <string>

#include "core/scr_text.h"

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

TEST(ScreenText, LongTextIsCutAtTheLongestAWriteShows) {
    std::string line(SCR_TEXT_MAX + 100, 'x');
    format("%s", line.c_str());
    EXPECT_EQ(shown, line.substr(0, SCR_TEXT_MAX));
    format("%s", line.substr(0, SCR_TEXT_MAX).c_str());
    EXPECT_EQ(shown.size(), (size_t)SCR_TEXT_MAX);
}

} // namespace
