// The text window as the PC console keeps it: 80 columns, a cursor, and the console's actions
// for the control bytes it acts on. The terminal and the scripted test screen both draw from it.
#pragma once

#include <stdint.h>

enum { WIN_COLS = 80, WIN_MAX_ROWS = 256 };

struct window {
    int rows; // height in lines, 1..WIN_MAX_ROWS
    int x, y; // cursor, counted from 1
    uint8_t cell[WIN_MAX_ROWS][WIN_COLS];
};

// What writing a byte did, for whoever mirrors the window on a device.
enum { WIN_DREW = 1, WIN_SCROLLED = 2, WIN_BEEP = 4 };

void win_init(struct window *w, int rows);
void win_clear(struct window *w);
void win_goto(struct window *w, int x, int y); // out-of-window positions are clamped
void win_resize(struct window *w, int rows);   // keeps the top lines, clamps the cursor
// Writes one byte at the cursor. LF starts a new line at column 1, CR returns to column 1, BS
// moves one left, TAB moves to the next multiple of 8 and BEL beeps; every other byte is a glyph.
// A glyph in the last column, or a new line on the last row, scrolls the window.
int win_put(struct window *w, uint8_t b);
