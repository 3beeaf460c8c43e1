#include "text/cp437.h"

#include <string.h>

const char *const cp437_utf8[256] = {
#include "text/cp437_table.inc"
};

// Rows of 32 bytes: the control glyphs, ASCII, the accented letters, the box drawing (corners
// and joints as '+'), the shades and blocks as '#' (half blocks as '|'), the Greek letters and
// the mathematical signs.
const char cp437_ascii[257] = " @@*****#o#mfdd*><|!PS_|^v><L-^v"
                              " !\"#$%&'()*+,-./0123456789:;<=>?"
                              "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                              "`abcdefghijklmnopqrstuvwxyz{|}~^"
                              "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
                              "aiounNao?--//!<>###|+++++++|++++"
                              "++++-++++++++-+++++++++++++##||#"
                              "aBGpSsutFOOd8fen=+><()/~o..vn2# ";

static uint32_t decode_utf8(const char *s) {
    const unsigned char *u = (const unsigned char *)s;
    if (u[0] < 0x80)
        return u[0];
    if ((u[0] & 0xE0) == 0xC0)
        return (uint32_t)(u[0] & 0x1F) << 6 | (u[1] & 0x3F);
    return (uint32_t)(u[0] & 0x0F) << 12 | (uint32_t)(u[1] & 0x3F) << 6 | (u[2] & 0x3F);
}

int cp437_from_unicode(uint32_t cp) {
    // 0x00 and 0x20 share the blank; a space is the space.
    if (cp == ' ')
        return ' ';
    for (int b = 1; b < 256; b++)
        if (decode_utf8(cp437_utf8[b]) == cp)
            return b;
    return -1;
}
