// The judge of the glass, run by the shell in a process group of its own, with a time-out.
#include "app/judge.h"
#include "pc/linux_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

// The first line is read up to this long; what comes after it fills the output.
enum { FIRST_LINE_MAX = 1024, READ_MAX = FIRST_LINE_MAX + CHECK_JUDGE_OUTPUT };

struct judge_setting {
    const char *command;
    int timeout_s;
};
judge_setting setting;

int64_t mono_ms(void) {
    return mono_ns() / 1000000;
}

// The environment the judge is given: the program's own, with the step's facts over any of the
// same names.
std::vector<std::string> judge_environment(const check_device *dev, const check_glass *g) {
    std::string hex = check_hex(g->cells, CHECK_POSITIONS);
    std::vector<std::string> facts = {
        std::string("DSPDEMO_EXPECT=") + g->utf8,
        "DSPDEMO_EXPECT_HEX=" + hex,
        "DSPDEMO_STEP=" + std::to_string(g->step),
        std::string("DSPDEMO_SET=") + (g->set ? std::string(1, g->set) : ""),
        std::string("DSPDEMO_DEVICE=") + dev->name,
        std::string("DSPDEMO_UNIT=") + dev->unit,
    };
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        bool ours = false;
        for (const std::string &f : facts)
            ours = ours || strncmp(*e, f.c_str(), f.find('=') + 1) == 0;
        if (!ours)
            env.push_back(*e);
    }
    env.insert(env.end(), facts.begin(), facts.end());
    return env;
}

// In the child: a process group of its own (so that a time-out ends all it started), every
// signal as a fresh program has it, no descriptor of ours but its output, then the shell.
[[noreturn]] void exec_judge(int out, const std::vector<std::string> &env) {
    setpgid(0, 0);
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        _exit(126);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back((char *)e.c_str());
    envp.push_back(nullptr);
    char *const argv[] = {(char *)"sh", (char *)"-c", (char *)setting.command, nullptr};
    execve("/bin/sh", argv, envp.data());
    _exit(127);
}

// How the judge ended, for the verdict.
struct ending {
    bool exited, timed_out, stopped;
    int status; // of waitpid
    int signal; // the ending signal that stopped the check, with stopped
};

// Reads the judge's output until it ends, keeping the first READ_MAX bytes; at the time-out or
// a stop the whole group is killed. Never waits past the time-out.
ending watch(pid_t pid, int out, std::string &kept, size_t &dropped, check_stop_asked stop) {
    ending e = {};
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    int64_t deadline = mono_ms() + (int64_t)setting.timeout_s * 1000;
    bool out_open = true;
    for (;;) {
        if (waitpid(pid, &e.status, WNOHANG) == pid) {
            e.exited = true;
            break;
        }
        if (stop && (e.signal = stop()) != 0) {
            e.stopped = true;
            break;
        }
        int64_t left = deadline - mono_ms();
        if (left <= 0) {
            e.timed_out = true;
            break;
        }
        struct pollfd p[2] = {{out_open ? out : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pidfd its end is looked for every 10 ms.
        int wait = pidfd < 0 && left > 10 ? 10 : (int)left;
        if (poll(p, 2, wait) < 0)
            continue; // a signal: the stop is asked above
        if (out_open && p[0].revents) {
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n > 0) {
                size_t room = kept.size() < READ_MAX ? READ_MAX - kept.size() : 0;
                kept.append(buf, (size_t)n < room ? (size_t)n : room);
                dropped += (size_t)n > room ? (size_t)n - room : 0;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                out_open = false;
            }
        }
    }
    if (!e.exited) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &e.status, 0) < 0 && errno == EINTR) {
        }
    }
    // What it wrote before it ended; something it left behind may write on: not waited for.
    for (int reads = 0; out_open && reads < 16; reads++) {
        char buf[4096];
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0)
            break;
        size_t room = kept.size() < READ_MAX ? READ_MAX - kept.size() : 0;
        kept.append(buf, (size_t)n < room ? (size_t)n : room);
        dropped += (size_t)n > room ? (size_t)n - room : 0;
    }
    if (pidfd >= 0)
        close(pidfd);
    return e;
}

// Text of the judge's for a report on a terminal: control bytes other than line ends and tabs
// as '?'.
void printable(char *s) {
    for (unsigned char *p = (unsigned char *)s; *p; p++)
        if ((*p < 0x20 && *p != '\n' && *p != '\t') || *p == 0x7F)
            *p = '?';
}

