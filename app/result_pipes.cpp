#include "app/result_pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

void result_pipe_parent_end(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int result_pipes_wait(std::vector<pollfd> &fds, int timeout_ms) {
    int r = poll(fds.data(), fds.size(), timeout_ms);
    if (r >= 0 || errno == EINTR)
        return r;
    struct timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
    for (pollfd &p : fds)
        p.revents = POLLIN;
    return (int)fds.size();
}
