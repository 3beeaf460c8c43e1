// What the check's steps share within the check: the run under way, and how a step sends,
// asks, and judges what came back. The steps themselves are in check/steps.cpp, the rate sweep
// and the search for a display's rate in check/sweep.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "check/check.h"
#include "link/link.h"
#include "pc/pc.h"

namespace steps {

// The rate choices as the display's rate command and the rate screens number them: 1 is 9600
// baud, the sweep goes from 2 (4800) down to the last (150).
const int RATE_9600 = 1;

// A line must be quiet this long before a request: one that sends without being asked is not
// a display answering, and a second answer still coming in must be over.
const int LISTEN_TICKS = 2;
// How long the line must stay quiet after an answer that did not end, before the next request:
// as long as the exchange waits for a byte, so that the rest of a late answer comes first.
const int QUIET_TICKS = 19;
// A line that keeps sending for this long without a request is not waited for any longer.
const int QUIET_MAX_TICKS = 3 * QUIET_TICKS;

// The rate the check leaves the display at, for its last line: 9600 baud, or on a raw TCP port,
// whose rate the check cannot change, the server's.
inline const char *left_rate(void) {
    return com_rate_fixed(com - 1) ? "the server's rate" : "9600 baud";
}

struct run {
    check_device *dev;
    check_step *step; // the step under way
    int number;       // its number, from 1
    int64_t step_start;
    char last[48]; // the step's last answer in short, and how often it came in a row
    int repeat;
    size_t mark;                    // where it stands in the step's received text
    uint8_t model[CHECK_POSITIONS]; // what the commands so far must have made of the display
    // The display's last read-back that could be compared: what a step that changes nothing
    // (or only some positions) must find again, so that a fault fails only the step where it
    // appeared.
    uint8_t seen[CHECK_POSITIONS];
    bool have_seen;
    uint8_t kept[CHECK_POSITIONS]; // what the step under way must keep: seen, or else the model
    bool late_possible;            // the last answer did not end: the rest of it may still come
    check_stop_asked stop_asked;
    int stopped;      // the signal that stopped the check, or 0
    const char *gone; // why the device went away, or null
    const char *lost; // why the display's rate is not known (it answered nowhere), or null
};

// Whether the device went away. It is noted the moment it is seen, after every frame, text,
// set-up and answer, and fails the step under way: gone inside a frame is gone, and no set-up
// after it may open the name anew (a device plugged back in, or another) and go on as if the
// display had been there all along.
bool gone_now(run *r);
// The check goes no further: it was asked to stop, or the device went away.
bool halted(run *r);
// At a safe point, between frames and answers: whether the check is to go on. A device that
// went away fails the step under way; a stop leaves it unfinished.
bool go_on(run *r);
void finish(run *r);
// Ends the step under way, and starts step `number`.
run *begin(run *r, int number);
// Appends to one of a step's texts, after ", ".
void add(char *text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add_to_note(check_step *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A frame, and text, as the menu sends them, named in the step's sent text.
void frame(run *r, char q1, char q2, char q3);
void text(run *r, const char *s, size_t n, const char *what);
// Reads and drops what the line sends until it has been quiet for `ticks`; gives false when it
// kept sending for max_ticks.
bool wait_quiet(run *r, int ticks, int max_ticks);
// The port set up from the settings. A line format its driver did not take fails the step: the
// display is then not checked at the format the step names.
void set_up_port(run *r);

// A view-data request with the current set's code, and the answer as the exchange stores it.
// Stopped or gone, nothing is sent and the answer is empty.
void request(run *r, check_answer *a);
// The answer is the request itself, or begins with it: the line gives back what is sent.
bool echoed(const check_answer *a);
// The answer in short, in the step's received text; a run of answers alike is told once with
// its count.
void describe_answer(run *r, const check_answer *a);
bool comparable(const check_answer *a);

// The step's verdict gets worse, never better: its first failure stays what the step says.
// Gives whether this one took its place.
bool verdict(check_step *s, int v, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// An answer judged on whether it came at all. Gives whether one came and ended in time.
bool judge_answered(run *r, const check_answer *a, const char *when);
// An answer that came, judged against the positions the display should hold. They may rightly
// be either of two: `want`, what the display showed at its last read-back with the step's
// changes, or `also` (null: the model), what the commands must have left. One wrong answer
// then fails its own step only: not the next one, which finds the positions as the commands
// left them, nor the ones after a position the display itself got wrong and kept. Gives whether
// they matched.
bool judge_positions(run *r, const check_answer *a, const uint8_t *want, const char *when,
                     const uint8_t *also = nullptr);
// Both: whether it came, and then against what the display should hold.
bool judge(run *r, const check_answer *a, const uint8_t *want, const char *when);
// A read-back judged against what the commands must have made of the display.
bool read_back(run *r, const char *when = "");
// A read-back judged against what the step must keep, with the positions from..to (from 1) as
// the model has them.
bool read_back_kept(run *r, int from, int to, const char *when = "");

// The rate sweep, and the search for a display that did not answer at 9600 baud
// (check/sweep.cpp).
void change_rate(run *r, int choice);
void pc_back_to_9600(run *r); // with nothing sent
bool ask_at(void *ctx, int choice, check_answer *a);
bool answer_elsewhere(run *r, check_answer *a);
void step_sweep(run *r);

} // namespace steps
