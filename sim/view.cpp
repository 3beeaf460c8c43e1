// The view on dspsim's own terminal.
#include "sim/view.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "text/charset.h"

// Writes go to a file description of dspsim's own, so that making them non-blocking leaves the
// shell's description of the terminal as it was.
void open_screen(sim *s) {
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    s->screen_fd = fd;
    s->screen_nonblocking = true;
}

static void screen_add(sim *s, const char *buf, size_t n) {
    if (s->screen_off == s->screen_len)
        s->screen_off = s->screen_len = 0;
    if (n > sizeof s->screen - s->screen_len)
        return; // never: a view and the mode changes fit many times over
    memcpy(s->screen + s->screen_len, buf, n);
    s->screen_len += n;
}

void screen_add_str(sim *s, const char *t) {
    screen_add(s, t, strlen(t));
}

// Hands the terminal as much as it takes now, without waiting for it.
static void screen_write(sim *s) {
    while (s->screen_off < s->screen_len) {
        size_t n = s->screen_len - s->screen_off;
        if (!s->screen_nonblocking) {
            // A blocking description is written in small pieces once poll says it has room.
            struct pollfd p = {s->screen_fd, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
                return;
            n = n < 256 ? n : 256;
        }
        ssize_t w = write(s->screen_fd, s->screen + s->screen_off, n);
        if (w > 0) {
            s->screen_off += (size_t)w;
        } else if (w < 0 && errno == EAGAIN) {
            return;
        } else if (!(w < 0 && errno == EINTR)) {
            // The terminal is gone (hung up): the line is served on without a view.
            s->draw = false;
            s->screen_off = s->screen_len = 0;
            return;
        }
    }
}

bool screen_pending(const sim *s) {
    return s->screen_off < s->screen_len;
}

// Waits until the terminal has taken everything, or until the deadline.
static void screen_drain(sim *s, int64_t until) {
    for (screen_write(s); screen_pending(s); screen_write(s)) {
        int64_t left = until - mono_ns();
        if (left <= 0)
            return;
        struct pollfd p = {s->screen_fd, POLLOUT, 0};
        poll(&p, 1, (int)(left / 1000000) + 1);
    }
}

// Gives the terminal back with the modes it had: a view still going out gets half the time and
// is then dropped, so that the mode changes get the other half.
static void screen_give_back(sim *s, const char *modes) {
    const int64_t start = mono_ns();
    screen_drain(s, start + END_WAIT_NS / 2);
    s->screen_off = s->screen_len = 0;
    screen_add_str(s, modes);
    screen_drain(s, start + END_WAIT_NS);
    s->screen_off = s->screen_len = 0;
}

void redraw(sim *s) {
    screen_write(s);
    if (screen_pending(s))
        return; // the terminal has not taken the last view yet
    char lines[VIEW_LINES][VD_VIEW_BYTES];
    // The other end may have changed its settings without sending anything since.
    const int format = line_format(s);
    vd_pc_format(&s->d, format);
    int n = vd_view(&s->d, s->link ? s->link : s->slave_path, format, lines, VIEW_LINES);
    if (n == s->shown_lines && memcmp(lines, s->shown, sizeof lines[0] * (size_t)n) == 0)
        return;
    char buf[VIEW_LINES * (VD_VIEW_BYTES + 16) + 16];
    size_t len = 0;
    if (s->shown_lines > 0)
        len += (size_t)snprintf(buf, sizeof buf, "\x1b[%dA", s->shown_lines);
    for (int i = 0; i < n; i++) {
        // In a locale that is not UTF-8 the view goes out in its charset, never as control
        // bytes.
        char text[VD_VIEW_BYTES];
        if (!charset_is_utf8())
            charset_text(lines[i], text, sizeof text);
        len += (size_t)snprintf(buf + len, sizeof buf - len, "\r\x1b[2K%s\n",
                                charset_is_utf8() ? lines[i] : text);
    }
    screen_add(s, buf, len);
    screen_write(s);
    memcpy(s->shown, lines, sizeof lines[0] * (size_t)n);
    s->shown_lines = n;
}

static const char take_modes[] = "\x1b[?25l\x1b[?7l"; // no cursor, no wrapping

// Only the foreground job changes the terminal's modes or draws on it: from the background that
// would either stop dspsim (and so the line) or scribble under the shell.
static bool in_foreground(void) {
    pid_t fg = tcgetpgrp(STDOUT_FILENO);
    return fg < 0 || fg == getpgrp();
}

// Takes the terminal: keys typed at the view would scribble over it, and no cursor and no
// wrapping, so that a narrow terminal cuts the lines instead of breaking the redraw. The view is
// drawn afresh below where the cursor is.
void take_terminal(sim *s) {
    if (!s->draw || !in_foreground())
        return;
    s->stdin_saved = false;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &s->stdin_termios) == 0) {
        struct termios t = s->stdin_termios;
        t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0)
            s->stdin_saved = true;
    }
    screen_add_str(s, take_modes);
    screen_write(s);
    s->shown_lines = -1;
    s->taken = true;
}

// Gives the terminal back as it was taken; a terminal that takes no output gets a bounded
// wait, and its modes are given back all the same.
void give_terminal_back(sim *s) {
    if (!s->taken)
        return;
    if (s->draw)
        screen_give_back(s, give_modes);
    if (s->stdin_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &s->stdin_termios);
    s->stdin_saved = false;
    s->taken = false;
}
