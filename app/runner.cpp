// The displays of a run, each in a process of its own: started, heard, stopped and reaped in one
// way for every mode.
//
// A record on the result pipe is its length (4 bytes), whether it is the last (1 byte) and its
// bytes; the last begins with the runner_end of the display. The parent reads every pipe only
// when it is ready, so one display that is slow to tell holds up none of the others.
#include "app/runner.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/cli.h"
#include "app/displays.h"
#include "app/ending_signals.h"
#include "app/fd_limit.h"
#include "app/result_pipes.h"
#include "link/link.h"
#include "pc/linux_clock.h"
#include "pc/pc.h"
#include "pc/start.h"
#include "serial/serial.h"

namespace {

enum { HEAD = 5 };                     // the length and the last-record flag
const uint32_t RECORD_MAX = 64u << 20; // more is not one of ours: the pipe is given up

// In a display's process: whose child it is, and where its records go.
struct {
    pid_t parent = -1;
    int fd = -1;
} child;

std::string trace_name(const runner &r, int i) {
    if (!r.trace_path)
        return "";
    if (r.displays.size() == 1)
        return r.trace_path;
    return std::string(r.trace_path) + "." + std::to_string(i + 1);
}

bool send_record(int fd, const std::string &bytes, bool last) {
    uint32_t n = (uint32_t)bytes.size();
    char head[HEAD];
    memcpy(head, &n, sizeof n);
    head[4] = last;
    return result_pipe_write(fd, head, sizeof head) &&
           result_pipe_write(fd, bytes.data(), bytes.size());
}

// In the child of display i: nothing of its siblings', the display's own trace, COM2 on it, the
// mode's run, then the last record with how it ended.
[[noreturn]] void run_child(runner &r, int i, int fd) {
    // A parent killed outright takes its displays with it, also one gone before this line.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != r.parent)
        _exit(128 + SIGTERM);
    for (size_t j = 0; j < r.displays.size(); j++)
        if (r.displays[j].fd >= 0)
            close(r.displays[j].fd);
    for (int other : r.parent_only)
        close(other);
    default_ending_signals();
    child.parent = r.parent;
    child.fd = fd;
    // One trace a display, beside each other, so that each reads as a session of its own.
    static char trace[PATH_MAX];
    if (r.trace_path && r.displays.size() > 1) {
        snprintf(trace, sizeof trace, "%s", trace_name(r, i).c_str());
        pc_trace(trace, cli_version());
    }
    const runner_mode &m = r.mode;
    if (const char *device = r.displays[(size_t)i].device)
        serial_choose(2, device, m.option);
    pc_keep_ending_signals();
    pc_start_headless(&serial_line);
    settings_start();
    const char *trouble = serial_trouble(com - 1);
    uint8_t init = m.first_init ? m.first_init(m.ctx) : init_byte();
    if (!trouble && (com_init(com - 1, init) & COM_TIMEOUT))
        trouble = serial_trouble(com - 1);
    std::string last = m.child(m.ctx, i, trouble);
    // The ports let go and the trace written to its end before the record says how that went.
    pc_stop();
    runner_end e = {};
    e.stopped = runner_stop_asked();
    if (const char *t = pc_trace_trouble())
        snprintf(e.trace_trouble, sizeof e.trace_trouble, "%s", t);
    bool sent = send_record(fd, runner_bytes(e) + last, true);
    close(fd);
    pc_exit(e.stopped ? 128 + e.stopped : sent ? 0 : 1);
}

// The whole records in d.in handed to the mode.
void take_records(runner &r, int i) {
    runner_display &d = r.displays[(size_t)i];
    size_t at = 0;
    while (d.in.size() - at >= HEAD) {
        uint32_t n;
        memcpy(&n, d.in.data() + at, sizeof n);
        bool last = d.in[at + 4];
        if (d.in.size() - at - HEAD < n)
            break;
        std::string bytes = d.in.substr(at + HEAD, n);
        at += HEAD + n;
        if (last) {
            if (!runner_take(bytes.substr(0, sizeof d.end), &d.end))
                continue;
            d.told_end = true;
            bytes.erase(0, sizeof d.end);
        }
        r.mode.record(r.mode.ctx, i, bytes, last);
    }
    d.in.erase(0, at);
}

// What came on display i's pipe; false once it is closed (or carries no record of ours).
bool read_pipe(runner &r, int i) {
    runner_display &d = r.displays[(size_t)i];
    char buf[65536];
    ssize_t n = read(d.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    d.in.append(buf, (size_t)n);
    take_records(r, i);
    uint32_t want = 0;
    if (d.in.size() >= sizeof want)
        memcpy(&want, d.in.data(), sizeof want);
    return want <= RECORD_MAX;
}

void close_pipe(runner_display &d) {
    close(d.fd);
    d.fd = -1;
}

} // namespace

const char *runner_com2(const char *com2_option) {
    const char *env = getenv("DSPDEMO_COM2");
    return com2_option ? com2_option : env && *env ? env : nullptr;
}

bool runner_fds_for(const char *option, int ndev, int outputs) {
    // Counted before any display starts: a limit met half-way would leave some run, some not.
    int n = ndev > 0 ? ndev : 1;
    char what[96];
    snprintf(what, sizeof what, "%s of %d display%s", option, n, n == 1 ? "" : "s");
    return fd_limit_for(what, fd_limit_needed(n, outputs));
}

namespace {
const char *the_unit = nullptr; // --unit, or null
} // namespace

void runner_unit(const char *unit) {
    the_unit = unit;
}

void runner_setup(runner &r, const runner_mode &mode, int ndev, char *const *devs,
                  const char *com2_option, const char *trace_path, FILE *junit) {
    r.mode = mode;
    r.trace_path = trace_path;
    const char *com2 = runner_com2(com2_option);
    r.displays.resize(ndev > 0 ? (size_t)ndev : 1);
    for (size_t i = 0; i < r.displays.size(); i++) {
        runner_display &d = r.displays[i];
        d.device = ndev > 0 ? devs[i] : nullptr;
        d.name = d.device ? d.device : com2 ? com2 : "virtual";
        // A display of a line's list is named, and has its unit, as the list says.
        if (const display_entry *e = displays_at((int)i)) {
            d.display = e->name;
            d.unit = e->unit;
        } else if (the_unit && r.displays.size() == 1) {
            d.unit = the_unit;
        }
    }
    if (junit)
        r.parent_only.push_back(fileno(junit));
    take_ending_signals();
    r.parent = getpid();
}

std::string runner_heading(const runner_display &d) {
    std::string h = d.display.empty() ? d.name : d.display + ": " + d.name;
    if (d.unit.empty())
        return h;
    // A unit from a scanner is outside input: its control bytes never reach the terminal.
    h += ", unit ";
    for (unsigned char c : d.unit)
        h += c < 0x20 || c == 0x7F ? '?' : (char)c;
    return h;
}

std::string runner_trace(const runner &r, int i) {
    std::string name = trace_name(r, i);
    char full[PATH_MAX];
    if (!name.empty() && realpath(name.c_str(), full))
        return full;
    return name;
}

bool runner_start(runner &r, int i) {
    runner_display &d = r.displays[(size_t)i];
    int p[2];
    if (pipe(p) < 0) {
        d.early = std::string("cannot start its ") + r.mode.job + ": " + strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        run_child(r, i, p[1]);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        d.early = std::string("cannot start its ") + r.mode.job + ": " + strerror(errno);
        return false;
    }
    result_pipe_parent_end(p[0]);
    d.pid = pid;
    d.fd = p[0];
    return true;
}

void runner_wait(runner &r) {
    int64_t deadline = 0;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> which;
        for (size_t i = 0; i < r.displays.size(); i++)
            if (r.displays[i].fd >= 0) {
                fds.push_back({r.displays[i].fd, POLLIN, 0});
                which.push_back((int)i);
            }
        if (fds.empty())
            break;
        // Every display is told of the signal that came, once; each stops at its next safe
        // point and still tells its end.
        if (ending_signal && !r.stopped) {
            r.stopped = ending_signal;
            for (runner_display &d : r.displays)
                if (d.pid > 0 && d.fd >= 0)
                    kill(d.pid, r.stopped);
            deadline = mono_ns() + RUNNER_STOP_WAIT_S * 1000000000LL;
        }
        int timeout = -1;
        if (r.stopped) {
            int64_t left = deadline - mono_ns();
            if (left <= 0) {
                for (int i : which) {
                    runner_display &d = r.displays[(size_t)i];
                    kill(d.pid, SIGKILL);
                    d.killed = true;
                    close_pipe(d);
                }
                break;
            }
            timeout = (int)(left / 1000000) + 1;
        }
        if (result_pipes_wait(fds, timeout) < 0)
            continue; // a signal
        for (size_t k = 0; k < fds.size(); k++)
            if (fds[k].revents && !read_pipe(r, which[k]))
                close_pipe(r.displays[(size_t)which[k]]);
    }
    // A signal may come with the last record (a display that stops at once, as one waiting for
    // the operator's key does): it still says how the run ended.
    if (!r.stopped)
        r.stopped = ending_signal;
}

