// What the parts of the Linux machine share; nothing outside pc/ includes it.
#pragma once

#include <stdint.h>

#include "pc/start.h"

int term_signal_fd(void);           // readable when a signal is waiting to be handled
bool term_keys_from_terminal(void); // standard input was a terminal when the program started
void term_check_signals(void);      // handles waiting signals; may end the program
// Ends the program on a waiting ending signal and leaves the others for term_check_signals: for
// waits that must not draw, such as output waiting for the terminal.
void term_check_ending_signals(void);
void term_key_taken(void);            // a key was read: the status line's hint has been seen
void term_size(int *rows, int *cols); // the window's size; 25x80 when it is not a terminal
// Before every wait: the status area brought up to date with the ports, then everything written
// so far reaches the terminal.
void term_before_wait(void);

// The screen draws what it is given and asks no other part of the machine for anything.
void screen_start(int status_rows);    // lay out the window and a status area of so many lines
void screen_relayout(int status_rows); // after a resize or a return from a stop: lay out, repaint
int screen_status_rows(void);          // lines the status area has (fewer in a short terminal)
void screen_status(const char lines[][512], int n); // the status area's lines, the rest blank
void screen_flush(void);   // everything written so far reaches the terminal
void screen_restore(void); // the terminal's modes back as they were; cursor below everything

int64_t mono_ns(void);
int64_t ns_to_next_tick(void); // until the tick count next changes
void sleep_ns(int64_t ns);     // sleeps at most this long; a signal wakes it early

void serial_start(void); // name the ports: pc_set_port, else DSPDEMO_COM1 and DSPDEMO_COM2
// "/dev/ttyUSB0", "virtual display", "none": what is behind a port, for the trace's header.
const char *serial_device(int port);

// The trace of the ports (to a file when asked for) and the line monitor. The ports record
// every byte with tr_byte; decoding and writing out happen only here, where the program waits.
void trace_open(void);         // at the start, before the terminal is taken: opens the file
void trace_begin(void);        // once the ports are named: the header, and the clock starts
void trace_wait(bool for_key); // before a wait for a key or for a reply
void trace_end(void);          // on the way out: the summary, written out, the file closed
// Why the trace stopped, for the status line until the first set-up of a port after it was
// shown; null when there is nothing to say.
const char *trace_problem(void);
void trace_problem_shown(void);
void trace_port_set_up(void);
uint32_t trace_version(void); // changes whenever the monitor or the problem does
void serial_stop(void);       // release the ports without waiting for output to drain
// The ports keep their own status; whoever shows it reads it. The version changes whenever
// the lines would.
int serial_status_rows(void); // lines the ports' status would like
uint32_t serial_status_version(void);
// The ports' status lines; each at most cols columns on screen (UTF-8, may carry SGR
// attributes). Returns the number of lines written.
int serial_status_lines(char lines[][512], int max_lines, int cols);
