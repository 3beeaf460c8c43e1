// dspdemo --check: each device checked in a process of its own, all at the same time, and one
// report of them all.
#include "app/check_run.h"

#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "check/check.h"
#include "app/cli.h"
#include "link/link.h"
#include "pc/pc.h"
#include "pc/start.h"

namespace {

volatile sig_atomic_t ending_signal;

void on_ending(int sig) {
    ending_signal = sig;
}

bool write_all(int fd, const void *buf, size_t n) {
    const char *p = (const char *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// In the child: the machine without a terminal, COM2 on the device, the check, the result
// back to the parent through fd.
[[noreturn]] void check_in_child(const char *device, const char *name, int fd) {
    if (device)
        pc_set_port(2, device);
    pc_start_headless();
    static check_device d;
    snprintf(d.name, sizeof d.name, "%s", name);
    settings_start();
    const char *trouble = pc_port_trouble(com - 1);
    if (!trouble && (com_init(com - 1, init_byte()) & COM_TIMEOUT))
        trouble = pc_port_trouble(com - 1);
    if (trouble) {
        d.unusable = 1;
        snprintf(d.why, sizeof d.why, "%s", trouble);
    } else {
        check_device_run(&d);
    }
    bool sent = write_all(fd, &d, sizeof d);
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

// Reads every child's result as it comes; gives false when an ending signal came first.
bool collect(std::vector<child> &kids, std::vector<check_device> &res) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = 0; i < kids.size(); i++) {
            if (kids[i].fd < 0)
                continue;
            fds.push_back({kids[i].fd, POLLIN, 0});
            which.push_back(i);
        }
        if (fds.empty())
            return true;
        if (ending_signal)
            return false;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        for (size_t k = 0; k < fds.size(); k++) {
            if (!fds[k].revents)
                continue;
            child &c = kids[which[k]];
            char *into = (char *)&res[which[k]];
            ssize_t n = read(c.fd, into + c.got, sizeof(check_device) - c.got);
            if (n < 0 && errno == EINTR)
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

} // namespace

int check_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
              const char *trace_path) {
    // Without a device the port COM2 stands for now is checked.
    if (!com2)
        com2 = getenv("DSPDEMO_COM2");
    int n = ndev > 0 ? ndev : 1;
    std::vector<check_device> res((size_t)n);
    std::vector<child> kids((size_t)n);

    FILE *junit = nullptr;
    if (junit_path) {
        junit = fopen(junit_path, "w");
        if (!junit) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s: %s\n", junit_path,
                    strerror(errno));
            return CHECK_UNUSABLE;
        }
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending;
    sigemptyset(&sa.sa_mask);
    static const int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    for (int sig : ending)
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    fflush(stdout);
    fflush(stderr);

    for (int i = 0; i < n; i++) {
        const char *device = ndev > 0 ? devs[i] : nullptr;
        const char *name = device ? device : com2 && *com2 ? com2 : "virtual";
        snprintf(res[(size_t)i].name, sizeof res[0].name, "%s", name);
        // Two names of one device (a by-id link and its tty) would have the second check find
        // the port held, as if by another program.
        int same = device ? same_device_as(devs, i) : -1;
        if (same >= 0) {
            unusable(&res[(size_t)i], "the same device as %s, checked once", devs[same]);
            continue;
        }
        int p[2];
        if (pipe(p) < 0) {
            unusable(&res[(size_t)i], "cannot start its check: %s", strerror(errno));
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            for (int j = 0; j < i; j++)
                if (kids[(size_t)j].fd >= 0)
                    close(kids[(size_t)j].fd);
            if (junit)
                close(fileno(junit));
            for (int sig : ending)
                signal(sig, SIG_DFL);
            // One trace a display, beside each other, so that each reads as a session of its own.
            static char trace[PATH_MAX];
            if (trace_path && n > 1) {
                snprintf(trace, sizeof trace, "%s.%d", trace_path, i + 1);
                pc_trace(trace, cli_version());
            }
            check_in_child(device, name, p[1]);
        }
        close(p[1]);
        if (pid < 0) {
            close(p[0]);
            unusable(&res[(size_t)i], "cannot start its check: %s", strerror(errno));
            continue;
        }
        kids[(size_t)i].pid = pid;
        kids[(size_t)i].fd = p[0];
    }

    bool whole = collect(kids, res);
    if (!whole)
        for (child &c : kids)
            if (c.pid > 0)
                kill(c.pid, ending_signal);
    for (size_t i = 0; i < kids.size(); i++) {
        child &c = kids[i];
        if (c.pid <= 0)
            continue;
        int st = 0;
        while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
        }
        if (c.got == sizeof(check_device))
            continue;
        char name[sizeof res[0].name];
        memcpy(name, res[i].name, sizeof name);
        memset(&res[i], 0, sizeof res[i]);
        memcpy(res[i].name, name, sizeof name);
        if (WIFSIGNALED(st))
            unusable(&res[i], "its check ended early, by signal %d (%s)", WTERMSIG(st),
                     strsignal(WTERMSIG(st)));
        else
            unusable(&res[i], "its check ended early, with status %d", WEXITSTATUS(st));
    }
    if (!whole) {
        if (junit)
            fclose(junit);
        fprintf(stderr, "dspdemo: the check was interrupted\n");
        return 128 + ending_signal;
    }

    setlocale(LC_CTYPE, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const char *no_colour = getenv("NO_COLOR");
    bool colour = isatty(STDOUT_FILENO) && !(no_colour && *no_colour);
    check_report(stdout, res.data(), n, utf8, colour);
    fflush(stdout);
    if (junit) {
        bool ok = check_junit(junit, res.data(), n);
        if (fclose(junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            return CHECK_UNUSABLE;
        }
    }
    return check_status_all(res.data(), n);
}
