// The terminal's character set, as the locale's LC_CTYPE names it: the glyphs of code page 437
// and the program's UTF-8 texts written in it. In a UTF-8 locale everything passes as it is;
// in any other, a glyph the charset has is converted, and every other one is a plain ASCII
// stand-in. Nothing written is ever a byte a terminal takes as a control character.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Takes the charset of the locale `name`, or of the one the environment names (LC_ALL, LC_CTYPE,
// LANG) when it is null, and makes it LC_CTYPE. A name that says UTF-8 is taken at its word,
// without loading the locale's data (which costs a process some 200 kB). Until then glyphs and
// texts stay UTF-8.
void charset_start(const char *name);
bool charset_is_utf8(void);
// LC_CTYPE is the plain C locale, which has nothing beyond ASCII.
bool charset_is_plain_c(void);

// How byte b of code page 437 shows in the charset.
const char *charset_glyph(uint8_t b);

// Writes the UTF-8 text `in` into `out` (at most size bytes with the closing 0) in the charset,
// one character for one: escape sequences (SGR) pass as they are, code page 437 glyphs as
// charset_glyph gives them, anything else converted or '?'.
void charset_text(const char *in, char *out, size_t size);
