// The text window on a terminal, with ANSI/ECMA-48 sequences, and the status area below it.
//
// The window is kept in a struct window and mirrored on the terminal; output collects in one
// buffer that is written out before every wait. The terminal's scrolling region is the window,
// so a new line on its last row scrolls the window and leaves the status area in place.
//
// The window is always the menu's 19 rows, whatever the terminal's size, so that nothing in it
// depends on the terminal: a resize repaints it from the model. A terminal too small for it and
// the port in use's status line shows only a notice, while the program goes on underneath.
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

enum {
    MENU_ROWS = 19,           // the window: the menu with its prompt line
    MIN_ROWS = MENU_ROWS + 1, // and the status line of the port in use
};

static struct window win;
static int status_rows;
static bool started;
static bool too_small;     // the terminal shows the notice; the window is drawn on the model only
static int notice_rows;    // lines the notice took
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
    if (!started || too_small)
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

// Says what size the program needs, in as many lines of the terminal's width as it takes.
static void draw_notice(int rows, int cols) {
    char text[96];
    snprintf(text, sizeof text, "dspdemo needs a window of %dx%d; this one is %dx%d.", WIN_COLS,
             MIN_ROWS, cols, rows);
    out_str("\x1b[r\x1b[H\x1b[2J");
    notice_rows = 0;
    const char *p = text;
    while (*p && notice_rows < rows) {
        int len = (int)strlen(p);
        if (len > cols) {
            len = cols;
            while (len > 0 && p[len] != ' ')
                len--;
            if (len == 0)
                len = cols;
        }
        out_fmt("\x1b[%d;1H%.*s", ++notice_rows, len, p);
        p += len;
        while (*p == ' ')
            p++;
    }
    term_x = term_y = 0;
}

static void layout(int wanted) {
    int rows, cols;
    term_size(&rows, &cols);
    if (win.rows == 0)
        win_init(&win, MENU_ROWS);
    too_small = rows < MIN_ROWS || cols < WIN_COLS;
    if (too_small) {
        status_rows = 0;
        draw_notice(rows, cols);
        return;
    }
    status_rows = wanted < rows - MENU_ROWS ? wanted : rows - MENU_ROWS;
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
    if (too_small)
        return;
    out_str("\x1b[H\x1b[2J");
    term_x = term_y = 0;
    for (int r = 1; r <= win.rows; r++)
        draw_row(r);
}

void screen_flush(void) {
    if (!started)
        return;
    if (!too_small)
        move_to(win.x, win.y);
    out_drain();
}

// The last row of the window with something on it, 0 when it is blank.
static int last_written_row(void) {
    for (int r = win.rows; r > 0; r--)
        for (int c = 0; c < WIN_COLS; c++)
            if (win.cell[r - 1][c] != ' ')
                return r;
    return 0;
}

void screen_restore(void) {
    if (!started)
        return;
    started = false;
    // The screen keeps its last contents as the user saw them, less the status area, which is
    // the program's own; the shell goes on from the line after the last one written.
    for (int i = 0; i < status_rows; i++) {
        move_to(1, win.rows + 1 + i);
        out_str("\x1b[2K");
    }
    out_str("\x1b[r\x1b>");
    if (xterm_like)
        out_str("\x1b[?1035h");
    out_fmt("\x1b[0m\x1b[?25h\x1b[%d;1H", (too_small ? notice_rows : last_written_row()) + 1);
    out_drain();
}

void scr_clear(void) {
    win_clear(&win);
    if (too_small)
        return;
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
    if (too_small)
        return;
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
