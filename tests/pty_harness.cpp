/*
 * Runs a real program on a pseudo-terminal and plays both its screen and its serial lines. start
 * or start_job launches it, keys types to it, and pump does the work in between: it collects line
 * bytes with their arrival times, feeds terminal output to a small screen emulator and notices
 * when the program ends. The wait functions are pump with a condition, so nothing is read or drawn
 * unless one of them or pump itself is running. Lines are opened separately and must be listed in
 * the program's lines to be read. kill_program ends a run and closes its terminal, and close_line
 * closes a line.
 */
#include "tests/pty_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace pty {

// The monotonic clock, so a change of the system time cannot shift a deadline or a measured gap.
int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

line open_line() {
    line l;
    // Non-blocking, because pump reads until nothing is left and must then get control back.
    // O_CLOEXEC keeps this end out of the programs under test.
    l.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    grantpt(l.master);
    unlockpt(l.master);
    l.path = ptsname(l.master);
    // Held open for as long as the line exists: with no slave open, reads on the master fail on
    // Linux, which would happen whenever the program closes its port.
    l.slave = open(l.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    tcgetattr(l.slave, &t);
    // In the default mode the terminal would echo what the test writes and translate line ends.
    // Raw mode passes each byte unchanged.
    cfmakeraw(&t);
    tcsetattr(l.slave, TCSANOW, &t);
    return l;
}

void close_line(line &l) {
    if (l.master >= 0)
        close(l.master);
    if (l.slave >= 0)
        close(l.slave);
    // The -1 makes a second call harmless and tells pump to skip the line.
    l.master = l.slave = -1;
}

void write_line(line &l, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // A write may take only part of the bytes, so off moves by what was accepted. A full
        // buffer is tried again at once; other errors abandon the rest without a report.
        ssize_t n = write(l.master, bytes.data() + off, bytes.size() - off);
        if (n > 0)
            off += (size_t)n;
        else if (errno != EAGAIN && errno != EINTR)
            return;
    }
}

std::string got_bytes(const line &l, size_t from) {
    std::string s;
    for (size_t i = from; i < l.got.size(); i++)
        s += (char)l.got[i].byte;
    return s;
}

// Rows and columns count from 1 as in terminal sequences, while cell counts from 0, hence the - 1
// at each access. The scroll region starts as the whole screen.
void screen::reset(int r, int c) {
    rows = r;
    cols = c;
    x = y = top = 1;
    bottom = r;
    cell.assign((size_t)r, std::u32string((size_t)c, U' '));
}

static void scroll_up(screen &s) {
    // Erasing the top row moves the later ones up by one, so inserting at bottom - 1 puts the
    // blank row exactly at the bottom of the region. Rows below the region end up where they were.
    s.cell.erase(s.cell.begin() + (s.top - 1));
    s.cell.insert(s.cell.begin() + (s.bottom - 1), std::u32string((size_t)s.cols, U' '));
}

static void put_char(screen &s, char32_t c) {
    // Wrapping is put off until another character comes. After the 80th character of an 80-column
    // row x is 81 and the cursor still belongs to that row, so filling the last cell of the screen
    // does not scroll it.
    if (s.x > s.cols) {
        s.x = 1;
        if (s.y == s.bottom)
            scroll_up(s);
        else if (s.y < s.rows)
            s.y++;
    }
    s.cell[(size_t)s.y - 1][(size_t)s.x - 1] = c;
    s.x++;
}

