// The trace of the ports (to a file when asked for) and the line monitor. The ports record
// every byte with tr_byte; decoding and writing out happen only here, where the program waits.
#pragma once

#include <stdint.h>

// Before the start: every byte on the ports goes, with its time, to a trace in the file at
// path; version names the build in the header.
void trace_ask(const char *path, const char *version);
void trace_open(void); // at the start, before the terminal is taken: opens the file
// Once the ports are named ("/dev/ttyUSB0", "virtual display", "none"): the header, and the
// clock starts.
void trace_begin(const char *com1, const char *com2);
void trace_wait(bool for_key); // before a wait for a key or for a reply
void trace_end(void);          // on the way out: the summary, written out, the file closed
// Why the trace stopped, for the status line until the first set-up of a port after it was
// shown; null when there is nothing to say.
const char *trace_problem(void);
void trace_problem_shown(void);
void trace_port_set_up(void);
uint32_t trace_version(void); // changes whenever the monitor or the problem does
