// Glyphs and texts in the charset of the locale.
#include <gtest/gtest.h>

#include <locale.h>

#include <string>

#include "text/charset.h"
#include "text/cp437.h"

namespace {

// Runs with LC_CTYPE set to `name` and puts it back after.
struct in_locale {
    // charset_start runs even when the locale is missing, so a test must look at ok before it
    // expects anything of the charset.
    explicit in_locale(const char *name) {
        ok = setlocale(LC_CTYPE, name) != nullptr;
        charset_start(name);
    }
    ~in_locale() { charset_start("C"); }
    bool ok;
};

std::string text(const char *in) {
    char out[256];
    charset_text(in, out, sizeof out);
    return out;
}

} // namespace

TEST(Charset, StandInsAreAsciiAndNeverControlBytes) {
    for (int b = 0; b < 256; b++) {
        unsigned char c = (unsigned char)cp437_ascii[b];
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
    }
    EXPECT_EQ(cp437_ascii[0x17], '|');
    EXPECT_EQ(cp437_ascii[0xB2], '#');
    EXPECT_EQ(cp437_ascii[0x82], 'e');
}

// In the long text the ellipsis becomes a single '.', and the euro sign, which CP437 lacks,
// becomes '?'. The escape sequences must come through byte for byte.
TEST(Charset, TheCLocaleGivesStandInsAndKeepsSequences) {
    in_locale c("C");
    ASSERT_TRUE(c.ok);
    EXPECT_FALSE(charset_is_utf8());
    EXPECT_TRUE(charset_is_plain_c());
    EXPECT_STREQ(charset_glyph(0xB2), "#");
    EXPECT_STREQ(charset_glyph('A'), "A");
    EXPECT_STREQ(charset_glyph(0x1B), "<");
    // One character for one; the reverse video of the cursor passes.
    EXPECT_EQ(text("COM2 ▸ ▐\x1b[7m▓\x1b[0mé ≠ x…€"), "COM2 > |\x1b[7m#\x1b[0me # x.?");
    EXPECT_EQ(text("B2 × 40  fill"), "B2 x 40  fill");
}

TEST(Charset, Utf8PassesAsItIs) {
    in_locale u("C.UTF-8");
    if (!u.ok)
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_TRUE(charset_is_utf8());
    EXPECT_FALSE(charset_is_plain_c());
    EXPECT_STREQ(charset_glyph(0x17), "↨");
    EXPECT_EQ(text("▐\x1b[7m▓\x1b[0m≠"), "▐\x1b[7m▓\x1b[0m≠");
}

// The limit counts output, not input: four bytes hold 'a', 'b', one '#' and the terminating null.
// The second ▓ finds no room and is left out whole, though each ▓ is three bytes of UTF-8 on the
// way in.
TEST(Charset, TextIsCutWholeAtTheEndOfTheBuffer) {
    in_locale c("C");
    char out[4];
    charset_text("ab▓▓", out, sizeof out);
    EXPECT_STREQ(out, "ab#");
}
