// Whose terminal is a tty, from the tty_nr field of /proc/PID/stat; the kernel's consoles from
// /proc/consoles; who holds a tty from /proc/locks and /proc/PID/fd.
#include "serial/tty_owner.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/procfs.h"

dev_t tty_device_of(int fd) {
    if (!isatty(fd))
        return 0;
    // TIOCGDEV names the terminal behind /dev/tty or /dev/console; fstat would give their own
    // device numbers.
    unsigned int d = 0;
    if (ioctl(fd, TIOCGDEV, &d) == 0 && d != 0)
        return makedev((d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00));
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

static dev_t dev_of_tty_nr(unsigned nr) {
    return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

namespace {

struct owner_search {
    dev_t dev;
    struct tty_owner *owner;
    bool found;
    pid_t session; // of the member named so far
};

// Any member names the session; its leader names it best, and ends the search.
bool names_session(pid_t pid, void *ctx) {
    owner_search *o = (owner_search *)ctx;
    struct proc_stat p;
    if (!proc_read_stat(pid, &p) || p.tty_nr == 0 || dev_of_tty_nr(p.tty_nr) != o->dev)
        return false;
    if (!o->found || p.pid == p.session) {
        o->owner->pid = p.pid;
        snprintf(o->owner->name, sizeof o->owner->name, "%s", p.name);
        o->session = p.session;
        o->found = true;
    }
    return p.pid == o->session;
}

} // namespace

bool tty_owner_of(dev_t dev, struct tty_owner *owner) {
    if (dev == 0)
        return false;
    owner_search o = {dev, owner, false, 0};
    proc_find("/proc", names_session, &o);
    return o.found;
}

// The child of the last question, when it had not quite ended as its answer was taken.
static pid_t unreaped;

static void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool tty_in_no_session(int fd) {
    if (unreaped > 0) {
        reap(unreaped); // long gone by now
        unreaped = 0;
    }
    // The child runs on this process's memory until it ends (vfork): it leaves its answer there,
    // and no signal handler of ours may run in it. Every signal stays blocked from before it
    // starts until it is gone, and the SIGHUP and SIGCONT that giving the terminal up sends to
    // its own process group end with it.
    static volatile sig_atomic_t no_session;
    no_session = 0;
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &was);
    pid_t pid = vfork();
    if (pid == 0) {
        // TIOCSCTTY without the flag that steals fails with EPERM while another session has the
        // terminal. Once taken, it is given up before the child ends: a session leader that ends
        // with a terminal hangs up a serial line, and the line is this process's open file.
        if (setsid() >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 && ioctl(fd, TIOCNOTTY) == 0)
            no_session = 1;
        _exit(0);
    }
    sigprocmask(SIG_SETMASK, &was, nullptr);
    if (pid < 0)
        return false;
    // The answer is there once vfork returns; on a busy machine the rest of the child's end may
    // take a while to be scheduled, and is not waited for here.
    if (waitpid(pid, nullptr, WNOHANG) == 0)
        unreaped = pid;
    return no_session == 1;
}

bool tty_is_console(dev_t dev) {
    if (dev == 0)
        return false;
    const char *path = getenv("DSPDEMO_CONSOLES");
    FILE *f = fopen(path && *path ? path : "/proc/consoles", "re");
    if (!f)
        return false;
    // "ttyS0                -W- (EC p a)    4:64": the device number is the last field.
    bool found = false;
    char line[256];
    while (!found && fgets(line, sizeof line, f)) {
        char *last = strrchr(line, ' ');
        unsigned maj, min;
        found = last && sscanf(last, " %u:%u", &maj, &min) == 2 && makedev(maj, min) == dev;
    }
    fclose(f);
    return found;
}

// The process that holds a flock on the node: "1: FLOCK  ADVISORY  WRITE 10630 00:1b:5 0 EOF"
// names it and the node's filesystem (hex major:minor) and inode. A lock taken before a fork is
// listed under the process that took it, which may have ended since: that one is not named.
static pid_t flock_holder(const struct stat *node, pid_t self) {
    FILE *f = fopen("/proc/locks", "re");
    if (!f)
        return 0;
    pid_t holder = 0;
    char line[256];
    while (!holder && fgets(line, sizeof line, f)) {
        char kind[16];
        int pid;
        unsigned maj, min;
        unsigned long inode;
        if (sscanf(line, "%*[^:]: %15s %*s %*s %d %x:%x:%lu", kind, &pid, &maj, &min, &inode) ==
                5 &&
            strcmp(kind, "FLOCK") == 0 && makedev(maj, min) == node->st_dev &&
            inode == node->st_ino && pid != self && pid > 0) {
            char proc[64];
            snprintf(proc, sizeof proc, "/proc/%d", pid);
            if (access(proc, F_OK) == 0)
                holder = pid;
        }
    }
    fclose(f);
    return holder;
}

// A file open on the device. Only device files are stat'ed: a stat of a FIFO or socket link is
// cheap, one of a file on a hung network mount is not.
static bool opens_device(const struct proc_file *file, void *ctx) {
    struct stat st;
    return strncmp(file->target, "/dev/", 5) == 0 && stat(file->link, &st) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == *(const dev_t *)ctx;
}

bool tty_holder_of(const struct stat *node, struct tty_owner *holder) {
    pid_t self = getpid();
    pid_t pid = flock_holder(node, self);
    if (!pid)
        pid = proc_file_holder(opens_device, (void *)&node->st_rdev);
    if (!pid)
        return false;
    holder->pid = pid;
    proc_read_comm(pid, holder->name, sizeof holder->name);
    return true;
}
