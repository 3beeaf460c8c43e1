// The text window on a terminal, with ANSI/ECMA-48 sequences, and the status area below it.
//
// The window is kept in a struct window and mirrored on the terminal; output collects in one
// buffer that is written out before every wait. The terminal's scrolling region is the window,
// so a new line on its last row scrolls the window and leaves the status area in place.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/cp437.h"
#include "core/scr_text.h"
#include "core/window.h"
#include "pc/linux.h"
#include "pc/pc.h"

enum { MENU_ROWS = 19 }; // the menu with its prompt line must fit in the window

static struct window win;
static int status_rows;
static bool started;
static int term_x, term_y; // where the terminal's cursor is, 0 when not known
static bool xterm_like;

static char out[1 << 16];
static size_t out_len;

static void out_write_all(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return; // the terminal is gone; SIGHUP ends the program
        p += w;
        n -= (size_t)w;
    }
}

static void out_drain(void) {
    out_write_all(out, out_len);
    out_len = 0;
}

static void out_bytes(const char *s, size_t n) {
    if (out_len + n > sizeof out)
        out_drain();
    if (n > sizeof out) {
        out_write_all(s, n);
        return;
    }
    memcpy(out + out_len, s, n);
    out_len += n;
}

static void out_str(const char *s) {
    out_bytes(s, strlen(s));
}

static void out_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void out_fmt(const char *fmt, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0)
        out_bytes(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

static void move_to(int x, int y) {
    if (term_x == x && term_y == y)
        return;
    out_fmt("\x1b[%d;%dH", y, x);
    term_x = x;
    term_y = y;
}

static void draw_row(int r) {
    move_to(1, r);
    out_str("\x1b[2K");
    int last = WIN_COLS;
    while (last > 0 && win.cell[r - 1][last - 1] == ' ')
        last--;
    for (int c = 0; c < last; c++)
        out_str(cp437_utf8[win.cell[r - 1][c]]);
    term_x = last + 1 > WIN_COLS ? 0 : last + 1;
}

int screen_status_rows(void) {
    return status_rows;
}

void screen_status(const char lines[][512], int n) {
    if (!started)
        return;
    for (int i = 0; i < status_rows; i++) {
        move_to(1, win.rows + 1 + i);
        out_str("\x1b[2K");
        if (i < n) {
            out_str(lines[i]);
            out_str("\x1b[0m");
        }
        term_x = 0;
    }
}

static void layout(int wanted) {
    int rows = term_rows();
    status_rows = wanted;
    if (rows - status_rows < MENU_ROWS)
        status_rows = rows - MENU_ROWS > 1 ? rows - MENU_ROWS : 1;
    if (rows - status_rows < 1)
        status_rows = 0;
    if (win.rows == 0)
        win_init(&win, rows - status_rows);
    else
        win_resize(&win, rows - status_rows);
    out_fmt("\x1b[1;%dr", win.rows);
    term_x = term_y = 0;
}

// Application keypad mode, so keypad digits arrive apart from the typewriter row; xterm only
// sends them that way with its NumLock override off. Then the window and the status area.
static void take_terminal(int status_wanted) {
    out_str("\x1b=");
    if (xterm_like)
        out_str("\x1b[?1035l");
    layout(status_wanted);
    started = true;
}

void screen_start(int status_rows) {
    const char *term = getenv("TERM");
    xterm_like = term && strncmp(term, "xterm", 5) == 0;
    out_str("\x1b[0m");
    take_terminal(status_rows);
}

void screen_relayout(int status_rows) {
    // Also the way back after a stop, which gave the terminal back with screen_restore.
    if (win.rows == 0)
        return;
    take_terminal(status_rows);
    for (int r = 1; r <= win.rows; r++)
        draw_row(r);
}

void screen_flush(void) {
    if (!started)
        return;
    move_to(win.x, win.y);
    out_drain();
}

void screen_restore(void) {
    if (!started)
        return;
    started = false;
    // The screen keeps its last contents; the shell goes on below them.
    out_str("\x1b[r\x1b>");
    if (xterm_like)
        out_str("\x1b[?1035h");
    out_fmt("\x1b[0m\x1b[?25h\x1b[%d;1H\r\n", win.rows + status_rows);
    out_drain();
}

void scr_clear(void) {
    win_clear(&win);
    for (int r = 1; r <= win.rows; r++) {
        move_to(1, r);
        out_str("\x1b[2K");
    }
}

void scr_goto(int x, int y) {
    win_goto(&win, x, y);
}

static void put(uint8_t b) {
    int x = win.x, y = win.y;
    int e = win_put(&win, b);
    if (e & WIN_DREW) {
        move_to(x, y);
        out_str(cp437_utf8[b]);
        term_x = x + 1 > WIN_COLS ? 0 : x + 1;
    }
    if (e & WIN_SCROLLED) {
        move_to(1, win.rows);
        out_str("\n");
        term_x = 0;
    }
    if (e & WIN_BEEP)
        out_str("\a");
}

void scr_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    scr_vformat(put, fmt, ap);
    va_end(ap);
}