// The first line's fields, when it is made of them alone: gives whether it was.
bool take_fields(check_step *j, std::string line, std::string &note) {
    float confidence = -1;
    std::string image;
    bool any = false;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            at++;
        if (at == line.size())
            break;
        size_t end = line.find(' ', at);
        std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (word.rfind("note=", 0) == 0) {
            note = line.substr(at + 5);
            any = true;
            break;
        }
        if (word.rfind("confidence=", 0) == 0) {
            char *stop;
            double c = strtod(word.c_str() + 11, &stop);
            if (*stop || !isfinite(c) || c < 0 || c > 1 || stop == word.c_str() + 11)
                return false;
            confidence = (float)c;
        } else if (word.rfind("image=", 0) == 0 && word.size() > 6) {
            image = word.substr(6);
        } else {
            return false;
        }
        any = true;
        at = end == std::string::npos ? line.size() : end;
    }
    if (!any)
        return false;
    j->confidence = confidence;
    snprintf(j->image, sizeof j->image, "%s", image.c_str());
    return true;
}

} // namespace

void judge_output_take(check_step *j, const char *out, size_t n, size_t dropped) {
    std::string all(out, n), note;
    size_t eol = all.find('\n');
    std::string first = all.substr(0, eol);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    std::string rest = all;
    if (eol != std::string::npos || dropped == 0)
        if (take_fields(j, first, note))
            rest = eol == std::string::npos ? "" : all.substr(eol + 1);
    if (dropped) {
        std::string more = "\n(" + std::to_string(dropped) + " more bytes not kept)\n";
        if (rest.size() + more.size() >= sizeof j->output)
            rest.resize(sizeof j->output - 1 - more.size());
        rest += more;
    }
    for (char &c : rest)
        c = c ? c : '?';
    snprintf(j->output, sizeof j->output, "%s", rest.c_str());
    printable(j->output);
    // The note after the verdict's words, which the caller put in j->note.
    if (!note.empty()) {
        size_t len = strlen(j->note);
        snprintf(j->note + len, sizeof j->note - len, ": %s", note.c_str());
        printable(j->note);
    }
}

namespace {

void run_judge(const check_device *dev, const check_glass *g, check_step *j,
               check_stop_asked stop) {
    snprintf(j->sent, sizeof j->sent, "the judge: %s", setting.command);
    printable(j->sent);
    std::vector<std::string> env = judge_environment(dev, g);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        j->verdict = VERDICT_NOT_COMPARABLE;
        snprintf(j->note, sizeof j->note, "could not judge: no pipe for its output: %s",
                 strerror(errno));
        return;
    }
    int64_t t0 = mono_ms();
    pid_t pid = fork();
    if (pid == 0)
        exec_judge(p[1], env);
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        j->verdict = VERDICT_NOT_COMPARABLE;
        snprintf(j->note, sizeof j->note, "could not judge: cannot start it: %s", strerror(errno));
        return;
    }
    setpgid(pid, pid); // either of the two makes the group before a time-out could need it
    fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
    std::string kept;
    size_t dropped = 0;
    ending e = watch(pid, p[0], kept, dropped, stop);
    close(p[0]);
    double took = (double)(mono_ms() - t0) / 1000;
    int code = WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
    // The shell gives a command that a signal ended as 128 + the signal, as it ends itself.
    int sig = WIFSIGNALED(e.status)             ? WTERMSIG(e.status)
              : code > 128 && code - 128 < NSIG ? code - 128
                                                : 0;
    if (e.stopped) {
        j->verdict = VERDICT_SKIPPED;
        snprintf(j->note, sizeof j->note, "interrupted while judging (%s): the judge was killed",
                 strsignal(e.signal));
    } else if (e.timed_out) {
        j->verdict = VERDICT_NOT_COMPARABLE;
        snprintf(j->note, sizeof j->note,
                 "could not judge: no verdict within %d s; the judge and its process group were "
                 "killed",
                 setting.timeout_s);
    } else if (sig) {
        j->verdict = VERDICT_NOT_COMPARABLE;
        snprintf(j->note, sizeof j->note, "could not judge: the judge ended by signal %d (%s)", sig,
                 strsignal(sig));
    } else if (code == 0 || code == 1) {
        j->verdict = code == 0 ? VERDICT_PASS : VERDICT_FAIL;
        snprintf(j->note, sizeof j->note, code == 0 ? "as expected" : "not as expected");
    } else {
        j->verdict = VERDICT_NOT_COMPARABLE;
        snprintf(j->note, sizeof j->note, "could not judge: exit status %d%s", code,
                 code == 127   ? " (the command was not found)"
                 : code == 126 ? " (the command could not be run)"
                               : "");
    }
    if (e.timed_out || e.stopped)
        snprintf(j->received, sizeof j->received, "killed after %.2f s", took);
    else if (WIFSIGNALED(e.status))
        snprintf(j->received, sizeof j->received, "signal %d after %.2f s", WTERMSIG(e.status),
                 took);
    else
        snprintf(j->received, sizeof j->received, "exit status %d after %.2f s", code, took);
    judge_output_take(j, kept.data(), kept.size(), dropped);
}

} // namespace

void judge_command_use(const char *command, int timeout_s) {
    setting.command = command;
    setting.timeout_s = timeout_s;
    check_judge_with(run_judge);
}
