// The ending signals as the check, the replay and the soak take them, and the report they open.
// A signal is only noted, so that each display's process stops where it is safe to: its frame
// or answer finished, the display back at 9600.
#pragma once

#include <signal.h>
#include <stdio.h>

// The last ending signal noted (SIGTERM, SIGHUP, SIGINT or SIGQUIT); 0 while none came.
extern volatile sig_atomic_t ending_signal;

// From now on the ending signals are noted and SIGPIPE is ignored; the standard streams are
// flushed first, since the processes of the displays inherit their buffers.
void take_ending_signals(void);

// In a display's process that is ended by them, as any program is: their default action back.
void default_ending_signals(void);

// The JUnit report at path opened for writing, or null once standard error says why.
FILE *open_junit_report(const char *path);
// The same for the results file (--json).
FILE *open_results_file(const char *path);
