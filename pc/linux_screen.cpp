// The text window on a terminal, with ANSI/ECMA-48 sequences, and the status area below it.
//
// The window is kept in a struct window of the PC's 25 rows, whatever the terminal's size, so
// that text scrolls only where it would on the PC; the terminal mirrors a view of it, all of it
// when there is room and otherwise the rows around the cursor. Output collects in one buffer
// that is written out before every wait. The terminal's scrolling region is the view, so a new
// line on its last row, or the view following the cursor down, scrolls it and leaves the status
// area in place. A resize lays the view out afresh and repaints it from the model. A terminal
// too small for the menu and the port in use's status line shows only a notice, while the
// program goes on underneath.
//
// Output never holds the program: what a terminal does not take now (stopped by flow control, a
// stalled remote session) waits in the buffer for the next wait that finds the terminal ready,
// while keys are read and acted on. A terminal that takes nothing for a whole buffer loses what
// waits, and the screen is repainted from the model once it takes output again; on the way out
// what it has not taken is dropped, so that the restore is the next thing it gets. A pipe
// nobody reads only makes the program wait, and an ending signal still ends it at once. With
// standard output not a terminal (keys come from a script then), or a dumb one, the screen goes
// out as plain text: each line once it is complete, a form feed for a clear.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "text/charset.h"
#include "text/dumb_term.h"
#include "text/scr_text.h"
#include "text/window.h"
#include "pc/linux_clock.h"
#include "pc/linux_screen.h"
#include "pc/linux_signals.h"
#include "pc/pc.h"

enum {
    MIN_ROWS = WIN_MENU_ROWS + 1, // the menu with its prompt line, and the port in use's status
    RESTORE_NS = 300 * 1000000,   // how long the way out waits for the terminal to take output
};

// The screen's state: the window and the view of it, the terminal's, and the output on its way.
static struct {
    struct window win;
    struct win_view view; // what the terminal shows of it
    int status_rows;
    bool started;
    bool too_small;     // the terminal shows the notice; the window is drawn on the model only
    int notice_rows;    // lines the notice took
    int term_x, term_y; // where the terminal's cursor is, 0 when not known
    bool xterm_like;

    char out[1 << 16];
    size_t out_len;

    uint8_t text[SCR_TEXT_MAX]; // shown, not yet drawn
    size_t text_len;

    bool plain;      // standard output is no terminal, or a dumb one: plain text, no sequences
    int plain_dirty; // plain: the row with text not yet written out, 0 for none
    bool plain_tty;  // plain on a dumb terminal
    // A dumb terminal: the row not yet complete as far as it was shown before a wait (a prompt,
    // the digits typed after it), 0 for none.
    int shown_row, shown_n;
    uint8_t shown[WIN_COLS];
    int out_fd = STDOUT_FILENO;
    bool out_nonblocking;
    int64_t give_up_at; // on the way out: when output that the terminal does not take is dropped
    bool gave_up;
    bool dropped; // the terminal took nothing for a whole buffer: repaint once it takes output
} screen;

static void draw_text(void);

// Writes go to a file description of the program's own where it can have one, so that making
// them non-blocking leaves the shell's description of the terminal (or pipe) as it was.
static void open_output(void) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return; // a file: its writes do not wait on anyone
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    screen.out_fd = fd;
    screen.out_nonblocking = true;
}

// Waits until the terminal takes output again; an ending signal ends the program meanwhile.
// On the way out the wait has its bound and signals wait. False: give up.
static bool wait_for_room(void) {
    struct pollfd p[2] = {{screen.out_fd, POLLOUT, 0}, {sig_fd(), POLLIN, 0}};
    int timeout = -1, n = 2;
    if (screen.give_up_at) {
        int64_t left = screen.give_up_at - mono_ns();
        if (left <= 0)
            return false;
        timeout = (int)(left / 1000000) + 1;
        n = 1;
    }
    if (poll(p, (nfds_t)n, timeout) < 0 && errno != EINTR)
        return false;
    if (n == 2 && (p[1].revents & POLLIN))
        sig_end_if_ending();
    return !(p[0].revents & (POLLERR | POLLNVAL));
}

static void out_write_all(const char *p, size_t n) {
    while (n > 0 && !screen.gave_up) {
        // A blocking description is only written once poll says it takes something.
        if (!screen.out_nonblocking && !wait_for_room()) {
            screen.gave_up = true;
            return;
        }
        ssize_t w = write(screen.out_fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            if (!wait_for_room())
                screen.gave_up = true;
            continue;
        }
        return; // the terminal is gone; SIGHUP ends the program
    }
}

