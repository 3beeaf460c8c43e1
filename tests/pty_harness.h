// Runs the built programs in pseudo-terminals: the operator's terminal, and serial lines whose far
// end the test reads with arrival times. A small terminal emulator rebuilds the screen from what
// the program writes, so tests can read it row by row.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pty {

int64_t now_ns();

// The far end of a serial line: the test holds the master, the program opens `path`.
struct line {
    int master = -1;
    int slave = -1; // held open by the test so the line survives the program closing it
    std::string path;
    struct arrival {
        int64_t t_ns;
        uint8_t byte;
    };
    std::vector<arrival> got;
    bool reading = true; // false: bytes are left unread, so the line fills up
};

line open_line();
void close_line(line &l);
void write_line(line &l, const std::string &bytes);
std::string got_bytes(const line &l, size_t from = 0);

// A terminal screen rebuilt from the program's output.
struct screen {
    int rows = 25, cols = 80;
    int x = 1, y = 1, top = 1, bottom = 25;
    std::vector<std::u32string> cell;
    void reset(int r, int c);
    void feed(const std::string &bytes);
    std::string row(int y) const; // UTF-8, trailing blanks removed
    std::string all() const;
    std::string pending; // an unfinished sequence between two reads
};

struct program {
    pid_t pid = -1;
    int master = -1;
    std::string out; // everything the program wrote to its terminal
    screen scr;
    int status = -1;           // exit status once ended (128+n for a signal n)
    std::vector<line *> lines; // pumped along with the terminal
    bool signalled = false;    // it was ended by a signal, not by exit()
    pid_t job = -1;            // start_job: the program itself; pid is then its session leader
};

// Starts `argv` in a terminal of rows x cols with TERM=screen and the given extra environment
// entries ("NAME=value").
program start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
              int rows = 25, int cols = 80);
// Starts `argv` as a job on its terminal, the way an interactive shell does: a session leader
// stays behind as its parent and the program runs in a process group of its own in the
// foreground. Only then is its process group not orphaned, so that SIGTSTP can stop it. The
// session leader ends as the program does (same status, or the same signal), so status and
// signalled are the program's.
program start_job(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  int rows = 25, int cols = 80);
void keys(program &p, const std::string &bytes);
// Reads everything that arrives for `ms`, or until `done` holds. Returns whether it held.
bool pump(program &p, int ms, const std::function<bool()> &done = nullptr);
bool wait_screen(program &p, const std::string &text, int ms = 3000);
bool wait_line(program &p, line &l, size_t count, int ms = 3000);
bool wait_exit(program &p, int ms = 3000);
void kill_program(program &p);
std::string stty_of(program &p); // `stty -a` as run on the program's terminal
// The state letter of a process from /proc/PID/stat ('R', 'S', 'T' for stopped ...), 0 if gone.
char proc_state(pid_t pid);

} // namespace pty
