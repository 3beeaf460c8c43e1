/*
 * Runs a program without a terminal and collects its result. The child moves to its own session,
 * replaces its standard streams, edits its environment and then execs. run_to_files reads the
 * files back only after the wait, once the program has ended.
 */
#include "harness/detached.h"

#include <fstream>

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
    // dup2 clears close-on-exec on the copy, so streams opened with O_CLOEXEC still reach the
    // program.
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    for (const std::string &e : env) {
        // putenv keeps the pointer it is given, hence the copy.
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
    // Reached only when execv fails; _exit skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(127);
}

int wait_status(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A program killed by SIGKILL (9) gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

ran_to_files run_to_files(const std::string &dir, const std::vector<std::string> &argv,
                          const std::vector<std::string> &env) {
    std::string out_path = dir + "/out", err_path = dir + "/err";
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = spawn_detached(argv, env, out, err);
    close(out);
    close(err);
    ran_to_files r;
    r.status = wait_status(pid);
    for (auto [path, into] : {std::pair{&out_path, &r.out}, std::pair{&err_path, &r.err}}) {
        std::ifstream f(*path, std::ios::binary);
        *into = std::string(std::istreambuf_iterator<char>(f), {});
    }
    return r;
}

} // namespace harness
