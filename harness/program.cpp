#include "harness/program.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

extern char **environ;

namespace harness {

namespace {

// argv and the environment of a run, made before fork(): the child only calls exec.
struct exec_args {
    std::vector<std::string> strings_argv, strings_env;
    std::vector<char *> argv, envp;

    exec_args(const std::vector<std::string> &args, const std::vector<std::string> &extra)
        : strings_argv(args) {
        auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
        // The terminal is UTF-8: unless the test names a locale, the programs get one that is.
        auto names_locale = [](const std::string &name) {
            return name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG";
        };
        bool own_locale = std::none_of(extra.begin(), extra.end(), [&](const std::string &e) {
            return names_locale(name_of(e));
        });
        auto replaced = [&](const std::string &name) {
            if (name == "TERM" || name == "DSPDEMO_COM1" || name == "DSPDEMO_COM2")
                return true;
            if (own_locale && names_locale(name))
                return true;
            return std::any_of(extra.begin(), extra.end(),
                               [&](const std::string &e) { return name_of(e) == name; });
        };
        for (char **e = environ; *e; e++)
            if (!replaced(name_of(*e)))
                strings_env.push_back(*e);
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string &e) { return name_of(e) == "TERM"; }))
            strings_env.push_back("TERM=screen");
        if (own_locale)
            strings_env.push_back("LC_ALL=C.UTF-8");
        strings_env.insert(strings_env.end(), extra.begin(), extra.end());
        for (auto &s : strings_argv)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : strings_env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
};

pid_t job_of_leader = -1;

// A hang-up of the terminal reaches only the session leader; like a shell, it passes it on.
void pass_on_hangup(int sig) {
    if (job_of_leader > 0)
        ::kill(job_of_leader, sig);
}

// The session leader of start_job: puts the program in the foreground, waits for it to end and
// ends the same way.
[[noreturn]] void run_job(const exec_args &args, int report) {
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        // Taking the terminal from the background would stop us with SIGTTOU.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        args.exec();
    }
    setpgid(job, job); // either of the two may run first
    job_of_leader = job;
    struct sigaction sa = {};
    sa.sa_handler = pass_on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    if (write(report, &job, sizeof job) != (ssize_t)sizeof job)
        _exit(126);
    close(report);
    int st = 0;
    while (waitpid(job, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(st)) {
        signal(WTERMSIG(st), SIG_DFL);
        ::kill(getpid(), WTERMSIG(st));
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 127);
}

struct winsize winsize_of(term_size size) {
    return {(unsigned short)size.rows, (unsigned short)size.cols, 0, 0};
}

} // namespace

program::program(term_size size) : screen_(size.rows, size.cols) {}

program::program(program &&o) noexcept
    : pid_(std::exchange(o.pid_, -1)), job_(std::exchange(o.job_, -1)),
      master_(std::move(o.master_)), hung_up_(o.hung_up_), status_(o.status_),
      signalled_(o.signalled_), out_(std::move(o.out_)), screen_(std::move(o.screen_)),
      last_output_ns_(o.last_output_ns_), lines_(std::move(o.lines_)) {}

program &program::operator=(program &&o) noexcept {
    if (this != &o) {
        kill();
        pid_ = std::exchange(o.pid_, -1);
        job_ = std::exchange(o.job_, -1);
        master_ = std::move(o.master_);
        hung_up_ = o.hung_up_;
        status_ = o.status_;
        signalled_ = o.signalled_;
        out_ = std::move(o.out_);
        screen_ = std::move(o.screen_);
        last_output_ns_ = o.last_output_ns_;
        lines_ = std::move(o.lines_);
    }
    return *this;
}

program::~program() {
    kill();
}

program program::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       term_size size) {
    program p(size);
    exec_args args(argv, env);
    struct winsize ws = winsize_of(size);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0)
        args.exec();
    p.master_.reset(master);
    p.pid_ = pid;
    if (master >= 0)
        fcntl(master, F_SETFL, O_NONBLOCK);
    return p;
}

program program::start_job(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, term_size size) {
    program p(size);
    exec_args args(argv, env);
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return p;
    unique_fd from_leader(report[0]);
    struct winsize ws = winsize_of(size);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        close(report[0]);
        run_job(args, report[1]);
    }
    close(report[1]);
    p.master_.reset(master);
    p.pid_ = pid;
    if (master >= 0)
        fcntl(master, F_SETFL, O_NONBLOCK);
    struct pollfd f = {from_leader.get(), POLLIN, 0};
    pid_t job = -1;
    if (poll(&f, 1, 5000) == 1 && read(from_leader.get(), &job, sizeof job) == (ssize_t)sizeof job)
        p.job_ = job;
    return p;
}

void program::watch(line &l) {
    if (std::find(lines_.begin(), lines_.end(), &l) == lines_.end())
        lines_.push_back(&l);
}

void program::unwatch(line &l) {
    lines_.erase(std::remove(lines_.begin(), lines_.end(), &l), lines_.end());
}

