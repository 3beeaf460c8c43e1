// The one wait of the machine: the keyboard, the delay and the serial ports wait only here.
//
// Before a wait what the user should see is brought out (the trace, the status area, the
// screen); during it a signal wakes it, and the signal is handled here: an ending one ends the
// program, a stop gives the terminal back until the program is continued, a resize repaints.
//
// A delay or a reply's time-out ends at its deadline as closely as the clock allows. A wait for
// keys only bounds how long a look for a key may take, so it may end a few milliseconds late.
#pragma once

#include <poll.h>
#include <stdint.h>

enum wait_kind {
    WAIT_FOR_KEY, // the trace (giving up an exchange still waiting for its reply), the screen
    // Keys, with nothing brought out while a key's byte may still be on its way to the display.
    WAIT_KEY_SETTLING,
    WAIT_FOR_REPLY, // the trace and the screen
    // The screen, not the trace: the gaps of a frame are not stretched by trace writing.
    WAIT_DELAY,
    WAIT_QUIET, // nothing brought out: a short wait on a port, or the rest of a longer wait
};

// Waits until one of the n fds is ready or the monotonic clock reaches deadline_ns, and
// handles the signals waiting before and after. Gives the number of fds ready (their revents
// set), 0 when the deadline passed or a signal ended the wait early. A deadline already passed
// only handles what is waiting. fds may be null when n is 0.
int pc_wait(enum wait_kind kind, struct pollfd *fds, int n, int64_t deadline_ns);

// The same wait for input on fd alone, on an epoll set of wait_set_new(fd) (-1 when fd cannot be
// watched so: a regular file, /dev/null). The set is told only of input that came to fd since it
// last reported, so a wait on it begins at once, where a poll of a terminal that finds nothing to
// read first waits for the kernel's work still handing it what came. Wait on the set only after
// a read that took all fd had: input left unread brings no word of its own. Gives fd's revents,
// 0 when the deadline passed or a signal ended the wait early.
int wait_set_new(int fd);
short pc_wait_set(enum wait_kind kind, int set, int fd, int64_t deadline_ns);

// At start: the waits from now on are precise until a wait for keys.
void wait_start(void);

// On the way out: from now on a wait handles no signal (the way out is already being taken)
// and nothing is brought out; it only waits.
void wait_on_way_out(void);
