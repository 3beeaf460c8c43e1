// Code page 437 as the PC screen shows it: every byte has a glyph, control bytes included.
#pragma once

#include <stdint.h>

// The UTF-8 glyph of every byte: 0x00 a blank, 0x01-0x1F and 0x7F the PC's control glyphs
// (ETB as ↨, ESC as ←), 0x20-0x7E ASCII, 0x80-0xFF code page 437.
extern const char *const cp437_utf8[256];

// A plain ASCII stand-in for every byte's glyph, for terminals that cannot show the glyph: never
// a control character (ETB as '|', ESC as '<', the shaded block as '#', 'é' as 'e').
extern const char cp437_ascii[257];

// The byte whose glyph is the Unicode code point cp, or -1 when code page 437 has none.
// Control glyphs count: U+2190 gives 0x1B.
int cp437_from_unicode(uint32_t cp);
