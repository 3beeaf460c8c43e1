// The text of a scr_printf, formatted the same way on every machine that shows it.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// The longest text one call shows; more is cut. The program's longest is a reply of 49 bytes,
// and a fixed buffer keeps the formatting heap-free.
enum { SCR_TEXT_MAX = 1023 };

// Formats fmt and hands each byte of the text to put, in order. The count, not a terminating 0,
// says how many: "%c" of 0 is a byte to show.
void scr_vformat(void (*put)(uint8_t), const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