// While the program runs, output to a terminal never waits for it.
static bool never_waits(void) {
    return screen.out_nonblocking && !screen.plain && !screen.give_up_at;
}

// Writes what the terminal takes now; the rest stays at the front of the buffer.
static void out_push(void) {
    size_t done = 0;
    while (done < screen.out_len) {
        ssize_t w = write(screen.out_fd, screen.out + done, screen.out_len - done);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            done = screen.out_len; // the terminal is gone; SIGHUP ends the program
        break;
    }
    memmove(screen.out, screen.out + done, screen.out_len - done);
    screen.out_len -= done;
}

static void out_drain(void) {
    if (never_waits()) {
        out_push();
        return;
    }
    // Emptied first: an ending signal met while writing leaves through here again.
    size_t n = screen.out_len;
    screen.out_len = 0;
    out_write_all(screen.out, n);
}

static void out_bytes(const char *s, size_t n) {
    // Lost anyway: the repaint draws the screen as it is by then.
    if (screen.dropped && never_waits())
        return;
    if (screen.out_len + n > sizeof screen.out)
        out_drain();
    if (screen.out_len + n > sizeof screen.out && never_waits()) {
        screen.out_len = 0;
        screen.dropped = true;
        return;
    }
    if (n > sizeof screen.out) {
        out_write_all(s, n);
        return;
    }
    memcpy(screen.out + screen.out_len, s, n);
    screen.out_len += n;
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
    if (screen.term_x == x && screen.term_y == y)
        return;
    out_fmt("\x1b[%d;%dH", y, x);
    screen.term_x = x;
    screen.term_y = y;
}

// Where row y of the window is on the terminal.
static int view_row(int y) {
    return y - screen.view.top + 1;
}

static bool row_blank(int r) {
    for (int c = 0; c < WIN_COLS; c++)
        if (screen.win.cell[r - 1][c] != ' ')
            return false;
    return true;
}

// Row r of the window, which is in the view.
static void draw_row(int r) {
    move_to(1, view_row(r));
    out_str("\x1b[2K");
    int last = WIN_COLS;
    while (last > 0 && screen.win.cell[r - 1][last - 1] == ' ')
        last--;
    for (int c = 0; c < last; c++)
        out_str(charset_glyph(screen.win.cell[r - 1][c]));
    screen.term_x = last + 1 > WIN_COLS ? 0 : last + 1;
}

// Plain text: one row of the window as a line, without its trailing blanks.
// On a dumb terminal a row not yet complete is shown as far as it goes before each wait, so
// that a prompt is seen; the row goes on from there, or is written again from its start after a
// carriage return where what was shown has changed.
static void plain_row(int r, bool complete) {
    const uint8_t *cells = screen.win.cell[r - 1];
    int last = WIN_COLS;
    while (last > 0 && cells[last - 1] == ' ')
        last--;
    int from = 0;
    if (screen.shown_row == r) {
        int n = screen.shown_n;
        if (n <= last && memcmp(cells, screen.shown, (size_t)n) == 0) {
            from = n;
        } else {
            out_str("\r");
            if (n > last)
                last = n; // blanks over what was shown beyond the row's end now
        }
    }
    for (int c = from; c < last; c++)
        out_str(charset_glyph(cells[c]));
    screen.shown_row = 0;
    if (!complete) {
        screen.shown_row = r;
        screen.shown_n = last;
        memcpy(screen.shown, cells, (size_t)last);
        return;
    }
    // A dumb terminal is in raw mode too: its new line needs the carriage return.
    out_str(screen.plain_tty ? "\r\n" : "\n");
    screen.plain_dirty = 0;
}

static void plain_line(int r) {
    plain_row(r, true);
}

// Plain text: the row written to last is complete.
static void plain_done(void) {
    if (screen.plain_dirty)
        plain_line(screen.plain_dirty);
}

void screen_size(int *rows, int *cols) {
    struct winsize ws;
    *rows = 25;
    *cols = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    }
}

int screen_status_rows(void) {
    return screen.status_rows;
}

void screen_status(const char lines[][STATUS_LINE_BYTES], int n) {
    draw_text();
    if (!screen.started || screen.too_small || screen.plain)
        return;
    for (int i = 0; i < screen.status_rows; i++) {
        move_to(1, screen.view.rows + 1 + i);
        out_str("\x1b[2K");
        if (i < n) {
            if (charset_is_utf8()) {
                out_str(lines[i]);
            } else {
                char text[STATUS_LINE_BYTES];
                charset_text(lines[i], text, sizeof text);
                out_str(text);
            }
            out_str("\x1b[0m");
        }
        screen.term_x = 0;
    }
}

