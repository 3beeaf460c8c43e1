// A built program in a pseudo-terminal of its own, as the operator runs it: the test types into
// its terminal, reads what it writes through a terminal emulator, watches the lines it talks on
// and sees how it ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/line.h"
#include "harness/screen.h"
#include "harness/unique_fd.h"

namespace harness {

struct term_size {
    int rows = 25, cols = 80;
};

class program {
  public:
    // Starts `argv` in a terminal of `size` with TERM=screen, COM1 and COM2 unset, LC_ALL=C.UTF-8
    // unless `env` names a locale (the terminal is UTF-8), and the extra environment entries
    // ("NAME=value") of `env`.
    static program start(const std::vector<std::string> &argv,
                         const std::vector<std::string> &env = {}, term_size size = {});
    // The same as a job on its terminal, the way an interactive shell runs it: a session leader
    // stays behind as its parent and the program runs in a process group of its own in the
    // foreground. Only then is its process group not orphaned, so that SIGTSTP can stop it. The
    // session leader ends as the program does (the same status or signal), so status() and
    // signalled() are the program's; job() is the program itself.
    static program start_job(const std::vector<std::string> &argv,
                             const std::vector<std::string> &env = {}, term_size size = {});

    program(program &&) noexcept;
    program &operator=(program &&) noexcept;
    program(const program &) = delete;
    program &operator=(const program &) = delete;
    ~program(); // kills what still runs

    pid_t pid() const { return pid_; }
    pid_t job() const { return job_; }
    int terminal() const { return master_.get(); } // the master of its terminal
    // Exit status once it has ended (128 + n for a signal n), -1 while it runs.
    int status() const { return status_; }
    bool signalled() const { return signalled_; }   // it was ended by a signal, not by exit()
    const std::string &out() const { return out_; } // everything it wrote to its terminal
    const harness::screen &screen() const { return screen_; }
    harness::screen &screen() { return screen_; }
    int64_t last_output_ns() const { return last_output_ns_; } // when its output was last read

    // Lines read along with its terminal whenever it is pumped.
    void watch(line &l);
    void unwatch(line &l);
    const std::vector<line *> &lines() const { return lines_; }

    // Types `bytes` into its terminal; false if it took not all of them (it ended, or it took
    // none for 10 s).
    bool keys(const std::string &bytes);
    // Reads its terminal and lines for `ms`, or until `done` holds; gives whether it held.
    bool pump(int ms, const std::function<bool()> &done = nullptr);
    // Waits until the screen shows `text` (several rows: joined by newlines).
    bool wait_text(const std::string &text, int ms = 3000);
    bool wait_line(line &l, size_t count, int ms = 3000);
    // Waits until it has ended and all it wrote has been read.
    bool wait_exit(int ms = 3000);

    // Sets the window size of its terminal, and of the emulator that shows it.
    void resize(term_size size);
    // Closes its terminal, as when the window is closed: it gets a hang-up.
    void hang_up();
    void kill();
    // `stty -a` as run on its terminal (which outlives the program while the test holds it).
    std::string stty() const;

  private:
    program(term_size size);
    friend bool pump(const std::vector<program *> &, const std::vector<line *> &, int,
                     const std::function<bool()> &);
    void read_terminal();
    void reap();

    pid_t pid_ = -1, job_ = -1;
    unique_fd master_;
    bool hung_up_ = false; // reads give EIO: every end of its terminal is closed
    int status_ = -1;
    bool signalled_ = false;
    std::string out_;
    harness::screen screen_;
    int64_t last_output_ns_ = 0;
    std::vector<line *> lines_;
};

// Reads the terminals and lines of `progs`, and the lines in `more`, for `ms` or until `done`
// holds; gives whether it held. Lines are read first, each read stamped the moment it returns,
// so what the terminals say at the same time adds nothing to their arrival times.
bool pump(const std::vector<program *> &progs, const std::vector<line *> &more, int ms,
          const std::function<bool()> &done = nullptr);

// The state letter of a process from /proc/PID/stat ('R', 'S', 'T' for stopped ...), 0 if gone.
char proc_state(pid_t pid);
// The processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid);

} // namespace harness
