// The pipes on which each display's process sends its results to the parent (--check, --find,
// the soak). The parent reads them only when they are ready, and never blocks on one.
#pragma once

#include <poll.h>

#include <stddef.h>

#include <vector>

// The parent's end of a result pipe: its reads do not block, so a pipe with nothing yet gives
// EAGAIN and is tried again in the next round.
void result_pipe_parent_end(int fd);

// Waits until one of fds can be read, or timeout_ms (-1: no bound); poll's result. When poll
// itself fails (the kernel short of memory for its table), every pipe is tried after a short
// pause instead of taking the failure for the end of every process.
int result_pipes_wait(std::vector<pollfd> &fds, int timeout_ms);

// The child's end: all of buf written, through signals; false when the parent is gone.
bool result_pipe_write(int fd, const void *buf, size_t n);