static void csi(screen &s, const std::string &params, char final) {
    std::vector<int> p;
    bool priv = !params.empty() && params[0] == '?';
    const char *q = params.c_str() + (priv ? 1 : 0);
    while (*q) {
        // atoi stops at the semicolon, and an empty field reads as 0: "12;40" gives 12 and 40,
        // ";5" gives 0 and 5.
        p.push_back(atoi(q));
        while (*q && *q != ';')
            q++;
        if (*q == ';')
            q++;
    }
    // A missing parameter and a 0 both take the default, so a bare H goes to row 1, column 1.
    auto arg = [&](size_t i, int d) { return i < p.size() && p[i] > 0 ? p[i] : d; };
    if (priv)
        return;
    switch (final) {
    case 'H':
    case 'f':
        s.y = std::min(arg(0, 1), s.rows);
        s.x = std::min(arg(1, 1), s.cols);
        break;
    case 'K': {
        int mode = p.empty() ? 0 : p[0];
        auto &r = s.cell[(size_t)s.y - 1];
        // Mode 0 clears from the cursor to the end, 1 from the start to the cursor, others the
        // whole row. x can be one past the last column, which is why the loop also tests c against
        // cols.
        int from = mode == 0 ? s.x : 1, to = mode == 1 ? s.x : s.cols;
        for (int c = from; c <= to && c <= s.cols; c++)
            r[(size_t)c - 1] = U' ';
        break;
    }
    case 'J':
        for (int r = s.y; r <= s.rows; r++)
            s.cell[(size_t)r - 1] = std::u32string((size_t)s.cols, U' ');
        break;
    case 'r':
        // Setting the region also sends the cursor home, as terminals do.
        s.top = arg(0, 1);
        s.bottom = arg(1, s.rows);
        s.x = s.y = 1;
        break;
    default:
        break; // SGR and the rest do not change the text
    }
}

void screen::feed(const std::string &bytes) {
    // A read can end in the middle of an escape sequence or a UTF-8 character. The unfinished tail
    // waits in pending and is put in front of the next bytes, so the result does not depend on how
    // the output was cut up.
    std::string b = pending + bytes;
    pending.clear();
    size_t i = 0;
    while (i < b.size()) {
        unsigned char c = (unsigned char)b[i];
        if (c == 0x1b) {
            if (i + 1 >= b.size()) {
                pending = b.substr(i);
                return;
            }
            if (b[i + 1] == '[') {
                // Looks for the final byte, 0x40 to 0x7e. For ESC [ 12;5H the parameters are
                // "12;5" and the final byte is H.
                size_t j = i + 2;
                while (j < b.size() &&
                       !((unsigned char)b[j] >= 0x40 && (unsigned char)b[j] <= 0x7e))
                    j++;
                if (j >= b.size()) {
                    pending = b.substr(i);
                    return;
                }
                csi(*this, b.substr(i + 2, j - i - 2), b[j]);
                i = j + 1;
            } else {
                i += 2; // ESC = , ESC > , ESC 7 ...
            }
            continue;
        }
        // A line feed keeps the column; the carriage return below resets it. Scrolling happens
        // only at the bottom of the region.
        if (c == '\n') {
            if (y == bottom)
                scroll_up(*this);
            else if (y < rows)
                y++;
            i++;
            continue;
        }
        if (c == '\r') {
            x = 1;
            i++;
            continue;
        }
        if (c < 0x20) {
            i++;
            continue;
        }
        // UTF-8
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (i + (size_t)len > b.size()) {
            pending = b.substr(i);
            return;
        }
        // The lead byte gives its low bits and each following byte six more: E2 96 93 becomes
        // 0x2593.
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < len; k++)
            cp = cp << 6 | ((unsigned char)b[i + (size_t)k] & 0x3F);
        put_char(*this, cp);
        i += (size_t)len;
    }
}

// Turns a cell back into bytes, the reverse of the decoding in feed: U+00E9 gives C3 A9.
static std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80)
        s += (char)c;
    else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6);
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | c >> 12);
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | c >> 18);
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

std::string screen::row(int r) const {
    std::u32string u = cell[(size_t)r - 1];
    // Trailing blanks are dropped so that expected text needs no padding. Blanks the program wrote
    // at the end of a row therefore cannot be told from empty cells.
    while (!u.empty() && u.back() == U' ')
        u.pop_back();
    std::string s;
    for (char32_t c : u)
        s += utf8(c);
    return s;
}

std::string screen::all() const {
    std::string s;
    for (int r = 1; r <= rows; r++)
        s += row(r) + "\n";
    return s;
}

