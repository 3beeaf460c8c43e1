// The keyboard: terminal input decoded into PC key codes.
//
// Bytes are read only when the decoder has room for them, so a long paste waits in the
// terminal's own buffer instead of being dropped. A wait for a key blocks in the kernel until a
// byte comes, so keys reach the program at once. The wait is bounded so that a caller asking "is
// a key there?" gets its answer: not at all right after a key (numeric entry asks once more
// after its second digit before it sends the number), 5 ms while keys have come lately, 100 ms
// after a quiet half second, so that an idle menu costs next to nothing. A lone ESC or the start
// of a sequence becomes a key of its own after the decoder's short wait, so a held ESC keeps the
// wait short.
//
// The key's byte goes out on the line between two looks, and nothing of ours may stand in its
// way. Right after a key the kernel's work that brought it may still be unfinished on this
// processor; a poll of the terminal would sleep for that work and wake once more before the far
// end could take the byte. So once a read took all the terminal had, the next look does not poll
// at all, and the waits after it go to an edge-triggered set that tells only of input that came
// since (pc/linux_wait.h). The screen is brought up to date before a wait that waits, but not
// while a byte just sent may still be on its way to the display (pc/linux_ports.h).
//
// A terminal that hangs up ends the program as its SIGHUP does, whichever is seen first; the end
// of any other input is an ESC.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "pc/linux_ports.h"
#include "pc/linux_status.h"
#include "pc/linux_term.h"
#include "pc/linux_wait.h"
#include "pc/pc.h"
#include "pc/start.h"
#include "text/key_codes.h"
#include "text/keys.h"

enum {
    POLL_MS = 5,
    IDLE_POLL_MS = KB_READY_WAIT_MAX_MS,
    QUIET_POLLS = 100,
    FIFO_KEYS = 256,
};

// The keyboard's state: the decoder, the keys it gave that wait to be read, and how the
// latest waits went.
static struct {
    keydec *decoder;
    uint16_t fifo[FIFO_KEYS];
    unsigned head, count;
    bool at_end;        // end of input: every further key is ESC
    int64_t held_since; // the first look that found an unfinished sequence since a byte came
    int quiet_polls;    // polls in a row that found no key
    bool emptied;       // the last read took all the terminal had
    int news = -2;      // the set told only of input since (pc/linux_wait.h); -2 not made yet
} keyboard;

static void take_keys(int force) {
    int k;
    while (keyboard.count < FIFO_KEYS && (k = keydec_next(keyboard.decoder, force)) >= 0) {
        keyboard.fifo[(keyboard.head + keyboard.count) % FIFO_KEYS] = (uint16_t)k;
        keyboard.count++;
    }
}

// Waits until deadline_ns for input, bringing out first what the kind of wait does.
static void read_input(int64_t deadline_ns, enum wait_kind kind) {
    if (keyboard.emptied && keyboard.news == -2)
        keyboard.news = wait_set_new(STDIN_FILENO);
    short revents;
    if (keyboard.emptied && keyboard.news >= 0) {
        revents = pc_wait_set(kind, keyboard.news, STDIN_FILENO, deadline_ns);
    } else {
        struct pollfd p[1] = {{STDIN_FILENO, POLLIN, 0}};
        revents = pc_wait(kind, p, 1, deadline_ns) > 0 ? p[0].revents : 0;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    // The SIGHUP may still be on its way when the read already finds the terminal gone.
    bool tty = term_keys_from_terminal();
    if (tty && (revents & POLLHUP))
        pc_exit(128 + SIGHUP);
    unsigned char buf[256];
    size_t room = keydec_room(keyboard.decoder);
    if (room == 0) {
        keyboard.emptied = false; // what stays unread brings no word of its own
        return;
    }
    size_t want = room < sizeof buf ? room : sizeof buf;
    ssize_t n = read(STDIN_FILENO, buf, want);
    keyboard.emptied = n >= 0 && (size_t)n < want;
    if (n > 0) {
        // A sequence's wait runs from its latest byte: a long report may come in pieces.
        keydec_push(keyboard.decoder, buf, (size_t)n);
        keyboard.held_since = 0;
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A terminal's read gives 0 or EIO only once it has hung up.
    if (tty)
        pc_exit(128 + SIGHUP);
    keyboard.at_end = true;
}

// What waits is handled (a signal, a resize) without waiting.
static void handle_waiting(void) {
    pc_wait(WAIT_QUIET, nullptr, 0, 0);
}

int kb_ready(void) {
    handle_waiting();
    if (!keyboard.decoder && !(keyboard.decoder = keydec_new(nullptr)))
        pc_fatal("cannot start the key decoder");
    if (keyboard.count > 0)
        return 1;
    if (keyboard.at_end) {
        take_keys(1);
        return 1;
    }
    // No wait right after a key, and no poll at all once its read emptied the terminal.
    bool quiet = keyboard.quiet_polls >= QUIET_POLLS && keydec_wait_ms(keyboard.decoder) < 0;
    int wait_ms = keyboard.quiet_polls == 0 ? 0 : quiet ? IDLE_POLL_MS : POLL_MS;
    // Never between a key and its byte: only before a look that waits.
    if (wait_ms > 0)
        ports_idle();
    int64_t until = mono_ns() + wait_ms * 1000000LL;
    int64_t settled = wait_ms > 0 ? ports_settling_until() : 0;
    if (settled > mono_ns())
        read_input(settled < until ? settled : until, WAIT_KEY_SETTLING);
    else if (wait_ms > 0)
        read_input(until, WAIT_FOR_KEY);
    else if (!keyboard.emptied)
        read_input(until, WAIT_QUIET);
    take_keys(0);
    int held_ms = keyboard.count == 0 ? keydec_wait_ms(keyboard.decoder) : -1;
    if (held_ms >= 0) {
        // A control string waits longer than a lone ESC; what follows it is keys again.
        int64_t now = mono_ns();
        if (keyboard.held_since == 0)
            keyboard.held_since = now;
        else if (now - keyboard.held_since >= (int64_t)held_ms * 1000000) {
            take_keys(1);
            keyboard.held_since = 0;
        }
    } else {
        keyboard.held_since = 0;
    }
    if (keyboard.at_end)
        take_keys(1);
    handle_waiting();
    keyboard.quiet_polls = keyboard.count > 0                   ? 0
                           : keyboard.quiet_polls < QUIET_POLLS ? keyboard.quiet_polls + 1
                                                                : keyboard.quiet_polls;
    return keyboard.count > 0 || keyboard.at_end;
}

uint16_t kb_read(void) {
    while (!kb_ready()) {
    }
    if (keyboard.count == 0)
        return KEY_ESC; // end of input ends the program as ESC would
    uint16_t k = keyboard.fifo[keyboard.head];
    keyboard.head = (keyboard.head + 1) % FIFO_KEYS;
    keyboard.count--;
    status_key_taken();
    return k;
}
