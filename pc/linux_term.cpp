// The terminal: raw mode while the program runs, signals, the one way out, and what the screen
// shows before every wait.
//
// Signal handlers only note the signal and wake any wait through a pipe; the waits of the
// keyboard, the delay and the serial ports then handle it here, outside the handler. The screen
// and the serial ports do not know each other: the status area is the ports' status, read here
// and handed to the screen when it has changed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "text/charset.h"
#include "pc/linux.h"

static struct termios saved;
static bool have_saved;
static bool raw_now;
static bool keys_from_tty;
static int wake[2] = {-1, -1};
static volatile sig_atomic_t pending[NSIG];
static volatile sig_atomic_t any_pending;

static void on_signal(int sig) {
    int e = errno;
    pending[sig] = 1;
    any_pending = 1;
    if (wake[1] >= 0 && write(wake[1], "", 1) < 0) {
        // The pipe is full: a wake-up is already waiting.
    }
    errno = e;
}

static void catch_signal(int sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr); // no SA_RESTART: waits return and look at the signal
}

static void enter_raw(void) {
    if (!have_saved)
        return;
    struct termios t = saved;
    // No echo, no line editing, no signal keys: Ctrl-C and Ctrl-Z are keys for the display.
    t.c_iflag &=
        ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0)
        raw_now = true;
}

static void leave_raw(void) {
    if (raw_now)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    raw_now = false;
}

bool term_keys_from_terminal(void) {
    return keys_from_tty;
}

int term_signal_fd(void) {
    return wake[0];
}

void term_size(int *rows, int *cols) {
    struct winsize ws;
    *rows = 25;
    *cols = 80;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    }
}

// The status area shows the ports' status as of the last wait; redrawn only when it changed.
static bool status_shown;
static uint32_t status_shown_version;
// In the plain C locale the glyphs are ASCII stand-ins, though the terminal could likely show
// them: until the first key, the last status line says how to get them.
static bool hint;
static const char hint_text[] =
    "Glyphs shown as ASCII in the C locale; for the PC glyphs use LC_ALL=C.UTF-8";

void term_key_taken(void) {
    if (!hint)
        return;
    hint = false;
    status_shown = false;
}

static void show_status(void) {
    uint32_t v = serial_status_version();
    if (status_shown && v == status_shown_version)
        return;
    char lines[16][512];
    int rows = screen_status_rows(), term_rows, term_cols;
    term_size(&term_rows, &term_cols);
    if (rows > 16)
        rows = 16;
    bool with_hint = hint && rows > 1;
    int n = serial_status_lines(lines, with_hint ? rows - 1 : rows, term_cols);
    if (with_hint)
        snprintf(lines[n++], sizeof lines[0], "%s", hint_text);
    screen_status(lines, n);
    status_shown = true;
    status_shown_version = v;
}

void term_before_wait(void) {
    show_status();
    screen_flush();
}

// Lays out the window and the status area again and repaints both.
static void relayout(void) {
    screen_relayout(serial_status_rows());
    status_shown = false;
    term_before_wait();
}

static void stop_here(void) {
    // Stopped from outside: give the terminal back while stopped, take it again afterwards.
    show_status();
    screen_restore();
    leave_raw();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    catch_signal(SIGTSTP);
    enter_raw();
    relayout();
}

static const int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

static void drain_wake(void) {
    char drain[64];
    while (read(wake[0], drain, sizeof drain) > 0) {
    }
}

void term_check_ending_signals(void) {
    if (!any_pending)
        return;
    // The others stay pending for the next full check; any_pending stays set for it.
    drain_wake();
    for (int sig : ending)
        if (pending[sig])
            pc_exit(128 + sig);
}

void term_check_signals(void) {
    if (!any_pending)
        return;
    any_pending = 0;
    drain_wake();
    for (int sig : ending)
        if (pending[sig])
            pc_exit(128 + sig);
    if (pending[SIGTSTP]) {
        pending[SIGTSTP] = 0;
        pending[SIGCONT] = 0;
        stop_here();
    }
    if (pending[SIGCONT]) {
        // Stopped by SIGSTOP, which cannot be caught: the shell may have changed the modes.
        pending[SIGCONT] = 0;
        enter_raw();
        relayout();
    }
    if (pending[SIGWINCH]) {
        pending[SIGWINCH] = 0;
        relayout();
    }
}

// A standard stream that is closed is opened on /dev/null before anything else is opened, so
// that none of the program's own files (the signal pipe, a port) can land on it.
static void open_standard_streams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int n = open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

// What every run needs: standard streams, signals that wake the waits, the delays' precision.
static void start_common(void) {
    open_standard_streams();
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) < 0) {
        perror("dspdemo: pipe");
        exit(1);
    }
    signal(SIGPIPE, SIG_IGN);
    // Wake every delay as close to its deadline as the clock allows, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL);
    for (int sig : ending)
        catch_signal(sig);
}

void pc_start_headless(void) {
    start_common();
    trace_open();
    serial_start();
    trace_begin();
}

void pc_start(void) {
    // Decided now, while the terminal is surely there: once it has hung up, isatty() fails on it
    // and its hang-up would pass for the end of a pipe.
    keys_from_tty = isatty(STDIN_FILENO);
    if (keys_from_tty && !isatty(STDOUT_FILENO)) {
        // Keys from the user, screen to somewhere else: the user would be typing at a blank
        // window while the keys act on the display.
        fputs("dspdemo: standard output is not a terminal; run dspdemo in one, or give it its "
              "keys on standard input too for the screen as plain text\n",
              stderr);
        exit(2);
    }
    start_common();
    // Glyphs are written in the charset of the user's locale.
    charset_start(nullptr);
    const char *term = getenv("TERM");
    hint = charset_is_plain_c() && term && *term && strcmp(term, "dumb") != 0;
    // A FIFO may wait for its reader; Ctrl-C ends that wait, and then the program.
    trace_open();
    static const int caught[] = {SIGTSTP, SIGCONT, SIGWINCH};
    for (int sig : caught)
        catch_signal(sig);
    if (keys_from_tty && tcgetattr(STDIN_FILENO, &saved) == 0)
        have_saved = true;
    enter_raw();
    serial_start();
    trace_begin();
    screen_start(serial_status_rows());
}

// The one way back: ports released, terminal modes and screen as they were. Once only, even
// when a signal or an error arrives on the way out.
static void restore_all(void) {
    static bool restored;
    if (restored)
        return;
    restored = true;
    // A stalled line gets only a short wait for what it has not taken.
    serial_stop();
    show_status();
    screen_restore();
    leave_raw();
    trace_end();
}

void pc_exit(int status) {
    restore_all();
    exit(status);
}

void pc_fatal(const char *what) {
    int e = errno;
    restore_all();
    fprintf(stderr, "dspdemo: %s: %s\n", what, strerror(e));
    exit(1);
}
