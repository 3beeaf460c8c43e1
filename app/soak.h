// dspdemo --check --repeat N / --for DURATION: the check's rounds again and again on each display,
// each in a process of its own, with a live line per display (rounds, wrong answers per 1,000
// exchanges, reply times of the last period, reconnects) and a summary at the end. A display that
// goes away is waited for and taken again when it comes back.
#pragma once

#include <stdint.h>

// "8h", "90m", "1h30m", "45s", "120" (seconds): the duration in µs, or -1 for none of them.
int64_t soak_duration_us(const char *text);

// rounds: how many rounds at most (0: no limit); for_us: for how long at most (0: no limit).
int soak_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
             const char *trace_path, long rounds, int64_t for_us);
// Before soak_run: the results file (--json): per display its rounds and totals.
void soak_run_json(const char *path);
