// The processes as /proc shows them: the numbered entries, a process's stat line, its name, and
// its open files. Processes that /proc does not show (another user's, under hidepid) are not
// seen. Shared by dspdemo (whose terminal a tty is), dspsim (who serves a pseudo-terminal) and
// the bench (what a process costs).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

// Calls each(id, ctx) for the numbered entries of a /proc directory: the processes in "/proc",
// the threads in "/proc/PID/task", until it returns true. That id, or 0 when none did or the
// directory cannot be read.
typedef bool (*proc_each_id)(pid_t id, void *ctx);
pid_t proc_find(const char *dir, proc_each_id each, void *ctx);

// What a process's stat line says: "pid (comm) state ppid pgrp session tty_nr ...".
struct proc_stat {
    pid_t pid, ppid, pgrp, session;
    char state;
    unsigned tty_nr;        // the kernel's encoding: minor bits 19-8 and 7-0 around major bits 15-8
    long long utime, stime; // CPU time in clock ticks
    char name[64];          // the program name as the kernel keeps it: raw bytes, control bytes
};
bool proc_read_stat(pid_t pid, struct proc_stat *s);

// The program name of a process (/proc/PID/comm); empty when it has gone.
void proc_read_comm(pid_t pid, char *name, size_t size);

// One open file of a process: its number, its link in /proc ("/proc/PID/fd/N", which open and
// stat follow to the file itself) and what the link names, cut to fit.
struct proc_file {
    pid_t pid;
    int fd;
    const char *link;
    const char *target;
};
typedef bool (*proc_file_match)(const struct proc_file *file, void *ctx);
// Whether an open file of process pid is one for which match(file, ctx) is true, in the order
// /proc lists them: 1 once one is, 0 when none is, -1 when its files cannot be seen.
int proc_find_file(pid_t pid, proc_file_match match, void *ctx);
// The first process other than this one with an open file that matches, or 0.
pid_t proc_file_holder(proc_file_match match, void *ctx);

// A number from a line "field:\tN" of /proc/PID/fdinfo/FD; -1 when there is none.
long proc_fdinfo_number(pid_t pid, int fd, const char *field);
