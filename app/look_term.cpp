// The looks asked on the controlling terminal: the glass drawn as the virtual display draws it,
// one key for the answer, a line for a note, and a time-out for each.
#include "app/look_term.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "pc/linux_clock.h"
#include "pc/start.h"
#include "text/charset.h"
#include "text/dumb_term.h"

namespace {

struct {
    int fd = -1;
    struct termios saved; // as the user had it
    bool have_saved;
    struct termios now; // as a look wants it, put back after a stop
    bool changed;       // now is in force
    int timeout_s = 120;
    bool started;                 // the first look set up the charset and the stop handlers
    bool gone;                    // the terminal went away: nobody can answer
    volatile sig_atomic_t redraw; // back from a stop: the look is drawn again
    int64_t last_byte_us;         // when the terminal's input last had a byte
    bool dumb;                    // takes no sequences: plain lines, the keys line once
} tty;

// A key is an answer only after the input has been quiet this long: the bytes of a key held
// down (its repeats) or of a paste come closer together, and each would answer the next look
// before its glass was seen.
const int64_t QUIET_US = 150000;

void write_all(const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(tty.fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        s += w;
        n -= (size_t)w;
    }
}

// A terminal that takes no sequences gets the text without them (the glass's SGR among them),
// and a new line where a line is written over.
void plain(char *s) {
    size_t n = 0;
    for (const char *p = s; *p;) {
        if (p[0] == '\r' && strncmp(p + 1, "\x1b[K", 3) == 0) {
            s[n++] = '\r';
            s[n++] = '\n';
            p += 4;
        } else if (p[0] == '\x1b' && p[1] == '[') {
            p += 2;
            while (*p && (*p < 0x40 || *p > 0x7e))
                p++;
            if (*p)
                p++;
        } else if (p[0] == '\x1b') {
            p += p[1] ? 2 : 1;
        } else {
            s[n++] = *p++;
        }
    }
    s[n] = 0;
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (tty.dumb)
        plain(buf);
    // The program's texts are UTF-8; a terminal in another charset gets them in its own.
    if (charset_is_utf8()) {
        write_all(buf, strlen(buf));
        return;
    }
    char conv[4096];
    charset_text(buf, conv, sizeof conv);
    write_all(conv, strlen(conv));
}

// A mode of the user's, with what a look needs changed; the signal keys stay, so that Ctrl-C
// interrupts the check as it always does.
void set_mode(bool line) {
    if (!tty.have_saved)
        return;
    struct termios t = tty.saved;
    if (line) {
        t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
    } else {
        t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    tty.now = t;
    tty.changed = true;
    tcsetattr(tty.fd, TCSANOW, &t);
}

void give_back(void) {
    if (tty.changed)
        tcsetattr(tty.fd, TCSANOW, &tty.saved);
    tty.changed = false;
}

// Ctrl-Z: the user's modes while stopped, the look's again after. The stop itself is the
// default action, let through once the signal is no longer blocked in its own handler.
void on_stop(int) {
    int e = errno;
    if (tty.changed)
        tcsetattr(tty.fd, TCSANOW, &tty.saved);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    // Continued.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    if (tty.changed)
        tcsetattr(tty.fd, TCSANOW, &tty.now);
    tty.redraw = 1;
    errno = e;
}

// Continued after a stop that was not ours to catch (SIGSTOP): the shell may have put its own
// modes in force meanwhile.
void on_continue(int) {
    int e = errno;
    if (tty.changed)
        tcsetattr(tty.fd, TCSANOW, &tty.now);
    tty.redraw = 1;
    errno = e;
}

void catch_stops(bool on) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on ? on_stop : SIG_DFL;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on ? on_continue : SIG_DFL;
    sigaction(SIGCONT, &sa, nullptr);
}

// The question in one piece, the glass between its title and what to judge.
void draw(const check_look_prompt *p) {
    const char *title = p->title;
    if (strncmp(title, "look: ", 6) == 0)
        title += 6;
    say("\r\nStep %d (look %d of %d) on %s: %s\r\n\r\n    %s\r\n    %s\r\n\r\n%s\r\n", p->number,
        p->look, p->looks, p->device, title, p->glass[0], p->glass[1], p->question);
}

void show_keys(int left_s) {
    say("\r\x1b[Ky as shown   n not as shown   s skip      (%d:%02d left)", left_s / 60,
        left_s % 60);
}

enum wait_result { READY, TIMED_OUT, STOPPED, GONE };

// Waits until the terminal has input, up to `deadline`, with the keys line kept up to date
// when `keys` (and the prompt drawn again after a stop).
wait_result wait_input(const check_look_prompt *p, int64_t deadline, bool keys) {
    int shown = -1;
    for (;;) {
        // A signal that came before the poll below began would not cut it short: it is
        // looked for at least every quarter of a second.
        if (pc_ending_signal())
            return STOPPED;
        int64_t left = deadline - mono_us();
        if (left <= 0)
            return TIMED_OUT;
        if (tty.redraw) {
            tty.redraw = 0;
            draw(p);
            shown = -1;
        }
        int left_s = (int)((left + 999999) / 1000000);
        // A dumb terminal cannot write the count over: the keys line once.
        if (keys && left_s != shown && (!tty.dumb || shown < 0)) {
            show_keys(left_s);
            shown = left_s;
        }
        int64_t slice = left % 1000000;
        if (slice == 0 || slice > 250000)
            slice = 250000;
        struct pollfd pfd = {tty.fd, POLLIN, 0};
        int n = poll(&pfd, 1, (int)(slice / 1000) + 1);
        if (n < 0 && errno != EINTR)
            return GONE;
        if (n > 0 && (pfd.revents & POLLIN))
            return READY;
        if (n > 0)
            return GONE; // hung up, or no longer a terminal to read
    }
}

// The note as the report may carry it: one line, no control characters (C0, DEL, C1).
void clean_note(char *s) {
    size_t n = strcspn(s, "\r\n");
    s[n] = 0;
    unsigned char *u = (unsigned char *)s;
    for (size_t i = 0; i < n; i++) {
        if (u[i] < 0x20 || u[i] == 0x7F)
            u[i] = '?';
        else if (u[i] == 0xC2 && i + 1 < n && u[i + 1] >= 0x80 && u[i + 1] < 0xA0)
            u[i] = u[i + 1] = '?';
    }
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = 0;
    size_t skip = strspn(s, " ");
    memmove(s, s + skip, n - skip + 1);
}

// After n: a line for what the glass showed instead, with the terminal's own line editing.
void ask_note(const check_look_prompt *p, check_look_answer *a) {
    say("\r\x1b[Kn: not as shown. What does the display show? (one line, Enter ends it)\r\n> ");
    set_mode(true);
    char line[CHECK_TEXT];
    wait_result w = wait_input(p, mono_us() + (int64_t)tty.timeout_s * 1000000, false);
    if (w == READY) {
        ssize_t n;
        do
            n = read(tty.fd, line, sizeof line - 1);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            line[n] = 0;
            clean_note(line);
            snprintf(a->note, sizeof a->note, "%s", line);
        }
        // A line longer than the note keeps its start; the rest is not taken as keys.
        if (n > 0 && !memchr(line, 0, (size_t)n))
            tcflush(tty.fd, TCIFLUSH);
    } else if (w == TIMED_OUT) {
        tcflush(tty.fd, TCIFLUSH);
        say("\r\n(no note: none ended within %d s)", tty.timeout_s);
    } else if (w == STOPPED) {
        a->key = LOOK_STOPPED;
    }
    say("\r\n");
    set_mode(false);
}

