// Signals noted by their handlers and handed to the waits through a pipe.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pc/linux_signals.h"

// The signals' state: the pipe that wakes the waits, what ends the program, and what the
// handlers noted.
static struct {
    int wake[2] = {-1, -1};
    void (*end)(int status) = nullptr;
    volatile sig_atomic_t pending[NSIG];
    volatile sig_atomic_t any_pending;
} sigs;

static const int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

static void on_signal(int sig) {
    int e = errno;
    sigs.pending[sig] = 1;
    sigs.any_pending = 1;
    if (sigs.wake[1] >= 0 && write(sigs.wake[1], "", 1) < 0) {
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

void sig_start(void (*end)(int status)) {
    sigs.end = end;
    if (pipe2(sigs.wake, O_NONBLOCK | O_CLOEXEC) < 0) {
        perror("dspdemo: pipe");
        exit(1);
    }
    signal(SIGPIPE, SIG_IGN);
    for (int sig : ending)
        catch_signal(sig);
}

void sig_catch_job_control(void) {
    static const int caught[] = {SIGTSTP, SIGCONT, SIGWINCH};
    for (int sig : caught)
        catch_signal(sig);
}

int sig_fd(void) {
    return sigs.wake[0];
}

static void drain_wake(void) {
    char drain[64];
    while (read(sigs.wake[0], drain, sizeof drain) > 0) {
    }
}

// Without an end (a run that stops where it chooses) an ending signal stays for sig_ending.
static void end_on_ending(void) {
    for (int sig : ending)
        if (sigs.pending[sig] && sigs.end)
            sigs.end(128 + sig);
}

int sig_ending(void) {
    for (int sig : ending)
        if (sigs.pending[sig])
            return sig;
    return 0;
}

void sig_end_if_ending(void) {
    if (!sigs.any_pending)
        return;
    // The others stay waiting for the next full look; any_pending stays set for it.
    drain_wake();
    end_on_ending();
}

bool sig_handle_begin(void) {
    if (!sigs.any_pending)
        return false;
    sigs.any_pending = 0;
    drain_wake();
    end_on_ending();
    return true;
}

bool sig_take(int sig) {
    if (!sigs.pending[sig])
        return false;
    sigs.pending[sig] = 0;
    return true;
}

void sig_stop_self(void) {
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    catch_signal(SIGTSTP);
}
