/*
 * Formats into a bounded buffer and feeds put byte by byte; vsnprintf returns the uncut length,
 * hence the clamp.
 */
#include "core/scr_text.h"

#include <stdio.h>

void scr_vformat(void (*put)(uint8_t), const char *fmt, va_list ap) {
    char text[SCR_TEXT_MAX + 1];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0)
        return;
    if (n > SCR_TEXT_MAX)
        n = SCR_TEXT_MAX;
    for (int i = 0; i < n; i++)
        put((uint8_t)text[i]);
}