// Says what size the program needs, in as many lines of the terminal's width as it takes.
static void draw_notice(int rows, int cols) {
    char text[96];
    snprintf(text, sizeof text, "dspdemo needs a window of %dx%d; this one is %dx%d.", WIN_COLS,
             MIN_ROWS, cols, rows);
    out_str("\x1b[r\x1b[H\x1b[2J");
    screen.notice_rows = 0;
    const char *p = text;
    while (*p && screen.notice_rows < rows) {
        int len = (int)strlen(p);
        if (len > cols) {
            len = cols;
            while (len > 0 && p[len] != ' ')
                len--;
            if (len == 0)
                len = cols;
        }
        out_fmt("\x1b[%d;1H%.*s", ++screen.notice_rows, len, p);
        p += len;
        while (*p == ' ')
            p++;
    }
    screen.term_x = screen.term_y = 0;
}

static void layout(int status_needed, int status_most) {
    int rows, cols;
    screen_size(&rows, &cols);
    if (screen.win.rows == 0) {
        win_init(&screen.win, WIN_PC_ROWS);
        view_resize(&screen.view, WIN_MENU_ROWS, 1);
    }
    if (screen.plain)
        return;
    struct win_layout l = win_layout_for(rows, screen.win.rows, status_needed, status_most);
    screen.too_small = l.too_small || cols < WIN_COLS;
    if (screen.too_small) {
        screen.status_rows = 0;
        draw_notice(rows, cols);
        return;
    }
    screen.status_rows = l.status_rows;
    view_resize(&screen.view, l.view_rows, screen.win.y);
    out_fmt("\x1b[1;%dr", screen.view.rows);
    screen.term_x = screen.term_y = 0;
}

// Application keypad mode, so keypad digits arrive apart from the typewriter row; xterm only
// sends them that way with its NumLock override off. Then the window and the status area.
static void take_terminal(int status_needed, int status_most) {
    screen.give_up_at = 0;
    screen.gave_up = false;
    screen.started = true;
    if (screen.plain) {
        layout(status_needed, status_most);
        return;
    }
    out_str("\x1b=");
    if (screen.xterm_like)
        out_str("\x1b[?1035l");
    layout(status_needed, status_most);
    screen.started = true;
}

void screen_start(int status_needed, int status_most) {
    screen.plain_tty = isatty(STDOUT_FILENO) && term_is_dumb();
    screen.plain = !isatty(STDOUT_FILENO) || screen.plain_tty;
    open_output();
    if (screen.plain) {
        take_terminal(status_needed, status_most);
        return;
    }
    const char *term = getenv("TERM");
    screen.xterm_like = term && strncmp(term, "xterm", 5) == 0;
    out_str("\x1b[0m");
    take_terminal(status_needed, status_most);
}

static void draw_view(void) {
    for (int r = screen.view.top; r < screen.view.top + screen.view.rows; r++)
        draw_row(r);
}

void screen_relayout(int status_needed, int status_most) {
    draw_text();
    // Also the way back after a stop, which gave the terminal back with screen_restore.
    if (screen.win.rows == 0)
        return;
    if (screen.dropped) {
        // CAN ends a sequence that was cut off in the middle.
        screen.dropped = false;
        out_str("\x18");
    }
    take_terminal(status_needed, status_most);
    if (screen.too_small || screen.plain)
        return;
    out_str("\x1b[H\x1b[2J");
    screen.term_x = screen.term_y = 0;
    draw_view();
}

void screen_flush(void) {
    draw_text();
    if (!screen.started)
        return;
    if (!screen.too_small && !screen.plain)
        move_to(screen.win.x, view_row(screen.win.y));
    if (screen.plain_tty && screen.plain_dirty)
        plain_row(screen.plain_dirty, false);
    out_drain();
}

int screen_output_waiting(void) {
    return never_waits() && (screen.out_len > 0 || screen.dropped) ? screen.out_fd : -1;
}

bool screen_output_ready(void) {
    out_push();
    return screen.dropped && screen.out_len == 0;
}

