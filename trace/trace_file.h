// The file a trace goes to: a regular file (created or truncated), a FIFO that another window
// follows live, or any other file that takes writes, such as /dev/null; never a terminal, which
// would put the trace on the display's line or into someone's shell. A file or FIFO is held
// with a lock while it is written, so that a second program tracing into it is refused instead
// of mixing its lines in. Writing never blocks: what the file does not take now waits in the
// trace for the next time.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct trace_file {
    int fd;
    bool fifo;
    char problem[320]; // why the file cannot be written, once it cannot
    bool refused;      // the file is no trace target (a terminal, or another writer holds it)
    bool ending;       // the summary is being written: a FIFO may take it into the room kept
};

// Opens path for the trace. A FIFO without a reader is waited for, after a line on standard
// error that says so. False, with the problem set, when it cannot be opened; refused is then
// set when the program should not start with it.
bool trace_file_open(trace_file *f, const char *path, const char *prog);
// Writes out the text the trace has ready as far as the file takes it, waiting up to wait_ms
// for a FIFO's reader. A FIFO gets whole lines only, each write of them at most PIPE_BUF bytes,
// which a pipe takes whole or not at all; and it is never filled past its last TR_SUMMARY_ROOM
// bytes but by the end, so that a reader slower than the trace still gets the summary, with
// the count of what was not written, after the last whole line it was given. False, with the
// problem set and the file closed, when the file cannot be written.
bool trace_file_write(trace_file *f, int wait_ms);
// The way out: the trace finished at now_ns and written out, then the file closed. What waits
// gets half a second; what a slow reader has not taken then is dropped and counted, so that the
// summary, which says how many, gets the next half second. False as trace_file_write.
bool trace_file_end(trace_file *f, int64_t now_ns);
void trace_file_close(trace_file *f);
// A regular file's length so far (all that waits written out first), or -1 for any other file
// or when it cannot be written; and the file cut back to it, for what is not to be kept.
int64_t trace_file_mark(trace_file *f);
bool trace_file_cut(trace_file *f, int64_t at);

// The wall clock now, for a trace's header: ISO 8601 to the microsecond with the offset from UTC,
// "2026-12-22T18:10:00.123456+01:00". buf holds at least 40 bytes.
void trace_wall_clock(char *buf, size_t size);
