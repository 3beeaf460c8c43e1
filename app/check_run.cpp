// dspdemo --check: each device checked in a process of its own, all at the same time, and one
// report of them all.
#include "app/check_run.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "app/look_term.h"
#include "app/result_pipes.h"
#include "check/check.h"
#include "check/look.h"
#include "app/cli.h"
#include "app/ending_signals.h"
#include "link/link.h"
#include "pc/pc.h"
#include "pc/start.h"

namespace {

// A check stopped by a signal finishes its frame or answer and brings the display back to
// 9600 baud; this is how long the parent waits for that before it ends the checks at once.
const int64_t STOP_WAIT_NS = 5000000000LL;

int64_t mono_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

pid_t parent;
check_job job;

// The option the devices were named for, for messages.
const char *job_option(void) {
    return job == JOB_CHECK ? "--check" : "--find";
}
int look_timeout_s; // 0: no looks

// The check's safe points ask here: a signal to this process, or a parent that is gone (killed
// with SIGKILL, so that it could pass nothing on), stops it.
int stop_asked(void) {
    if (int sig = pc_ending_signal())
        return sig;
    return getppid() != parent ? SIGTERM : 0;
}

// In the child: the machine without a terminal, COM2 on the device, the check, the result
// back to the parent through fd.
[[noreturn]] void check_in_child(const char *device, check_device *d, int fd) {
    if (device)
        pc_set_port(2, device, job_option());
    pc_keep_ending_signals();
    pc_start_headless();
    settings_start();
    const char *trouble = pc_port_trouble(com - 1);
    if (!trouble && (com_init(com - 1, init_byte()) & COM_TIMEOUT))
        trouble = pc_port_trouble(com - 1);
    if (trouble) {
        d->unusable = 1;
        snprintf(d->why, sizeof d->why, "%s", trouble);
    } else if (job == JOB_CHECK) {
        check_device_run(d, stop_asked);
        if (look_timeout_s)
            check_look_run(d, look_term_ask, stop_asked);
    } else {
        check_find_run(d, job == JOB_FIND_RESET, stop_asked);
    }
    // The ports let go and the trace written to its end before the result says how that went.
    pc_stop();
    if (const char *t = pc_trace_trouble())
        snprintf(d->trace_trouble, sizeof d->trace_trouble, "%s", t);
    bool sent = result_pipe_write(fd, d, sizeof *d);
    close(fd);
    pc_exit(sent ? 0 : 1);
}

// The first of devs[0..i) that names the same terminal device as devs[i], or -1.
int same_device_as(char *const *devs, int i) {
    struct stat st;
    if (stat(devs[i], &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    for (int j = 0; j < i; j++) {
        struct stat other;
        if (stat(devs[j], &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev)
            return j;
    }
    return -1;
}

struct child {
    pid_t pid = -1;
    int fd = -1;
    size_t got = 0; // bytes of the result read so far
};

void unusable(check_device *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void unusable(check_device *d, const char *fmt, ...) {
    d->unusable = 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(d->why, sizeof d->why, fmt, ap);
    va_end(ap);
}

// Every child is told of the signal that came to the parent, once.
void pass_on(std::vector<child> &kids, int sig) {
    for (child &c : kids)
        if (c.pid > 0 && c.fd >= 0)
            kill(c.pid, sig);
}

// Reads every child's result as it comes. A signal is passed on to the children, which stop
// at their next safe point and still send their results; gives the signal, or 0.
int collect(std::vector<child> &kids, std::vector<check_device> &res) {
    int passed = 0;
    int64_t deadline = 0;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < kids.size(); i++) {
            if (kids[i].fd < 0)
                continue;
            fds.push_back({kids[i].fd, POLLIN, 0});
            which.push_back(i);
        }
        // A signal may come with the last result (a check that stops at once, as one waiting
        // for the operator's key does): it still says how the run ended.
        if (fds.empty())
            return passed ? passed : (int)ending_signal;
        if (ending_signal && !passed) {
            passed = ending_signal;
            pass_on(kids, passed);
            deadline = mono_ns() + STOP_WAIT_NS;
        }
        int timeout = -1;
        if (passed) {
            int64_t left = deadline - mono_ns();
            if (left <= 0) {
                for (size_t i : which)
                    kill(kids[i].pid, SIGKILL);
                for (size_t i : which) {
                    close(kids[i].fd);
                    kids[i].fd = -1;
                }
                return passed;
            }
            timeout = (int)(left / 1000000) + 1;
        }
        if (result_pipes_wait(fds, timeout) < 0)
            continue; // a signal
        for (size_t k = 0; k < fds.size(); k++) {
            if (!fds[k].revents)
                continue;
            child &c = kids[which[k]];
            char *into = (char *)&res[which[k]];
            ssize_t n = read(c.fd, into + c.got, sizeof(check_device) - c.got);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0) {
                c.got += (size_t)n;
                if (c.got < sizeof(check_device))
                    continue;
            }
            close(c.fd);
            c.fd = -1;
        }
    }
}

// A child that sent no whole result: what is known of how it ended.
void ended_early(check_device *d, int st) {
    char name[sizeof d->name];
    memcpy(name, d->name, sizeof name);
    memset(d, 0, sizeof *d);
    memcpy(d->name, name, sizeof name);
    if (WIFSIGNALED(st))
        unusable(d, "its check ended early, by signal %d (%s)", WTERMSIG(st),
                 strsignal(WTERMSIG(st)));
    else
        unusable(d, "its check ended early, with status %d", WEXITSTATUS(st));
}

// The report on standard output; false, said on standard error, when it could not be written.
bool write_report(const std::vector<check_device> &res) {
    setlocale(LC_CTYPE, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    errno = 0;
    if (job == JOB_CHECK)
        check_report(stdout, res.data(), (int)res.size(), utf8, cli_colour(STDOUT_FILENO));
    else
        check_find_report(stdout, res.data(), (int)res.size());
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    fprintf(stderr, "dspdemo: cannot write the report to standard output: %s\n",
            errno ? strerror(errno) : "write error");
    return false;
}

// One check_run: what it checks, and each check's result and process.
struct run {
    int ndev;
    char *const *devs;
    const char *named; // the device COM2 stands for without one on the command line, or null
    const char *trace_path;
    FILE *junit;
    std::vector<check_device> res;
    std::vector<child> kids;
};

bool names_given(int ndev, char *const *devs) {
    for (int i = 0; i < ndev; i++)
        if (!*devs[i]) {
            fprintf(stderr,
                    "dspdemo: %s: an empty device name (an unset variable?); name a tty, virtual "
                    "or none (try 'dspdemo --help')\n",
                    job_option());
            return false;
        }
    return true;
}

// The ending signals are noted and passed on to the checks (collect).
void take_signals(void) {
    take_ending_signals();
    parent = getpid();
    if (look_timeout_s)
        look_term_start(look_timeout_s);
}

// In the child of check i: nothing of the parent's other checks, the signals as they were, a
// trace of its own when there are several.
[[noreturn]] void start_child(run &r, int i, const char *device, int p[2]) {
    // A parent killed outright takes its checks with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(p[0]);
    for (int j = 0; j < i; j++)
        if (r.kids[(size_t)j].fd >= 0)
            close(r.kids[(size_t)j].fd);
    if (r.junit)
        close(fileno(r.junit));
    default_ending_signals();
    // One trace a display, beside each other, so that each reads as a session of its own.
    static char trace[PATH_MAX];
    if (r.trace_path && r.res.size() > 1) {
        snprintf(trace, sizeof trace, "%s.%d", r.trace_path, i + 1);
        pc_trace(trace, cli_version());
    }
    check_in_child(device, &r.res[(size_t)i], p[1]);
}

// Check i named, and started in a process of its own unless it cannot be.
void start_check(run &r, int i) {
    const char *device = r.ndev > 0 ? r.devs[i] : nullptr;
    check_device &d = r.res[(size_t)i];
    snprintf(d.name, sizeof d.name, "%s", device ? device : r.named ? r.named : "virtual");
    d.no_hardware = !device && !r.named;
    // Two names of one device (a by-id link and its tty) would have the second check find
    // the port held, as if by another program.
    int same = device ? same_device_as(r.devs, i) : -1;
    if (same >= 0) {
        d.duplicate = true;
        snprintf(d.why, sizeof d.why, "the same device as %s, %s once", r.devs[same],
                 job == JOB_CHECK ? "checked" : "looked at");
        return;
    }
    int p[2];
    if (pipe(p) < 0) {
        unusable(&d, "cannot start its check: %s", strerror(errno));
        return;
    }
    pid_t pid = fork();
    if (pid == 0)
        start_child(r, i, device, p);
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        unusable(&d, "cannot start its check: %s", strerror(errno));
        return;
    }
    result_pipe_parent_end(p[0]);
    r.kids[(size_t)i].pid = pid;
    r.kids[(size_t)i].fd = p[0];
}

// Every check's process waited for; one that sent no whole result is said as such.
void reap(run &r) {
    for (size_t i = 0; i < r.kids.size(); i++) {
        child &c = r.kids[i];
        if (c.pid <= 0)
            continue;
        int st = 0;
        while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (c.got != sizeof(check_device))
            ended_early(&r.res[i], st);
    }
    // A check that could not give the terminal back (killed, crashed) leaves it to this.
    if (look_timeout_s)
        look_term_restore();
}

// The report and the JUnit XML written; the exit status of the results and of those outputs.
int write_outputs(run &r, const char *junit_path) {
    int n = (int)r.res.size();
    int status = job == JOB_CHECK ? check_status_all(r.res.data(), n)
                                  : check_find_status_all(r.res.data(), n);
    if (!write_report(r.res))
        status = CHECK_UNUSABLE;
    if (r.junit) {
        bool ok = check_junit(r.junit, r.res.data(), n);
        if (fclose(r.junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            status = CHECK_UNUSABLE;
        }
    }
    // The trace asked for is an output of the check like the others (its problem was said on
    // standard error by the check that had it).
    for (const check_device &d : r.res)
        if (d.trace_trouble[0])
            status = CHECK_UNUSABLE;
    return status;
}

} // namespace

void check_run_look(int timeout_s) {
    look_timeout_s = timeout_s;
}

int check_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
              const char *trace_path, check_job what) {
    job = what;
    if (!names_given(ndev, devs))
        return CHECK_UNUSABLE;
    // Without a device the port COM2 stands for now is checked.
    const char *env = getenv("DSPDEMO_COM2");
    const char *named = com2 ? com2 : env && *env ? env : nullptr;
    size_t n = ndev > 0 ? (size_t)ndev : 1;
    run r = {.ndev = ndev,
             .devs = devs,
             .named = named,
             .trace_path = trace_path,
             .junit = nullptr,
             .res = std::vector<check_device>(n),
             .kids = std::vector<child>(n)};
    if (junit_path) {
        r.junit = open_junit_report(junit_path);
        if (!r.junit)
            return CHECK_UNUSABLE;
    }
    take_signals();
    for (int i = 0; i < (int)n; i++)
        start_check(r, i);
    int stopped = collect(r.kids, r.res);
    reap(r);
    int status = write_outputs(r, junit_path);
    if (stopped) {
        fprintf(stderr, "dspdemo: the %s was interrupted (%s)\n",
                job == JOB_CHECK ? "check" : "search", strsignal(stopped));
        return 128 + stopped;
    }
    return status;
}
