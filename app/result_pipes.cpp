/*
 * Lets a parent poll many result pipes without blocking while each writer sends its buffer whole.
 */
#include "app/result_pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

void result_pipe_parent_end(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int result_pipes_wait(std::vector<pollfd> &fds, int timeout_ms) {
    int r = poll(fds.data(), fds.size(), timeout_ms);
    // So -1 only ever means a signal came.
    if (r >= 0 || errno == EINTR)
        return r;
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    // Relies on non-blocking reads: an empty pipe marked ready just gives EAGAIN.
    for (pollfd &p : fds)
        p.revents = POLLIN;
    return (int)fds.size();
}

bool result_pipe_write(int fd, const void *buf, size_t n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        // After a partial write, 4096 of 5000 bytes say, the remaining 904 follow.
        p += w;
        n -= (size_t)w;
    }
    return true;
}
