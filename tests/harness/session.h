// A session that holds a terminal as its controlling terminal, the way a shell in a terminal
// window or a getty on a serial line does: a child process that starts a session, takes the
// terminal, and waits under a program name of the test's choosing until it is ended.
#pragma once

#include <sys/types.h>

#include <string>

namespace harness {

class session {
  public:
    // Starts the session on the terminal at `path`; pid() is -1 when that failed.
    session(const std::string &path, const std::string &name);
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session(); // ends it

    pid_t pid() const { return pid_; }
    // Kills it and waits for it: the terminal is nobody's afterwards.
    void end();

  private:
    pid_t pid_ = -1;
};

} // namespace harness
