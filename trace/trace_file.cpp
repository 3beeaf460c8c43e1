// Writing the trace out.
#include "trace/trace_file.h"

#include "trace/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

static bool failed(trace_file *f, const char *what, int e) {
    if (e == EPIPE)
        snprintf(f->problem, sizeof f->problem, "the reader of the FIFO went away");
    else
        snprintf(f->problem, sizeof f->problem, "cannot %s: %s", what, strerror(e));
    trace_file_close(f);
    return false;
}

// A terminal device, told from its numbers without opening it: opening a serial port would
// raise its modem lines. The consoles, ttyS and /dev/tty (majors 4 and 5), pseudo-terminals
// (136-143), and whatever else the kernel files under its tty class (USB serial adapters).
static bool is_terminal_device(const struct stat *st) {
    if (!S_ISCHR(st->st_mode))
        return false;
    unsigned ma = major(st->st_rdev), mi = minor(st->st_rdev);
    if (ma == 4 || ma == 5 || (ma >= 136 && ma <= 143))
        return true;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", ma, mi);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    const char *base = strrchr(target, '/');
    return base && strcmp(base + 1, "tty") == 0;
}

static bool refuse_terminal(trace_file *f, const char *path) {
    snprintf(f->problem, sizeof f->problem,
             "%.200s is a terminal; the trace goes to a file or a FIFO", path);
    f->refused = true;
    trace_file_close(f);
    return false;
}

// Holds the file for this program alone; false, with the problem set, when another holds it.
// A file system without locks lets the trace go on without one.
static bool take_lock(trace_file *f, const char *path) {
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fcntl(f->fd, F_SETLK, &l) == 0 || (errno != EACCES && errno != EAGAIN))
        return true;
    struct flock q = l;
    pid_t pid = fcntl(f->fd, F_GETLK, &q) == 0 && q.l_type != F_UNLCK ? q.l_pid : 0;
    char comm_path[64], comm[32] = "";
    // Its name and PID, or "another program": sized to them, so that the problem holds it whole.
    char who[sizeof comm + sizeof " (PID -2147483648)"] = "another program";
    snprintf(comm_path, sizeof comm_path, "/proc/%d/comm", (int)pid);
    if (FILE *c = pid > 0 ? fopen(comm_path, "re") : nullptr) {
        if (fgets(comm, sizeof comm, c))
            comm[strcspn(comm, "\n")] = 0;
        fclose(c);
    }
    if (pid > 0)
        snprintf(who, sizeof who, "%s (PID %d)", comm[0] ? comm : "another program", (int)pid);
    snprintf(f->problem, sizeof f->problem,
             "%.200s is being written by %s; give each program its own trace file", path, who);
    f->refused = true;
    trace_file_close(f);
    return false;
}

bool trace_file_open(trace_file *f, const char *path, const char *prog) {
    f->fd = -1;
    f->fifo = false;
    f->problem[0] = 0;
    f->refused = false;
    f->ending = false;
    struct stat named;
    if (stat(path, &named) == 0 && is_terminal_device(&named))
        return refuse_terminal(f, path);
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENXIO) {
        // A FIFO nobody reads yet: the trace is for whoever opens it.
        fprintf(stderr, "%s: waiting for a reader of the trace FIFO %s (Ctrl-C gives up)\n", prog,
                path);
        fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        int e = errno;
        snprintf(f->problem, sizeof f->problem, "cannot open %.200s: %s", path, strerror(e));
        return false;
    }
    f->fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failed(f, "examine the file", errno);
    if (isatty(fd))
        return refuse_terminal(f, path);
    // Locked before it is truncated: the trace of the program that holds it stays whole.
    if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && !take_lock(f, path))
        return false;
    if (S_ISREG(st.st_mode)) {
        if (ftruncate(fd, 0) != 0)
            return failed(f, "truncate the file", errno);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        // A FIFO or a device: never held up by a slow reader.
        f->fifo = S_ISFIFO(st.st_mode);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// How much of text a FIFO takes now in one write: whole lines, at most PIPE_BUF bytes, within
// the room the pipe has (less the room kept for the end); 0 when not a line fits.
static size_t fifo_chunk(const trace_file *f, const char *text, size_t len) {
    int size = fcntl(f->fd, F_GETPIPE_SZ), queued = 0;
    if (size <= 0 || ioctl(f->fd, FIONREAD, &queued) != 0)
        return 0;
    long room = (long)size - queued - (f->ending ? 0 : TR_SUMMARY_ROOM);
    size_t most = room <= 0 ? 0 : (size_t)room < PIPE_BUF ? (size_t)room : PIPE_BUF;
    if (most > len)
        most = len;
    // The room ends inside a line: up to the last line's end before it.
    while (most > 0 && text[most - 1] != '\n')
        most--;
    return most;
}

bool trace_file_write(trace_file *f, int wait_ms) {
    if (f->fd < 0)
        return false;
    int waited_ms = 0;
    for (;;) {
        size_t len;
        const char *text = tr_text(&len);
        if (len == 0)
            return true;
        size_t chunk = f->fifo ? fifo_chunk(f, text, len) : len;
        ssize_t n = chunk ? write(f->fd, text, chunk) : 0;
        if (n > 0) {
            tr_written((size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failed(f, "write the file", errno);
        // The reader is behind; the rest waits for the next time, or a while at the end. A pipe
        // with some room, but not for the next line, is writable to poll: then a plain sleep.
        if (waited_ms >= wait_ms)
            return true;
        struct pollfd p = {f->fd, POLLOUT, 0};
        poll(&p, chunk ? 1 : 0, 100);
        waited_ms += 100;
    }
}

bool trace_file_end(trace_file *f, int64_t now_ns) {
    bool ok = true;
    if (f->fd >= 0) {
        ok = trace_file_write(f, 500);
        tr_drop_unwritten();
    }
    tr_finish(now_ns);
    f->ending = true;
    if (ok && f->fd >= 0)
        ok = trace_file_write(f, 500);
    trace_file_close(f);
    return ok;
}

int64_t trace_file_mark(trace_file *f) {
    struct stat st;
    if (f->fd < 0 || f->fifo || fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !trace_file_write(f, 0))
        return -1;
    return (int64_t)lseek(f->fd, 0, SEEK_CUR);
}

bool trace_file_cut(trace_file *f, int64_t at) {
    if (f->fd < 0)
        return false;
    if (ftruncate(f->fd, (off_t)at) != 0 || lseek(f->fd, (off_t)at, SEEK_SET) < 0)
        return failed(f, "cut the file back", errno);
    return true;
}

void trace_file_close(trace_file *f) {
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

void trace_wall_clock(char *buf, size_t size) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char date[32], zone[8];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    strftime(zone, sizeof zone, "%z", &tm);
    // +0100 is written +01:00.
    snprintf(buf, size, "%s.%06ld%.3s:%.2s", date, ts.tv_nsec / 1000, zone, zone + 3);
}
