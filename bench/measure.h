// The measurements: each drives the programs in their terminals and files what it saw in the
// results of the run. A gross regression (a frame lost or garbled, a screen that does not come)
// is filed with gross_fault and ends the measurement it was found in.
//
// A new measurement: give `results` the samples it takes, write it as a function over a session
// (press_and_wait and back_at_menu keep it on the menu, take_frame checks and files a frame),
// call it from measure_all where the program is in the state it needs, and add its row to the
// table (bench/table_rows.cpp, or bench/table_keys.cpp for the keys).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bench/results.h"
#include "bench/session.h"

namespace bench {

// How many samples a run takes.
struct plan {
    int starts;       // start-up samples
    int idle_s;       // idle window
    int keys;         // keystrokes per program
    int frame_rounds; // rounds of F5, F6 and F7
    int fills;        // F10
    int replies;      // F9 answered
    int timeouts;     // F9 unanswered
    int tio_bursts;   // bursts through tio's own output delay
    int confirm;      // repeats of a frame kind that showed a short gap
    int resizes;      // window resizes, each repainted
    int checks;       // rounds of the unattended check, of one display and of four
    int finds;        // rounds of --find at every start rate at once
    int owner_checks; // scans of /proc for the session of a terminal
    int mixed_s;      // the long mixed run of keys, resizes, exchanges and replugs; 0 for none
    int soak_s;       // the soak of the check, in seconds
};
extern const plan full_plan, short_plan;

// Every measurement of a run, in order, into `res`.
void measure_all(const std::string &bin, const plan &pl, results &res);
// Only the idle window and the keys, idle and with the processors busy, beside the terminals to
// compare with: the key path's figures in a minute, to chase a change in them.
void measure_keys_only(const std::string &bin, const plan &pl, results &res);

// Where one pass over the program files what it sees. The main pass files every figure; a second
// look at the frames that showed a short gap files only their gaps, which then decide pass or
// fail without counting twice in the figures.
struct pass {
    results &res;
    std::vector<gap> &gaps; // every gap of every frame the pass sees
    bool figures;           // whether its samples count in the figures
};

// Checks the bytes of one frame and files its gaps. Gives the frame's span, first to last byte,
// or NAN when the frame did not arrive whole.
double take_frame(session &s, pass &p, size_t from, const std::string &want,
                  const std::string &kind, const std::string &what);
// A key, then its screen's prompt within 3 s.
bool press_and_wait(session &s, results &res, const std::string &key, const char *prompt);
// The menu within 3 s, after `after`.
bool back_at_menu(session &s, results &res, const std::string &after);

// Times the check for a session's terminal, with a few hundred processes on the machine.
void measure_owner_check(results &res, int n);

// The tick edge at which more than 18 ticks have passed since `t0_ns` on the program's clock.
int64_t timeout_edge_ns(int64_t t0_ns);

} // namespace bench