bool program::keys(const std::string &bytes) {
    size_t off = 0;
    int64_t last_taken = now_ns();
    while (off < bytes.size() && master_) {
        ssize_t n = write(master_.get(), bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += (size_t)n;
            last_taken = now_ns();
        } else if (n < 0 && errno == EAGAIN) {
            // A program that takes no key for 10 s (stopped, or hung) is not waited for.
            if (now_ns() - last_taken > 10000000000LL)
                return false;
            pump(1); // it reads its keys only while it can write: read what it wrote
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return off == bytes.size();
}

void program::read_terminal() {
    if (!master_ || hung_up_)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_.get(), buf, sizeof buf)) > 0) {
        last_output_ns_ = now_ns();
        out_.append(buf, (size_t)n);
        screen_.feed(std::string(buf, (size_t)n));
    }
    if (n < 0 && errno == EIO)
        hung_up_ = true; // it has ended, and all it wrote has been read
    // A terminal answers the queries it is sent, as the operator's would.
    std::string answers = screen_.take_answers();
    if (!answers.empty() && !hung_up_)
        (void)!write(master_.get(), answers.data(), answers.size());
}

void program::reap() {
    if (pid_ < 0 || status_ >= 0)
        return;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        signalled_ = WIFSIGNALED(st);
    }
}

bool pump(const std::vector<program *> &progs, const std::vector<line *> &more, int ms,
          const std::function<bool()> &done) {
    int64_t end = now_ns() + (int64_t)ms * 1000000;
    std::vector<line *> lines;
    std::vector<pollfd> f;
    for (;;) {
        if (done && done())
            return true;
        int64_t left = end - now_ns();
        if (left <= 0)
            return done ? done() : true;
        lines = more;
        for (auto *p : progs)
            for (auto *l : p->lines_)
                if (std::find(lines.begin(), lines.end(), l) == lines.end())
                    lines.push_back(l);
        // What came while the test was busy is read before the wait, so that each byte's
        // lateness is known: from when the line was last seen empty to this read.
        for (auto *l : lines)
            l->read_now();
        f.clear();
        for (auto *l : lines)
            if (l->is_open() && l->reading)
                f.push_back({l->fd(), POLLIN, 0});
        bool line_read = !f.empty();
        for (auto *p : progs)
            if (p->master_ && !p->hung_up_)
                f.push_back({p->master_.get(), POLLIN, 0});
        // While a line is read, the test looks at it every millisecond: the last moment it saw
        // the line empty bounds each byte's arrival from below.
        int wait_ms = (int)std::min<int64_t>((left + 999999) / 1000000, line_read ? 1 : 20);
        poll(f.data(), f.size(), wait_ms);
        for (auto *l : lines)
            l->read_now();
        for (auto *p : progs) {
            p->read_terminal();
            p->reap();
        }
    }
}

bool program::pump(int ms, const std::function<bool()> &done) {
    return harness::pump({this}, {}, ms, done);
}

bool program::wait_text(const std::string &text, int ms) {
    return pump(ms, [&] { return screen_.shows(text); });
}

bool program::wait_line(line &l, size_t count, int ms) {
    return harness::pump({this}, {&l}, ms, [&] { return l.got.size() >= count; });
}

bool program::wait_exit(int ms) {
    int64_t end = now_ns() + (int64_t)ms * 1000000;
    if (!pump(ms, [&] {
            reap();
            return status_ >= 0;
        }))
        return false;
    // Its end does not mean that all it wrote has been read: the last of it may still be on its
    // way through the pseudo-terminal. It has all been read once every end of the terminal is
    // closed (reads give EIO); something it left running may hold one open, so the wait for
    // that is bounded.
    int64_t left_ms = std::max<int64_t>((end - now_ns()) / 1000000, 1000);
    pump((int)std::min<int64_t>(left_ms, 2000), [&] { return hung_up_ || !master_; });
    return true;
}

void program::resize(term_size size) {
    screen_.resize(size.rows, size.cols);
    struct winsize ws = winsize_of(size);
    if (master_)
        ioctl(master_.get(), TIOCSWINSZ, &ws);
}

void program::hang_up() {
    master_.reset();
}

void program::kill() {
    if (job_ > 0 && status_ < 0)
        ::kill(job_, SIGKILL);
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        // What it wrote is not waited for: it is being done away with.
        pump(5000, [&] {
            reap();
            return status_ >= 0;
        });
    }
    master_.reset();
}

std::string program::stty() const {
    char name[128];
    if (!master_ || ptsname_r(master_.get(), name, sizeof name) != 0)
        return "";
    // The program's terminal is the slave side of the master; stty reads it from here.
    std::string cmd = std::string("stty -a < ") + name + " 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f)
        return "";
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    pclose(f);
    return s;
}

namespace {

// The state letter and the parent of a process, from the fields of /proc/PID/stat after its
// name; false once it is gone.
bool stat_of(pid_t pid, char *state, pid_t *parent) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold blanks and parentheses; the state follows the last.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size() ||
        stat[close_paren + 1] != ' ')
        return false;
    *state = stat[close_paren + 2];
    *parent = (pid_t)atoi(stat.c_str() + close_paren + 3);
    return true;
}

} // namespace

char proc_state(pid_t pid) {
    char state;
    pid_t parent;
    return stat_of(pid, &state, &parent) ? state : 0;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> kids;
    DIR *d = opendir("/proc");
    if (!d)
        return kids;
    while (dirent *e = readdir(d)) {
        pid_t p = (pid_t)atoi(e->d_name);
        char state;
        pid_t parent;
        if (p > 0 && stat_of(p, &state, &parent) && parent == pid)
            kids.push_back(p);
    }
    closedir(d);
    return kids;
}

} // namespace harness
