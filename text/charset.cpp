#include "text/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "text/cp437.h"

enum { GLYPH_BYTES = 8 };

// The charset's state: what the locale's charset is, and the glyphs in it.
static struct {
    bool utf8 = true;
    bool plain_c; // the C or POSIX locale
    char glyph[256][GLYPH_BYTES];
    iconv_t to_charset = (iconv_t)-1;
} charset;

// A byte that a terminal acts on instead of showing: C0, DEL and, in an 8-bit charset, C1.
static bool is_control(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// One character, UTF-8, in the charset; false when the charset has no safe form of it.
static bool convert(const char *in, size_t n, char *out, size_t size) {
    if (charset.to_charset == (iconv_t)-1)
        return false;
    iconv(charset.to_charset, nullptr, nullptr, nullptr, nullptr);
    char *src = const_cast<char *>(in), *dst = out;
    size_t left = n, room = size - 1;
    if (iconv(charset.to_charset, &src, &left, &dst, &room) == (size_t)-1 || left != 0 ||
        iconv(charset.to_charset, nullptr, nullptr, &dst, &room) == (size_t)-1 || dst == out)
        return false;
    *dst = 0;
    for (char *p = out; p < dst; p++)
        if (is_control((unsigned char)*p))
            return false;
    return true;
}

// The locale the environment names for LC_CTYPE, as setlocale would take it.
static const char *named_locale(void) {
    static const char *const vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *v : vars) {
        // An empty variable counts as unset, and the search goes on to the next.
        const char *value = getenv(v);
        if (value && *value)
            return value;
    }
    return "";
}

void charset_start(const char *name) {
    const char *wanted = name ? name : named_locale();
    if (strcasestr(wanted, "UTF-8") || strcasestr(wanted, "UTF8")) {
        charset.utf8 = true;
        charset.plain_c = false;
        return;
    }
    const char *taken = setlocale(LC_CTYPE, wanted);
    const char *codeset = nl_langinfo(CODESET);
    charset.utf8 = strcmp(codeset, "UTF-8") == 0;
    charset.plain_c = !taken || strcmp(taken, "C") == 0 || strcmp(taken, "POSIX") == 0;
    if (charset.utf8)
        return;
    if (charset.to_charset != (iconv_t)-1)
        iconv_close(charset.to_charset);
    charset.to_charset = iconv_open(codeset, "UTF-8");
    for (int b = 0; b < 256; b++) {
        const char *g = cp437_utf8[b];
        if (b >= 0x20 && b < 0x7F) {
            charset.glyph[b][0] = (char)b;
            charset.glyph[b][1] = 0;
        } else if (!convert(g, strlen(g), charset.glyph[b], GLYPH_BYTES)) {
            charset.glyph[b][0] = cp437_ascii[b];
            charset.glyph[b][1] = 0;
        }
    }
}

bool charset_is_utf8(void) {
    return charset.utf8;
}

bool charset_is_plain_c(void) {
    return charset.plain_c;
}

const char *charset_glyph(uint8_t b) {
    return charset.utf8 ? cp437_utf8[b] : charset.glyph[b];
}

// The length of the UTF-8 character at p (1 for a byte out of place) and its code point.
static size_t utf8_char(const unsigned char *p, uint32_t *cp) {
    size_t len = p[0] < 0x80             ? 1
                 : (p[0] & 0xE0) == 0xC0 ? 2
                 : (p[0] & 0xF0) == 0xE0 ? 3
                 : (p[0] & 0xF8) == 0xF0 ? 4
                                         : 1;
    *cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            // The byte that broke the character is not counted, so it is read next as a start of
            // its own.
            return i;
        }
        *cp = *cp << 6 | (p[i] & 0x3F);
    }
    return len;
}

// Signs of the program's own texts that code page 437 lacks.
static char stand_in(uint32_t cp) {
    switch (cp) {
    case 0x25B8: // ▸
        return '>';
    case 0x2260: // ≠
        return '#';
    case 0x2026: // …
        return '.';
    case 0x00D7: // ×
        return 'x';
    }
    return '?';
}

void charset_text(const char *in, char *out, size_t size) {
    if (size == 0)
        return;
    size_t n = 0;
    const unsigned char *p = (const unsigned char *)in;
    while (*p) {
        char piece[GLYPH_BYTES + 1];
        size_t len;
        if (charset.utf8 || *p < 0x80) {
            len = 1;
            if (*p == 0x1B) {
                // An escape sequence, up to its final byte.
                while (p[len] && (len == 1 || p[len] < 0x40 || p[len] > 0x7E))
                    len++;
                if (p[len])
                    len++;
            }
            if (n + len >= size)
                break;
            memcpy(out + n, p, len);
            n += len;
            p += len;
            continue;
        }
        uint32_t cp;
        len = utf8_char(p, &cp);
        int b = cp437_from_unicode(cp);
        if (b >= 0)
            strcpy(piece, charset_glyph((uint8_t)b));
        else if (!convert((const char *)p, len, piece, sizeof piece)) {
            piece[0] = stand_in(cp);
            piece[1] = 0;
        }
        p += len;
        size_t k = strlen(piece);
        if (n + k >= size)
            break;
        memcpy(out + n, piece, k);
        n += k;
    }
    out[n] = 0;
}