void answer_line(const check_look_answer *a) {
    double took = (double)a->wait_us / 1e6;
    switch (a->key) {
    case LOOK_AS_SHOWN:
        say("\r\x1b[K-> y: as shown (%.1f s)\r\n", took);
        break;
    case LOOK_NOT_AS_SHOWN:
        say("\r\x1b[K-> n: not as shown (%.1f s)%s%s\r\n", took, a->note[0] ? ": " : "", a->note);
        break;
    case LOOK_SKIP:
        say("\r\x1b[K-> s: skipped (%.1f s)\r\n", took);
        break;
    case LOOK_NO_KEY:
        say("\r\x1b[K-> no key within %d s: skipped\r\n", tty.timeout_s);
        break;
    case LOOK_STOPPED:
        say("\r\x1b[K-> interrupted\r\n");
        break;
    }
}

} // namespace

bool look_term_there(const char **why) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

void look_term_start(int timeout_s) {
    tty.timeout_s = timeout_s;
    tty.dumb = term_is_dumb();
    tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty.fd >= 0 && tcgetattr(tty.fd, &tty.saved) == 0)
        tty.have_saved = true;
}

void look_term_restore(void) {
    if (tty.fd < 0 || !tty.have_saved)
        return;
    // Only in the foreground: in the background it would stop the program, or change the
    // modes under the job that has the terminal now.
    if (tcgetpgrp(tty.fd) != getpgrp())
        return;
    struct termios t;
    if (tcgetattr(tty.fd, &t) == 0 && memcmp(&t, &tty.saved, sizeof t) != 0)
        tcsetattr(tty.fd, TCSANOW, &tty.saved);
}

void look_term_ask(const check_look_prompt *p, check_look_answer *a) {
    if (!p) {
        give_back();
        if (tty.started)
            catch_stops(false);
        return;
    }
    a->timeout_s = tty.timeout_s;
    if (tty.fd < 0 || tty.gone) {
        a->key = LOOK_NO_TERMINAL;
        return;
    }
    if (!tty.started) {
        tty.started = true;
        charset_start(nullptr);
        catch_stops(true);
    }
    // Keys typed before the question is there are not answers to it, nor are those that
    // follow them closely (a key still held down).
    set_mode(false);
    int pending = 0;
    if (ioctl(tty.fd, FIONREAD, &pending) == 0 && pending > 0)
        tty.last_byte_us = mono_us();
    tcflush(tty.fd, TCIFLUSH);
    tty.redraw = 0;
    draw(p);
    int64_t start = mono_us(), deadline = start + (int64_t)tty.timeout_s * 1000000;
    for (;;) {
        wait_result w = wait_input(p, deadline, true);
        if (w == TIMED_OUT) {
            a->key = LOOK_NO_KEY;
            break;
        }
        if (w == STOPPED) {
            a->key = LOOK_STOPPED;
            break;
        }
        char buf[64];
        ssize_t n = w == READY ? read(tty.fd, buf, sizeof buf) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            tty.gone = true;
            a->key = LOOK_NO_TERMINAL;
            break;
        }
        int64_t now = mono_us(), quiet = now - tty.last_byte_us;
        tty.last_byte_us = now;
        if (quiet < QUIET_US)
            continue;
        // A key that sends a sequence (an arrow, a function key) is not a letter typed.
        if (buf[0] == 0x1b)
            continue;
        char c = buf[0] | 0x20;
        if (c == 'y' || c == 's') {
            a->key = c == 'y' ? LOOK_AS_SHOWN : LOOK_SKIP;
            break;
        }
        if (c == 'n') {
            a->key = LOOK_NOT_AS_SHOWN;
            ask_note(p, a);
            break;
        }
    }
    a->wait_us = mono_us() - start;
    if (a->key == LOOK_NOT_AS_SHOWN)
        tty.last_byte_us = mono_us(); // the note's Enter
    answer_line(a);
}
