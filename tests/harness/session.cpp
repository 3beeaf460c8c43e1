/*
 * Forks a child that leads a session of its own and opens the terminal, and learns over a pipe
 * whether that worked before the constructor returns.
 */
#include "tests/harness/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

session::session(const std::string &path, const std::string &name) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) < 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        setsid();
        // A session leader without a terminal takes the first one it opens.
        int fd = open(path.c_str(), O_RDWR);
        prctl(PR_SET_NAME, name.c_str());
        if (write(ready[1], fd >= 0 ? "y" : "n", 1) < 0)
            _exit(1);
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies before reporting makes the read below
    // return 0 instead of blocking.
    close(ready[1]);
    char c = 0;
    bool up = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    pid_ = pid;
    if (!up)
        end();
}

session::~session() {
    end();
}

void session::end() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace harness
