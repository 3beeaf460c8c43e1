// One run of dspsim: the pseudo-terminal, the display behind it, the view on dspsim's own
// terminal and the trace, all in one struct that main owns.
#pragma once

#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "serial/line_termios.h"
#include "trace/trace_file.h"
#include "vdisplay/vdisplay.h"

enum { VIEW_LINES = 5, SCREEN_BYTES = 16384 };

// On the way out a terminal that takes no output holds dspsim no longer than this.
inline const int64_t END_WAIT_NS = 300 * 1000000LL;

struct sim {
    int master = -1, slave = -1;
    char slave_path[PATH_MAX] = "";
    const char *link = nullptr;
    bool force = false; // --force: take the link over even from a live dspsim
    bool linked = false;
    bool draw = false;  // stdout is a terminal: the view is drawn there
    bool taken = false; // dspsim has the terminal now: its modes are set, the view is drawn
    bool stdin_saved = false;
    struct termios stdin_termios; // the modes to give back
    sigset_t run_mask;            // the signal mask with the caught signals open
    vdisplay d;
    uint8_t out[VD_ANSWER_MAX]; // answer bytes not yet taken by the pseudo-terminal
    int out_len = 0;
    int fault = VD_FAULT_NONE;
    int rate_choice = 1; // the display's rate at power-on (protocol/rates.h)
    unsigned flaky_every = 0;
    uint64_t seed = 0; // of the flaky display's random numbers
    bool seeded = false;
    int64_t hold_until = 0; // a slow display's answers wait until then
    bool late_done = false; // a display late once has been late
    // The terminal the view is drawn on is written without waiting: what it has not taken
    // yet waits in screen[], and the view is composed again only once that has gone, so a
    // terminal that lags is given the newest view, never a queue of old ones.
    int screen_fd = STDOUT_FILENO;
    bool screen_nonblocking = false;
    char screen[SCREEN_BYTES];
    size_t screen_len = 0, screen_off = 0;
    char shown[VIEW_LINES][VD_VIEW_BYTES]; // the view last composed
    trace_file trace = {-1, false, "", false, false};
    const char *trace_path = nullptr;
    int line_seen = -2;   // the line format last seen in a batch, for the trace
    uint8_t display_seen; // the display's own, for the trace
    int shown_lines = -1;
    const char *glass_path = nullptr; // --glass
    char glass[VD_GLASS_BYTES] = "";  // the glass as last written there
    bool glass_failed = false;        // a write failed: said once, tried again at each change
};

// The format the other end set: the master's line settings are the slave's.
inline int line_format(const sim *s) {
    struct termios t;
    if (tcgetattr(s->master, &t) != 0)
        return -1;
    return line_init_of(&t);
}
