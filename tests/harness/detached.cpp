/*
 * Forks a child that leaves the caller's session, sets up its standard streams and environment and
 * then becomes the program, while the caller gets the pid at once to collect the result later.
 */
#include "tests/harness/detached.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

pid_t spawn_detached(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     int out_fd, int err_fd) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    for (const std::string &e : env) {
        if (e.find('=') == std::string::npos)
            unsetenv(e.c_str());
        else
            putenv(strdup(e.c_str()));
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(strdup(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv() fails.
    _exit(127);
}

int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace harness
