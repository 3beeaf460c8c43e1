// The text of a trace on its way out, inside the trace: the event lines held until every
// event that began before them is written, so that the times in the file never go back, and
// the text waiting for the file, with the room kept for the summary. The trace's decoder
// (trace.cpp) makes the lines; the file (trace_file.cpp) takes the text through trace.h.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// A new trace: nothing waits; text is kept only when `on` (a trace file).
void tt_start(bool on);
bool tt_on(void);
// The summary is being made: it may use the room kept for it.
void tt_summary(bool on);
void tt_vadd(const char *fmt, va_list ap);
void tt_add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether a line of len bytes finds the held lines full.
bool tt_held_full(size_t len);
// An event line that began at t, held in the order of the times until no event open began
// before it (`open`: when the earliest event still open began, INT64_MAX when none).
void tt_hold(int64_t t, const char *line, size_t len, int64_t open);
// Writes out the held lines that no open event began before.
void tt_release(int64_t open);
void tt_release_all(void);
