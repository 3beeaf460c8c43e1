// The displays of a run (--check, --find, --look, --replay, the soak), each in a process of its
// own at the same time, and the one way every mode starts, stops and hears from them.
//
// The runner owns the policy; a mode gives only what its child does with one display and what
// the parent does with one record of it:
// - runner_start forks the display's process: it dies with the parent (PR_SET_PDEATHSIG, and a
//   getppid() check for a parent gone before that), holds none of its siblings' pipes, gets a
//   trace of its own (path.1, .2 ...) when there are several displays, and has COM2 set up on
//   its display before the mode's child runs;
// - the child's records go to the parent framed (runner_send), the last with how it ended;
// - runner_wait is the parent's one wait: an ending signal is passed on once, and a display
//   that has not told its end STOP_WAIT_S later is killed, which its "ended early" says;
// - the ending policy: a child stops at its next safe point (runner_stop_asked), finishes the
//   frame on the line, sends the display back to 9600 baud when its mode changed the rate, says
//   where it stopped ("interrupted at step N", "at line N", "after round N") and exits 128+n;
// - runner_reap waits for every process and words a display that did not tell its end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "check/check.h"

// A display that has not told its end this long after an ending signal is killed.
enum { RUNNER_STOP_WAIT_S = 5 };

// What the last record of a display says of its end, beside the mode's own.
struct runner_end {
    int stopped;                    // the ending signal that stopped it, or 0
    char trace_trouble[CHECK_TEXT]; // why its trace could not be written, or ""
};

// One display's process, as the parent knows it.
struct runner_display {
    const char *device = nullptr; // as named on the command line, or null: COM2 as it stands
    std::string name;             // for the report: the device, COM2's, or "virtual"
    std::string display, unit;    // its name and unit in the list of --displays, or ""
    pid_t pid = -1;
    int fd = -1;           // the result pipe, while it is open
    std::string in;        // bytes of records not yet whole
    bool told_end = false; // its last record came
    runner_end end = {};   // what that record said
    std::string early;     // why it ended without telling its end, or "" (runner_reap)
    bool killed = false;   // it was still running at the stop deadline
};

// What a mode gives the runner.
struct runner_mode {
    const char *option; // the option the devices were named for ("--check"), for messages
    const char *job;    // what runs on a display ("check", "replay", "soak", "search")
    void *ctx;
    // The port's init byte for its first set-up; null: the settings' own (9600 baud 8N1).
    uint8_t (*first_init)(void *ctx);
    // In the display's process, COM2 set up on display i: the mode's run of it (trouble: why
    // the port cannot be used, or null), its records sent with runner_send as it goes. Gives
    // the last record; the ports are let go and the trace ended after it, before it is sent.
    std::string (*child)(void *ctx, int i, const char *trouble);
    // In the parent: a record of display i, as it came.
    void (*record)(void *ctx, int i, const std::string &bytes, bool last);
};

// One run of displays: the mode, each display's process, and how the run ended.
struct runner {
    runner_mode mode;
    const char *trace_path = nullptr; // --trace, or null
    std::vector<runner_display> displays;
    std::vector<int> parent_only; // descriptors the children close (the JUnit file)
    pid_t parent = -1;
    int stopped = 0; // the ending signal that came to the parent, or 0 (runner_wait)
};

// The device COM2 stands for without one on the command line: --com2's, else DSPDEMO_COM2's;
// null when neither names one (the built-in virtual display).
const char *runner_com2(const char *com2_option);
// The file descriptors a run of ndev devices (none: one display, COM2's) with `outputs` files
// of its own needs, made possible before any display starts (app/fd_limit.h); false, once
// standard error says how many it needs, when the hard limit cannot hold them. option: the run
// as the command line asked for it ("--check", "--replay").
bool runner_fds_for(const char *option, int ndev, int outputs);
// The run set up for mode on the ndev devices named (none: one display, COM2's), a trace of
// each at trace_path.N when there are several; junit (or null) is the parent's only. The ending
// signals are noted from now on (app/ending_signals.h).
void runner_setup(runner &r, const runner_mode &mode, int ndev, char *const *devs,
                  const char *com2_option, const char *trace_path, FILE *junit);
// The unit of --unit (or null): the one display of a run without a list of --displays has it,
// as a display of a list has its unit=ID.
void runner_unit(const char *unit);
// The display as a report heads it: "NAME: DEVICE, unit ID" for one of the list of --displays,
// else its name (and its unit); a unit's control bytes shown as '?'.
std::string runner_heading(const runner_display &d);
// The trace of display i as a path from the root ("" without --trace): the path of --trace with
// one display, and path.1, .2 ... in their order with several.
std::string runner_trace(const runner &r, int i);
// Display i started in a process of its own; false, with early set, when it cannot be.
bool runner_start(runner &r, int i);
// Every display's records read as they come until each has told its end or is gone.
void runner_wait(runner &r);
// Every process waited for; a display that did not tell its end gets its early wording.
void runner_reap(runner &r);
// Whether a display's trace could not be written (its process said why on standard error): an
// output of the run that failed, exit status 2 whatever the verdicts.
bool runner_trace_trouble(const runner &r);
// "dspdemo: the check was interrupted (Terminated)" on standard error; gives 128 + the signal.
int runner_interrupted(const runner &r, const char *what);

// In a display's process: the ending signal that asks it to stop at its next safe point, or
// SIGTERM once its parent is gone; 0 to go on. A check_stop_asked.
int runner_stop_asked(void);
// In a display's process: a record to the parent; false when the parent is gone.
bool runner_send(const std::string &bytes);

// A fixed-size record and back: for records that are one plain struct.
template <class T>
std::string runner_bytes(const T &t) {
    return std::string((const char *)&t, sizeof t);
}
template <class T>
bool runner_take(const std::string &bytes, T *t) {
    if (bytes.size() != sizeof *t)
        return false;
    memcpy((void *)t, bytes.data(), sizeof *t);
    return true;
}
