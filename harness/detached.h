// A program run as a cron job or a CI runner runs it: no terminal at all.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// Starts argv[0] in a session of its own without a controlling terminal, standard input on
// /dev/null, standard output and error on out_fd and err_fd (-1: /dev/null). Each entry of `env`
// is "NAME=value" to set, or "NAME" to unset.
pid_t spawn_detached(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     int out_fd = -1, int err_fd = -1);
// Waits for it to end: its exit status, or 128 + n for a signal n.
int wait_status(pid_t pid);

// argv run as above with its output streams to the files "out" and "err" in the folder dir,
// waited for: its status and what it wrote.
struct ran_to_files {
    int status = -1;
    std::string out, err;
};
ran_to_files run_to_files(const std::string &dir, const std::vector<std::string> &argv,
                          const std::vector<std::string> &env);

} // namespace harness
