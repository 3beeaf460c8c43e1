// Writing the trace out.
#include "pc/trace_file.h"

#include "protocol/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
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

bool trace_file_open(trace_file *f, const char *path, const char *prog) {
    f->fd = -1;
    f->fifo = false;
    f->problem[0] = 0;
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

bool trace_file_write(trace_file *f, bool to_end) {
    if (f->fd < 0)
        return false;
    int waited_ms = 0;
    for (;;) {
        size_t len;
        const char *text = tr_text(&len);
        if (len == 0)
            return true;
        ssize_t n = write(f->fd, text, len);
        if (n > 0) {
            tr_written((size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return failed(f, "write the file", errno);
        // The reader is behind; the rest waits for the next time, or a while at the end.
        if (!to_end || waited_ms >= 1000)
            return true;
        struct pollfd p = {f->fd, POLLOUT, 0};
        poll(&p, 1, 100);
        waited_ms += 100;
    }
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
