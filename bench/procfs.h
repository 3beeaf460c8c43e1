// What /proc says of a process for the bench: its CPU time, its memory, its threads and open
// files; read through pc/procfs.h.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <vector>

namespace bench {

struct cpu_use {
    int64_t clock_ticks = -1; // utime + stime
    int64_t run_ns = -1;      // time on a CPU as the scheduler counts it, to the nanosecond
};

cpu_use cpu_of(pid_t pid);
// The processes /proc lists.
int process_count();
// The threads of a process; empty when it has gone.
std::vector<pid_t> threads_of(pid_t pid);
// The open files of a process; -1 when they cannot be seen.
int open_files(pid_t pid);
// A "kB" field of /proc/PID/status (VmHWM, VmRSS ...); -1 when there is none.
long status_kb(pid_t pid, const char *field);

} // namespace bench
