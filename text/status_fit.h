// A port's status as one line of the window: "COM2 (/dev/ttyUSB0): 9600 8N1".
//
// Every byte of the name and the text is shown as its glyph, so a name or a program name that
// carries control bytes cannot reach the terminal as a command. When the line is too narrow the
// name gives way first, shortened in the middle: its start says what kind of device it is, its
// end tells two adapters apart (by-id names end in the serial number and the interface).
#pragma once

#include <stddef.h>

// Room for one status line: its UTF-8 glyphs, SGR sequences and the terminating 0.
enum { STATUS_LINE_BYTES = 512 };

// Writes label, name and text into out (UTF-8, at most size bytes with the terminating 0), in at
// most cols columns. name may be null: "COM1: text". What does not fit of the text after the
// name has given way is cut at the end, with "…".
void status_fit(char *out, size_t size, int cols, const char *label, const char *name,
                const char *text);

// The name in at most cols columns, as glyphs: whole when it fits, otherwise its start, "…" and
// its end, the end three times as long as the start. Gives the columns written.
int name_fit(char *out, size_t size, int cols, const char *name);
