// The one wait: what must happen before and during every wait of the machine.
//
// Every wait first handles the signals the handlers noted (a stop, a continue, a resize), and
// again when it ends. A wait that brings things out (all but the quiet look and the wait while a
// byte settles) writes the status and the screen first, and polls the terminal's output beside
// what it waits for, so that output the terminal has not taken goes out as it takes it while
// keys are read. The signals' pipe wakes every wait, except on the way out, where the waits only
// finish what they do. A look with nothing to wait for and no time makes no system call: the key
// loop comes here between a key's read and its byte's write.
//
// How late the kernel may end a wait is the thread's timer slack. A delay is woken as close to
// its deadline as the clock allows, not up to the default 50 us later. A wait for keys may end
// up to a scheduler tick late: its timer then expires with one the processor already has,
// instead of programming the clock afresh right after a key's byte, while the kernel's work that
// carries the byte to the line waits for this processor.
//
// The keyboard's edge-triggered set (wait_set_new) is waited on with epoll, and falls back to
// the poll whenever the terminal's output or the way out need it.
#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "pc/linux_screen.h"
#include "pc/linux_signals.h"
#include "pc/linux_status.h"
#include "pc/linux_term.h"
#include "pc/linux_trace.h"
#include "pc/linux_wait.h"

enum { MAX_FDS = 4 };

// The waits' state: whether the program is on its way out, and the timer slack set now.
static struct {
    bool way_out;
    unsigned long slack;
} waits;

void wait_on_way_out(void) {
    waits.way_out = true;
}

static void handle_signals(void) {
    if (waits.way_out || !sig_handle_begin())
        return;
    if (sig_take(SIGTSTP)) {
        sig_take(SIGCONT);
        term_stop();
    }
    if (sig_take(SIGCONT)) {
        // Stopped by SIGSTOP, which cannot be caught: the shell may have changed the modes.
        term_continued();
    }
    if (sig_take(SIGWINCH))
        term_redraw();
}

// Whether a wait of this kind brings anything out, before it or while it lasts.
static bool brings_out(enum wait_kind kind) {
    return !waits.way_out && kind != WAIT_QUIET && kind != WAIT_KEY_SETTLING;
}

static void bring_out(enum wait_kind kind) {
    if (!brings_out(kind))
        return;
    if (kind != WAIT_DELAY)
        trace_wait(kind == WAIT_FOR_KEY);
    status_show();
    screen_flush();
}

// The timer slack of each kind of wait: a tick (4 ms at 250 Hz) for keys, none for a delay.
enum { PRECISE_SLACK_NS = 1, KEY_SLACK_NS = 4000000 };

static void slack_for(enum wait_kind kind) {
    unsigned long want =
        kind == WAIT_FOR_KEY || kind == WAIT_KEY_SETTLING ? KEY_SLACK_NS : PRECISE_SLACK_NS;
    if (want != waits.slack && prctl(PR_SET_TIMERSLACK, want) == 0)
        waits.slack = want;
}

void wait_start(void) {
    slack_for(WAIT_DELAY);
}

// The time to the deadline, none once it has passed, with the slack of the kind of wait.
static struct timespec time_left(enum wait_kind kind, int64_t deadline_ns, int64_t *left) {
    *left = deadline_ns - mono_ns();
    if (*left <= 0)
        *left = 0;
    else
        slack_for(kind);
    return {(time_t)(*left / 1000000000), (long)(*left % 1000000000)};
}

// The poll of a wait, once what it brings out is out.
static int poll_for(enum wait_kind kind, struct pollfd *fds, int n, int64_t deadline_ns) {
    struct pollfd all[MAX_FDS + 2];
    n = n < MAX_FDS ? n : MAX_FDS;
    int r, ready = 0;
    for (;;) {
        for (int i = 0; i < n; i++)
            all[i] = fds[i];
        // On the way out a waiting signal would only wake every wait at once.
        int polled = n, sig = -1, out = -1;
        if (!waits.way_out)
            all[sig = polled++] = {sig_fd(), POLLIN, 0};
        // Output the terminal has not taken goes out as it takes it; keys are read meanwhile.
        int out_fd = brings_out(kind) ? screen_output_waiting() : -1;
        if (out_fd >= 0)
            all[out = polled++] = {out_fd, POLLOUT, 0};
        int64_t left;
        struct timespec ts = time_left(kind, deadline_ns, &left);
        r = ppoll(all, (nfds_t)polled, &ts, nullptr);
        ready = 0;
        for (int i = 0; r > 0 && i < n; i++)
            ready += all[i].revents != 0;
        if (r > 0 && out >= 0 && all[out].revents && screen_output_ready())
            term_redraw();
        if (r <= 0 || ready || (sig >= 0 && all[sig].revents) || left == 0)
            break;
    }
    for (int i = 0; i < n; i++)
        fds[i].revents = r > 0 ? all[i].revents : 0;
    handle_signals();
    return ready;
}

int pc_wait(enum wait_kind kind, struct pollfd *fds, int n, int64_t deadline_ns) {
    handle_signals();
    bring_out(kind);
    // Nothing to wait for and no time: the handlers have noted any signal, a poll adds nothing.
    if (n == 0 && deadline_ns <= mono_ns())
        return 0;
    return poll_for(kind, fds, n, deadline_ns);
}

int wait_set_new(int fd) {
    int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0)
        return -1;
    struct epoll_event news = {}, sig = {};
    news.events = EPOLLIN | EPOLLET;
    news.data.fd = fd;
    sig.events = EPOLLIN;
    sig.data.fd = sig_fd();
    // A regular file or /dev/null cannot be watched this way.
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &news) != 0 ||
        epoll_ctl(set, EPOLL_CTL_ADD, sig.data.fd, &sig) != 0) {
        close(set);
        return -1;
    }
    return set;
}

static_assert(EPOLLIN == POLLIN && EPOLLHUP == POLLHUP && EPOLLERR == POLLERR, "epoll's bits");

short pc_wait_set(enum wait_kind kind, int set, int fd, int64_t deadline_ns) {
    handle_signals();
    bring_out(kind);
    if (waits.way_out || (brings_out(kind) && screen_output_waiting() >= 0)) {
        // Output waits for the terminal, or signals no longer wake the wait: the poll's work.
        struct pollfd p = {fd, POLLIN, 0};
        return poll_for(kind, &p, 1, deadline_ns) > 0 ? p.revents : 0;
    }
    int64_t left;
    struct timespec ts = time_left(kind, deadline_ns, &left);
    struct epoll_event ev[2];
    int r = epoll_pwait2(set, ev, 2, &ts, nullptr);
    if (r < 0 && errno == ENOSYS) // before Linux 5.11; a wait for keys may end late anyway
        r = epoll_wait(set, ev, 2, (int)((left + 999999) / 1000000));
    short got = 0;
    for (int i = 0; i < r; i++)
        if (ev[i].data.fd == fd)
            got = (short)(ev[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR));
    handle_signals();
    return got;
}