// Whether the terminal has not taken what was written of late: output waits in the buffer, or
// the kernel's queue to it is full.
static bool terminal_stalled(void) {
    if (!never_waits())
        return false;
    out_push();
    if (screen.out_len > 0 || screen.dropped)
        return true;
    struct pollfd p = {screen.out_fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 0;
}

// The last row of the terminal's view with something on it, 0 when it is blank.
static int last_written_row(void) {
    for (int r = screen.view.top + screen.view.rows - 1; r >= screen.view.top; r--)
        if (!row_blank(r))
            return view_row(r);
    return 0;
}

void screen_restore(void) {
    draw_text();
    if (!screen.started)
        return;
    screen.started = false;
    bool stalled = terminal_stalled();
    // The terminal gets a moment to take the rest; then it is given up, so that a terminal that
    // takes nothing cannot hold the program.
    screen.give_up_at = mono_ns() + RESTORE_NS;
    if (screen.plain) {
        plain_done();
        out_drain();
        return;
    }
    if (stalled) {
        // What the terminal has not taken is dropped, here and in the kernel's queue, so that
        // the restore is the next thing it gets; CAN ends a sequence cut off by the drop. Output
        // stopped with TCOOFF is started again: it was running when the program took the
        // terminal, and the restore could never reach it otherwise.
        screen.out_len = 0;
        screen.dropped = false;
        tcflush(screen.out_fd, TCOFLUSH);
        tcflow(screen.out_fd, TCOON);
        out_str("\x18");
    }
    // The screen keeps its last contents as the user saw them, less the status area, which is
    // the program's own; the shell goes on from the line after the last one written.
    for (int i = 0; i < screen.status_rows; i++) {
        move_to(1, screen.view.rows + 1 + i);
        out_str("\x1b[2K");
    }
    out_str("\x1b[r\x1b>");
    if (screen.xterm_like)
        out_str("\x1b[?1035h");
    out_fmt("\x1b[0m\x1b[?25h\x1b[%d;1H",
            (screen.too_small ? screen.notice_rows : last_written_row()) + 1);
    out_drain();
}

void scr_clear(void) {
    draw_text();
    if (screen.plain) {
        plain_done();
        out_str("\f");
    }
    win_clear(&screen.win);
    view_home(&screen.view);
    if (screen.too_small || screen.plain)
        return;
    for (int r = 1; r <= screen.view.rows; r++) {
        move_to(1, r);
        out_str("\x1b[2K");
    }
}

// The view moved down by n rows to follow the cursor, or the window scrolled under it by n: the
// terminal scrolls its region and draws what comes in, which is blank after a scroll.
static void view_scrolled(int n) {
    if (n < 0 || n >= screen.view.rows) {
        draw_view();
        return;
    }
    move_to(1, screen.view.rows);
    for (int i = 0; i < n; i++)
        out_str("\n");
    screen.term_x = 0;
    for (int r = screen.view.top + screen.view.rows - n; r < screen.view.top + screen.view.rows;
         r++)
        if (!row_blank(r))
            draw_row(r);
}

void scr_goto(int x, int y) {
    draw_text();
    int from = screen.win.y;
    win_goto(&screen.win, x, y);
    if (screen.plain && screen.win.y != from)
        plain_done();
    int moved = view_follow(&screen.view, screen.win.y);
    if (moved && !screen.too_small && !screen.plain)
        view_scrolled(moved);
}

static void draw(uint8_t b) {
    // No window was laid out: a run without a terminal.
    if (screen.win.rows == 0)
        return;
    int x = screen.win.x, y = screen.win.y, row = view_row(y);
    int e = win_put(&screen.win, b);
    if (screen.plain) {
        if (e & WIN_DREW)
            screen.plain_dirty = y;
        // A new line, or a glyph in the last column, completes the row; a scroll has moved it
        // up by one.
        if ((e & WIN_SCROLLED) && screen.shown_row == screen.win.rows)
            screen.shown_row--; // moved up with the rest
        if (screen.win.y != y || (e & WIN_SCROLLED))
            plain_line(e & WIN_SCROLLED ? screen.win.rows - 1 : y);
        return;
    }
    // The cursor was in the view before the byte; a new row for it may move the view.
    int moved = screen.win.y != y ? view_follow(&screen.view, screen.win.y) : 0;
    if (screen.too_small)
        return;
    if (e & WIN_DREW) {
        move_to(x, row);
        out_str(charset_glyph(b));
        screen.term_x = x + 1 > WIN_COLS ? 0 : x + 1;
    }
    // A scroll happens on the window's last row, which the view already ends at.
    if (e & WIN_SCROLLED)
        view_scrolled(1);
    else if (moved)
        view_scrolled(moved);
    if (e & WIN_BEEP)
        out_str("\a");
}

static void draw_text(void) {
    size_t n = screen.text_len;
    screen.text_len = 0;
    for (size_t i = 0; i < n; i++)
        draw(screen.text[i]);
}

// Text is drawn when the screen is next written out or changed otherwise, not as it comes: the
// byte of a typed key goes out on the line right after its echo, and drawing the echo waits
// until then.
static void put(uint8_t b) {
    if (screen.text_len == sizeof screen.text)
        draw_text();
    screen.text[screen.text_len++] = b;
}

void scr_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    scr_vformat(put, fmt, ap);
    va_end(ap);
}