void runner_reap(runner &r) {
    for (runner_display &d : r.displays) {
        if (d.pid <= 0)
            continue;
        int st = 0;
        while (waitpid(d.pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (d.told_end)
            continue;
        char w[CHECK_TEXT];
        if (d.killed)
            snprintf(w, sizeof w,
                     "its %s ended early: it had not stopped %d s after SIG%s, and was killed",
                     r.mode.job, (int)RUNNER_STOP_WAIT_S, sigabbrev_np(r.stopped));
        else if (WIFSIGNALED(st))
            snprintf(w, sizeof w, "its %s ended early, by signal %d (%s)", r.mode.job, WTERMSIG(st),
                     strsignal(WTERMSIG(st)));
        else
            snprintf(w, sizeof w, "its %s ended early, with status %d", r.mode.job,
                     WEXITSTATUS(st));
        d.early = w;
    }
}

bool runner_trace_trouble(const runner &r) {
    for (const runner_display &d : r.displays)
        if (d.told_end && d.end.trace_trouble[0])
            return true;
    return false;
}

int runner_interrupted(const runner &r, const char *what) {
    fprintf(stderr, "dspdemo: the %s was interrupted (%s)\n", what, strsignal(r.stopped));
    return 128 + r.stopped;
}

int runner_stop_asked(void) {
    if (int sig = pc_ending_signal())
        return sig;
    return getppid() != child.parent ? SIGTERM : 0;
}

bool runner_send(const std::string &bytes) {
    return send_record(child.fd, bytes, false);
}
