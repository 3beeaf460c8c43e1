// What the parts of the Linux machine share; nothing outside pc/ includes it.
#pragma once

#include <stdint.h>

#include "pc/start.h"

int term_signal_fd(void);      // readable when a signal is waiting to be handled
void term_check_signals(void); // handles waiting signals; may end the program
int term_rows(void);           // terminal height (25 when standard output is not a terminal)

void screen_start(void);          // lay out the window and the status area
void screen_relayout(void);       // after a resize or a return from a stop: lay out and repaint all
void screen_status_changed(void); // the status area is redrawn at the next flush
void screen_flush(void);          // everything written so far reaches the terminal
void screen_restore(void);        // the terminal's modes back as they were; cursor below everything
int status_rows_wanted(void);     // lines the status area would like

int64_t mono_ns(void);
int64_t ns_to_next_tick(void); // until the tick count next changes
void sleep_ns(int64_t ns);     // sleeps at most this long; a signal wakes it early

void serial_start(void); // name the ports from DSPDEMO_COM1 and DSPDEMO_COM2
void serial_stop(void);  // release the ports without waiting for output to drain
// The status area's lines for the ports; each at most 80 columns on screen (UTF-8, may carry
// SGR attributes). Returns the number of lines written.
int serial_status_lines(char lines[][512], int max_lines);
