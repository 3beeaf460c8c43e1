// The file descriptors a run of many displays needs, counted before anything starts: the parent
// holds a result pipe for each display beside its own few, so that a line of 64 stations would
// otherwise fail half-way, at a fork, with displays already running.
#pragma once

// The descriptors the parent of a run of `displays` with `outputs` files of its own (the JUnit
// report, the results file) needs at most: the standard streams, the run's own pipes and some
// to spare, and one a display.
int fd_limit_needed(int displays, int outputs);
// That many made possible: the soft limit raised towards the hard one where it is lower.
// False, once standard error says how many are needed and what the limits are, when even the
// hard limit is too low; `what` names the run ("--check of 64 displays").
bool fd_limit_for(const char *what, int needed);