// In the child: the environment of a run, then the program.
static void set_env(const std::vector<std::string> &env) {
    // Fixed values replace what the tester's own environment holds. The caller's entries come
    // last, so they can override TERM or set the two variables again.
    setenv("TERM", "screen", 1);
    unsetenv("DSPDEMO_COM1");
    unsetenv("DSPDEMO_COM2");
    // putenv keeps the pointer it is given, so each entry needs a copy that stays allocated.
    for (auto &e : env)
        putenv(strdup(e.c_str()));
}

[[noreturn]] static void exec_argv(const std::vector<std::string> &argv) {
    std::vector<char *> a;
    for (auto &s : argv)
        a.push_back(strdup(s.c_str()));
    a.push_back(nullptr);
    // execv does not search PATH and returns only on failure. _exit then ends the child without
    // running the exit handlers and stdio flushes copied from the test process.
    execv(a[0], a.data());
    _exit(127);
}

program start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int rows,
              int cols) {
    program p;
    p.scr.reset(rows, cols);
    struct winsize ws = {(unsigned short)rows, (unsigned short)cols, 0, 0};
    // The window size is passed here so that it is already right when the program first asks. The
    // program itself is the session leader; start_job puts a leader in between.
    pid_t pid = forkpty(&p.master, nullptr, nullptr, &ws);
    if (pid == 0) {
        set_env(env);
        exec_argv(argv);
    }
    p.pid = pid;
    fcntl(p.master, F_SETFL, O_NONBLOCK);
    return p;
}

static pid_t job_of_leader = -1;

// A hang-up of the terminal reaches only the session leader; like a shell, it passes it on.
static void pass_on_hangup(int sig) {
    // With the initial -1, kill would signal every process it may reach instead of one.
    if (job_of_leader > 0)
        kill(job_of_leader, sig);
}

// The session leader of start_job: puts the program in the foreground, waits for it to end and
// ends the same way.
[[noreturn]] static void run_job(const std::vector<std::string> &argv, int report) {
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        // Taking the terminal from the background would stop us with SIGTTOU.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        // An ignored signal stays ignored across exec, so the default has to be restored before
        // the program starts.
        signal(SIGTTOU, SIG_DFL);
        exec_argv(argv);
    }
    setpgid(job, job); // either of the two may run first
    job_of_leader = job;
    struct sigaction sa = {};
    // Installed after the fork, so the job does not get this handler. Without SA_RESTART a hang-up
    // makes waitpid return EINTR, which the loop below takes as a reason to wait again.
    sa.sa_handler = pass_on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    if (write(report, &job, sizeof job) != (ssize_t)sizeof job)
        _exit(126);
    close(report);
    int st = 0;
    while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) {
        // Dying from the same signal lets the test see in the wait status what killed the program.
        // The default action is needed first, because SIGHUP would otherwise run the handler
        // above.
        signal(WTERMSIG(st), SIG_DFL);
        kill(getpid(), WTERMSIG(st));
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 127);
}

program start_job(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  int rows, int cols) {
    program p;
    p.scr.reset(rows, cols);
    int report[2];
    // Carries the job's pid from the session leader to the test, which otherwise knows only the
    // leader. Close-on-exec keeps the program from holding the pipe open.
    if (pipe2(report, O_CLOEXEC) < 0)
        return p;
    struct winsize ws = {(unsigned short)rows, (unsigned short)cols, 0, 0};
    pid_t pid = forkpty(&p.master, nullptr, nullptr, &ws);
    if (pid == 0) {
        close(report[0]);
        set_env(env);
        run_job(argv, report[1]);
    }
    // With the parent's writing end closed, a leader that dies early gives end of file at once
    // instead of using up the five seconds below.
    close(report[1]);
    p.pid = pid;
    fcntl(p.master, F_SETFL, O_NONBLOCK);
    struct pollfd f = {report[0], POLLIN, 0};
    pid_t job = -1;
    if (poll(&f, 1, 5000) == 1 && read(report[0], &job, sizeof job) == (ssize_t)sizeof job)
        p.job = job;
    close(report[0]);
    return p;
}

void keys(program &p, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(p.master, bytes.data() + off, bytes.size() - off);
        if (n > 0)
            off += (size_t)n;
        else if (errno == EAGAIN)
            pump(p, 1);
        else if (errno != EINTR)
            return;
    }
}

