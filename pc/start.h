// What main needs of the Linux machine: start it, and end the program through it.
#pragma once

#include <stddef.h>

// The serial line's driver as the start and the way out use it: main gives it (serial/serial.h),
// so that the machine beneath the driver never names it.
struct pc_line {
    void (*start)(void);             // name the ports, once the terminal is taken
    const char *(*device)(int port); // what is behind a port, for the trace
    void (*stop)(void);              // release them, on the way out
    bool (*not_sent)(int port, char *buf, size_t size); // what never reached the port's line
    void (*idle)(void); // between keys: the line's work that waits for nothing
};

// Take the terminal (raw mode, keypad mode, the text window and the status area) and start the
// serial line; pc_exit restores the terminal and ends the program. Every way out (ESC, a signal,
// a fatal error) goes through pc_exit.
void pc_start(const struct pc_line *line);
// Before pc_start: every byte on the ports goes, with its time, to a trace in the file at path;
// version names the build in the trace's header.
void pc_trace(const char *path, const char *version);
// Whether a trace may be written at path (a file or FIFO that takes writes, or a new file in a
// folder that does), so that one that cannot is refused before anything is sent: the reason in
// why when not.
bool pc_trace_writable(const char *path, char *why, size_t size);
[[noreturn]] void pc_exit(int status);
// The way out without the exit: the ports released, the terminal restored, the trace ended.
// pc_exit after it only ends the program.
void pc_stop(void);
// Why the trace could not be written (to the end), or null.
const char *pc_trace_trouble(void);
// A soak's rounds in a trace file: a round that passed leaves only a count of such rounds in it
// ("# rounds 3 to 41 passed: their events are not kept"), one that failed is kept whole, so that
// a trace of days stays the size of its failures. A FIFO's reader gets everything.
void pc_trace_round_begin(void);
void pc_trace_round_end(unsigned round, bool passed);
[[noreturn]] void pc_fatal(const char *what); // restores the terminal, says what failed, exits 1

// For a run without a terminal: the signals and the serial ports only. Nothing is drawn, the
// terminal (if any) is left as it is, and the text window swallows what is written to it.
void pc_start_headless(const struct pc_line *line);
// Before pc_start_headless: an ending signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) does not end
// the run; pc_ending_signal gives it, and the run stops where it is safe to.
void pc_keep_ending_signals(void);
int pc_ending_signal(void); // the ending signal that came, or 0
