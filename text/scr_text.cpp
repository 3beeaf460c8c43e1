#include "text/scr_text.h"

#include <stdio.h>

// Text and "%c" alone, as every echo of a typed key is, need no printf: after the wait for the
// key its code is cold, and the key's byte goes out on the line only after its echo.
static bool only_chars(const char *fmt) {
    for (const char *p = fmt; *p; p++) {
        if (*p == '%' && *++p != 'c' && *p != '%')
            return false;
    }
    return true;
}

void scr_vformat(void (*put)(uint8_t), const char *fmt, va_list ap) {
    if (only_chars(fmt)) {
        int n = 0;
        for (const char *p = fmt; *p && n < SCR_TEXT_MAX; p++, n++) {
            if (*p != '%')
                put((uint8_t)*p);
            else if (*++p == 'c')
                put((uint8_t)va_arg(ap, int));
            else
                put('%');
        }
        return;
    }
    char text[SCR_TEXT_MAX + 1];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0)
        return;
    if (n > SCR_TEXT_MAX)
        n = SCR_TEXT_MAX;
    for (int i = 0; i < n; i++)
        put((uint8_t)text[i]);
}
