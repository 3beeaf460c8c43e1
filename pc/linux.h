// The Linux machine: what main needs to start and end it, and what its parts share.
#pragma once

#include <stdint.h>

// main: take the terminal (raw mode, keypad mode, the text window and the status area) and name
// the serial ports from the environment; pc_exit restores the terminal and ends the program.
// Every way out (ESC, a signal, a fatal error) goes through pc_exit.
void pc_start(void);
[[noreturn]] void pc_exit(int status);
[[noreturn]] void pc_fatal(const char *what); // restores the terminal, says what failed, exits 1

// Shared between the parts of pc_linux.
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
