// The text window as the PC console keeps it: 80 columns, a cursor, and the console's actions
// for the control bytes it acts on. The terminal and the scripted test screen both draw from it.
//
// The program's screens were laid out for the PC's 25-row text mode: the menu takes 19 rows and
// what is typed below it, or the fill, scrolls the screen only once it passes row 25. A terminal
// shows the window through a view of as many rows as it has room for; see win_layout.
#pragma once

#include <stdint.h>

enum {
    WIN_COLS = 80,
    WIN_MAX_ROWS = 256,
    WIN_PC_ROWS = 25,   // the PC's text screen, whatever the terminal's size
    WIN_MENU_ROWS = 19, // the menu with the line below it, where typing starts
};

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
// Writes one byte at the cursor. LF starts a new line at column 1, CR returns to column 1, BS
// moves one left, TAB moves to the next multiple of 8 and BEL beeps; every other byte is a glyph.
// A glyph in the last column, or a new line on the last row, scrolls the window.
int win_put(struct window *w, uint8_t b);

// How a terminal of term_rows lines is shared: the status area gets the lines it needs as far as
// the window keeps the menu's rows, the window's view takes up to all of its rows from what is
// left, and the status area may grow into what the view leaves, up to status_most lines.
// too_small: not even the menu and one status line fit.
struct win_layout {
    int view_rows, status_rows;
    bool too_small;
};
struct win_layout win_layout_for(int term_rows, int win_rows, int status_needed, int status_most);

// The rows of the window a terminal shows. With fewer rows than the window it shows the top of
// the window while the cursor is within them, and from then on the rows ending at the cursor's:
// the view follows the cursor and moves back up only when the window is cleared, or when the
// cursor is put above it.
struct win_view {
    int rows; // lines shown, 1..the window's rows
    int top;  // the window's row on the first of them, from 1
};
void view_home(struct win_view *v); // after a clear: the top rows
// After the cursor moved to row y: gives how many rows the view moved down (negative: up).
int view_follow(struct win_view *v, int y);
// A new number of rows: the view is worked out afresh for the cursor on row y.
void view_resize(struct win_view *v, int rows, int y);