static void reap(program &p) {
    // Once a status is stored the process is gone and must not be waited for again. Death by a
    // signal is stored as 128 plus its number, so SIGKILL gives 137.
    if (p.pid < 0 || p.status >= 0)
        return;
    int st;
    if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
        p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        p.signalled = WIFSIGNALED(st);
    }
}

// Serves screen and lines for up to ms milliseconds. With a condition it returns as soon as that
// holds, and tests it once more at the deadline; without one it runs the full time and returns
// true.
bool pump(program &p, int ms, const std::function<bool()> &done) {
    int64_t end = now_ns() + (int64_t)ms * 1000000;
    for (;;) {
        if (done && done())
            return true;
        int64_t left = end - now_ns();
        if (left <= 0)
            return done ? done() : true;
        std::vector<pollfd> f;
        f.push_back({p.master, POLLIN, 0});
        // A line with reading switched off is left alone, so its bytes pile up in the terminal as
        // they would with a display that has stopped taking data.
        for (auto *l : p.lines)
            f.push_back({l->master, (short)(l->reading ? POLLIN : 0), 0});
        // Rounded up so that a remainder under a millisecond does not become a busy loop. The cap
        // of 20 ms is there because the program's end need not wake poll and is noticed only by
        // reap.
        int wait_ms = (int)std::min<int64_t>(left / 1000000 + 1, 20);
        poll(f.data(), f.size(), wait_ms);
        char buf[4096];
        ssize_t n;
        // The lines first, each read stamped as it returns: drawing the screen must not delay
        // their arrival times.
        for (auto *l : p.lines) {
            if (!l->reading || l->master < 0)
                continue;
            while ((n = read(l->master, buf, sizeof buf)) > 0) {
                // The bytes of one read share one time stamp, so gaps can be measured only between
                // bytes that arrived in separate reads.
                int64_t t = now_ns();
                for (ssize_t i = 0; i < n; i++)
                    l->got.push_back({t, (uint8_t)buf[i]});
            }
        }
        while ((n = read(p.master, buf, sizeof buf)) > 0) {
            p.out.append(buf, (size_t)n);
            p.scr.feed(std::string(buf, (size_t)n));
        }
        reap(p);
    }
}

bool wait_screen(program &p, const std::string &text, int ms) {
    // Rows are joined with line feeds, so a text that runs over two rows matches only if it
    // contains the line feed.
    return pump(p, ms, [&] { return p.scr.all().find(text) != std::string::npos; });
}

bool wait_line(program &p, line &l, size_t count, int ms) {
    // count is the total since the line was opened, not the number of new bytes.
    return pump(p, ms, [&] { return l.got.size() >= count; });
}

bool wait_exit(program &p, int ms) {
    return pump(p, ms, [&] {
        reap(p);
        return p.status >= 0;
    });
}

void kill_program(program &p) {
    // The job goes first: killing just the leader with SIGKILL would give it no chance to pass
    // anything on.
    if (p.job > 0 && p.status < 0)
        kill(p.job, SIGKILL);
    if (p.pid > 0 && p.status < 0) {
        kill(p.pid, SIGKILL);
        // Collects the dead leader so that no zombie is left; the master has to stay open until
        // then because pump still reads it.
        wait_exit(p, 2000);
    }
    if (p.master >= 0)
        close(p.master);
    p.master = -1;
}

std::string stty_of(program &p) {
    // The program's terminal is the slave side of its master; ask stty about it from here.
    char *name = ptsname(p.master);
    if (!name)
        return "";
    // stty reports on its standard input, so the slave is redirected there. Its error text is
    // captured as well, which shows a failure in the returned string.
    std::string cmd = std::string("stty -a < ") + name + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    std::string s;
    char buf[512];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    if (f)
        pclose(f);
    return s;
}

char proc_state(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // The name in parentheses may itself hold blanks and parentheses; the state follows the last.
    const char *close_paren = strrchr(buf, ')');
    return close_paren && close_paren[1] == ' ' ? close_paren[2] : 0;
}

} // namespace pty
