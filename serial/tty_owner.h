// Whose terminal is a tty: the session that has it as its controlling terminal, the kernel that
// writes its messages there, or the program that holds it; all found in /proc.
//
// A tty that is some session's terminal (a shell's window, a getty's line, this program's own
// terminal) is someone's keyboard and screen, not a free serial line; nor is the kernel's console.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

struct tty_owner {
    pid_t pid;     // the session leader; a member of the session when the leader has gone
    char name[64]; // its program name as the kernel keeps it: raw bytes, control bytes included
};

// The device number of the terminal open on fd, with /dev/tty and /dev/console resolved to the
// terminal they stand for; 0 when fd is no terminal.
dev_t tty_device_of(int fd);

// Whether the terminal `dev` is the controlling terminal of a session, and whose. Processes that
// /proc does not show (another user's, under hidepid) are not seen. It reads every process's
// stat, a few milliseconds on a machine of a few hundred processes.
bool tty_owner_of(dev_t dev, struct tty_owner *owner);

// Whether the terminal open on fd is no session's controlling terminal, as the kernel tells it
// in a fraction of that time: a new session without a terminal can make a terminal its own only
// while no other session has it. A child of this process tries, and at once gives it up again.
// False when a session has it, or when that cannot be told: tty_owner_of then says whose it is.
bool tty_in_no_session(int fd);

// Whether the terminal `dev` is a console of the kernel, as /proc/consoles lists them (or the
// file in its format that DSPDEMO_CONSOLES names, which the tests give): the kernel's messages,
// and often a login prompt, go there.
bool tty_is_console(dev_t dev);

// Which process other than this one holds the terminal whose node is `node` (a stat of it): a
// flock on the node (from /proc/locks), else the device open (from the processes' open files).
// Processes that /proc does not show (another user's, under hidepid) are not seen.
struct stat;
bool tty_holder_of(const struct stat *node, struct tty_owner *holder);
