/*
 * Counts the bytes that begin a character; malformed sequences go undetected.
 */
#include "text/utf8.h"

int utf8_columns(const char *s) {
    int n = 0;
    for (const unsigned char *u = (const unsigned char *)s; *u; u++)
        n += (*u & 0xC0) != 0x80;
    return n;
}
