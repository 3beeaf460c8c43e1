// dspsim: the virtual display behind a pseudo-terminal, shown live in its own terminal.
//
// The program under test opens the pseudo-terminal's slave as its serial port. Whatever line
// settings it gives the slave are what the display's end sees, so a rate or format mismatch
// behaves as on a real line.
#include "text/charset.h"
#include "cli/cli.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"
#include "serial/line_termios.h"
#include "trace/trace.h"
#include "trace/trace_file.h"
#include "sim/link_server.h"
#include "sim/sim.h"
#include "sim/view.h"
#include "vdisplay/vdisplay.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { OPT_LINK = CLI_LONG_ONLY, OPT_FORCE, OPT_FAULT, OPT_SEED, OPT_TRACE, OPT_BAUD, OPT_GLASS };

static const struct cli_option options[] = {
    {OPT_LINK, "link", "PATH",
     "also make PATH a symbolic link to the terminal,\n"
     "removed on exit; an existing symbolic link there is\n"
     "replaced unless another dspsim still serves it, any\n"
     "other file is not"},
    {OPT_FORCE, "force", nullptr, "take the link over even from a dspsim that serves it"},
    {OPT_FAULT, "fault", "KIND",
     "a display broken on purpose, to show that a check\n"
     "finds it: silent (never answers), garble (one wrong\n"
     "byte in every answer), deaf-rate (ignores the rate\n"
     "command), slow (answers 1.5 s late, after the PC\n"
     "has given up), short (answers 20 positions),\n"
     "flaky=N (one answer in N, at random, has a wrong byte),\n"
     "twice (answers every request twice), late-once\n"
     "(answers the second request 1.1 s late), vanish (goes\n"
     "away, as an adapter pulled, as it takes 1200 baud),\n"
     "wrong-glyph (position 13 of the glass shows another\n"
     "character than it holds; the answers stay right)"},
    {OPT_BAUD, "baud", "RATE",
     "the display's rate at power-on: 9600 (the default),\n"
     "4800, 2400, 1200, 600, 300 or 150, as a display left\n"
     "there by an earlier rate command"},
    {OPT_SEED, "seed", "N",
     "the seed of flaky's random numbers, so that a run can\n"
     "be had again (default: from the clock, printed)"},
    {OPT_TRACE, "trace", "FILE",
     "every byte on the line with its time, decoded, to FILE,\n"
     "as the display's end sees it"},
    {OPT_GLASS, "glass", "FILE",
     "what the glass shows, its 40 positions as one UTF-8\n"
     "line, to FILE whenever it changes (replaced whole, so\n"
     "that a reader never sees half of it): a camera's\n"
     "stand-in"},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version, and the commit it was built from"},
};
// The help: what the program is, then its options from the table above, then the rest.
static const char help_head[] =
    "Usage: dspsim [OPTION]...\n"
    "\n"
    "Offers the virtual 40-position display on a pseudo-terminal and prints the\n"
    "terminal's path on the first line. Point dspdemo at it, e.g.\n"
    "dspdemo --com2 PATH. The display powers on at 9600 baud (or --baud), 8N1, and\n"
    "follows the line settings the other end gives the terminal; bytes sent at\n"
    "another rate or format are not understood.\n"
    "\n";
static const char help_tail[] =
    "\nEnds on Ctrl-C, SIGTERM, SIGHUP or any other signal that ends a program,\n"
    "removing the link and giving the terminal back, with status 128 + the signal's\n"
    "number; Ctrl-Z gives the terminal back while stopped.\n";

static const struct cli cli = {"dspsim", options, sizeof options / sizeof options[0], help_head,
                               help_tail};

enum { POLL_MS = 100 };

// A slow display answers this long after the request: the PC gives up after at most 19 ticks.
static const int64_t SLOW_ANSWER_NS = 1500 * 1000000LL;

// The rate choice of "9600" .. "150", or 0 for anything else.
static int rate_choice_of_baud(const char *arg) {
    for (int c = 1; c <= RATE_CHOICES; c++) {
        char name[8];
        snprintf(name, sizeof name, "%u", line_baud((uint8_t)(rate_bits_of_choice(c) | 3)));
        if (strcmp(arg, name) == 0)
            return c;
    }
    return 0;
}

// Signals that end a process unless caught, other than the faults below. Each ends the run in
// order: the link goes and the terminal is given back. The real-time signals join them.
static const int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                     SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                     SIGPWR,  SIGXCPU, SIGSTKFLT};
// Faults, which cannot wait for the run to end in order: their handler tidies up with what is
// safe in a handler, then lets the signal end the process as it would have.
static const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// What the signal handlers share with the run.
static struct {
    volatile sig_atomic_t signal; // the last ending signal
    volatile sig_atomic_t stop;   // SIGTSTP: give the terminal back and stop
    volatile sig_atomic_t cont;   // SIGCONT: take the terminal again
    sim *run;                     // what a fault's handler can reach: the one run
} got;

static void on_signal(int sig) {
    if (sig == SIGTSTP)
        got.stop = 1;
    else if (sig == SIGCONT)
        got.cont = 1;
    else
        got.signal = sig;
}

// The format the other end set: the master's line settings are the slave's.
// Stopped from outside (Ctrl-Z): the terminal is given back while stopped and taken again after.
static void stop_here(sim *s) {
    give_terminal_back(s);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // It stops here, and SIGCONT's handler runs on the way on.
    sigset_t open_now;
    sigemptyset(&open_now);
    sigaddset(&open_now, SIGTSTP);
    sigaddset(&open_now, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &open_now, nullptr);
    sigprocmask(SIG_BLOCK, &open_now, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    got.cont = 0;
    take_terminal(s);
}

static void remove_link(sim *s);

static void on_fault(int sig) {
    sim *s = got.run;
    if (s && s->taken) {
        // Only a description that never waits is written to here.
        if (s->draw && s->screen_nonblocking &&
            write(s->screen_fd, give_modes, sizeof give_modes - 1) < 0) {
            // Nothing more can be done from here.
        }
        if (s->stdin_saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &s->stdin_termios);
    }
    if (s)
        remove_link(s);
    // Reset on the way in (SA_RESETHAND): raised again, it ends the process once this returns.
    raise(sig);
}

static bool open_line(sim *s) {
    s->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (s->master < 0 || grantpt(s->master) != 0 || unlockpt(s->master) != 0 ||
        ptsname_r(s->master, s->slave_path, sizeof s->slave_path) != 0) {
        fprintf(stderr, "dspsim: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return false;
    }
    // Held open for the whole run, so that the line does not hang up when the other end
    // closes it, and its settings stay as the other end left them.
    s->slave = open(s->slave_path, O_RDWR | O_NOCTTY);
    if (s->slave < 0) {
        fprintf(stderr, "dspsim: cannot open %s: %s\n", s->slave_path, strerror(errno));
        return false;
    }
    struct termios t;
    line_termios(VD_POWER_ON_FORMAT, &t);
    tcsetattr(s->slave, TCSANOW, &t);
    fcntl(s->master, F_SETFL, fcntl(s->master, F_GETFL) | O_NONBLOCK);
    return true;
}

enum { LINK_MADE, LINK_FAILED, LINK_SERVED };

// Whether the symbolic link `link` leads to a pseudo-terminal that another dspsim serves. A link
// left by a dspsim that was killed leads nowhere, or to a terminal that another program has
// been given since: that one is stale, and replaced.
static bool served_by_dspsim(const char *link, struct pty_server *server) {
    char target[PATH_MAX];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = 0;
    return pty_server_of(target, server) && strcmp(server->name, "dspsim") == 0;
}

static int make_link(sim *s) {
    for (int tries = 0; tries < 3; tries++) {
        if (symlink(s->slave_path, s->link) == 0) {
            s->linked = true;
            return LINK_MADE;
        }
        if (errno != EEXIST)
            break;
        struct stat st;
        if (lstat(s->link, &st) != 0) {
            if (errno == ENOENT)
                continue;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            fprintf(stderr, "dspsim: %s exists and is not a symbolic link; leaving it alone\n",
                    s->link);
            return LINK_FAILED;
        }
        struct pty_server other;
        if (!s->force && served_by_dspsim(s->link, &other)) {
            fprintf(stderr,
                    "dspsim: %s is served by another dspsim (PID %d); end that one, or take the "
                    "link over with --force\n",
                    s->link, (int)other.pid);
            return LINK_SERVED;
        }
        if (unlink(s->link) != 0 && errno != ENOENT)
            break;
    }
    fprintf(stderr, "dspsim: cannot make the link %s: %s\n", s->link, strerror(errno));
    return LINK_FAILED;
}

// Removes the link only while it still points to this run's terminal.
static void remove_link(sim *s) {
    if (!s->linked)
        return;
    char target[PATH_MAX];
    ssize_t n = readlink(s->link, target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = 0;
    if (strcmp(target, s->slave_path) == 0)
        unlink(s->link);
}

static void trace_start(sim *s) {
    char when[64], header[PATH_MAX * 2 + 512], name[16];
    trace_wall_clock(when, sizeof when);
    snprintf(header, sizeof header,
             "# dspsim %s trace\n" TRACE_FORMAT_LINE "# started %s\n"
             "# line %s%s%s, the display at %s\n"
             "# µs since the start (monotonic clock), port, → sent or ← received or · line event\n",
             cli_version(), when, s->slave_path, s->link ? " linked as " : "",
             s->link ? s->link : "", line_format_name(s->d.format, name));
    tr_setup t = {header, mono_ns(), TR_RECEIVED, {"line", nullptr}, s->trace.fd >= 0};
    tr_start(&t);
    s->display_seen = s->d.format;
}

// The line settings the other end gave, and the display's rate, as they change.
static void trace_formats(sim *s, int line) {
    char a[16], b[16];
    if (line != s->line_seen) {
        if (line < 0)
            tr_note(0, mono_ns(), "the other end set a rate or format the display has none of");
        else
            tr_note(0, mono_ns(), "the other end set %s%s", line_format_name((uint8_t)line, a),
                    line == s->d.format ? "" : ", not the display's");
        s->line_seen = line;
    }
    if (s->d.format != s->display_seen) {
        tr_note(0, mono_ns(), "the display changes to %s%s", line_format_name(s->d.format, b),
                s->d.format == line ? "" : ", not the line's");
        s->display_seen = s->d.format;
    }
}

// Writes out the trace while nothing else waits; a file that cannot be written stops it.
static void trace_out(sim *s) {
    if (s->trace.fd < 0)
        return;
    if (!trace_file_write(&s->trace, 0)) {
        tr_stop_text();
        fprintf(stderr, "dspsim: trace: %s\n", s->trace.problem);
    }
}

static void trace_end(sim *s) {
    bool open = s->trace.fd >= 0;
    if (!trace_file_end(&s->trace, mono_ns()))
        fprintf(stderr, "dspsim: trace: %s\n", s->trace.problem);
    else if (open && tr_not_written())
        fprintf(stderr, "dspsim: trace: %lu events not written (the reader is slow)\n",
                tr_not_written());
}

// The glass to its file when it changed: written beside it and renamed over it, so that a
// reader finds the old line or the new one, never part of one. Gives false when it could not be.
static bool glass_out(sim *s) {
    if (!s->glass_path)
        return true;
    char now[VD_GLASS_BYTES];
    vd_glass(&s->d, now);
    if (s->glass[0] && strcmp(now, s->glass) == 0)
        return true;
    char tmp[PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", s->glass_path);
    int fd = mkostemp(tmp, O_CLOEXEC);
    const char *what = "create a file beside it";
    bool ok = false;
    if (fd >= 0) {
        char line[VD_GLASS_BYTES + 1];
        int len = snprintf(line, sizeof line, "%s\n", now);
        what = "write it";
        ok = write(fd, line, (size_t)len) == len && fchmod(fd, 0644) == 0;
        ok = close(fd) == 0 && ok;
        if (ok && !(ok = rename(tmp, s->glass_path) == 0))
            what = "rename the new file over it";
        if (!ok)
            unlink(tmp);
    }
    if (!ok && !s->glass_failed)
        fprintf(stderr, "dspsim: --glass %s: cannot %s: %s\n", s->glass_path, what,
                strerror(errno));
    s->glass_failed = !ok;
    if (ok)
        memcpy(s->glass, now, sizeof now);
    return ok;
}

// A display late once answers the second request this long after it: after the PC gave up.
static const int64_t LATE_ANSWER_NS = 1100 * 1000000LL;

// Moves waiting answers to the line as far as it takes them.
static void send_answers(sim *s) {
    bool late = s->fault == VD_FAULT_LATE_ONCE && s->d.answers == 2 && !s->late_done;
    if ((s->fault == VD_FAULT_SLOW || late) && s->out_len == 0) {
        if (s->d.answer_len == 0) {
            s->hold_until = 0;
            return;
        }
        if (s->hold_until == 0)
            s->hold_until = mono_ns() + (late ? LATE_ANSWER_NS : SLOW_ANSWER_NS);
        if (mono_ns() < s->hold_until)
            return;
        s->late_done = s->late_done || late;
        if (late)
            s->hold_until = 0;
    }
    int format = line_format(s);
    for (int b; s->out_len < VD_ANSWER_MAX && (b = vd_to_pc(&s->d, format)) >= 0;)
        s->out[s->out_len++] = (uint8_t)b;
    if (s->out_len == 0)
        return;
    ssize_t w = write(s->master, s->out, (size_t)s->out_len);
    if (w > 0) {
        int64_t t = mono_ns();
        for (ssize_t i = 0; i < w; i++)
            tr_byte(0, TR_SENT, s->out[i], t);
        memmove(s->out, s->out + w, (size_t)(s->out_len - w));
        s->out_len -= (int)w;
    }
}

static int run(sim *s) {
    for (;;) {
        if (got.stop) {
            got.stop = 0;
            got.cont = 0;
            stop_here(s);
        }
        if (got.cont) {
            // Stopped by SIGSTOP, which cannot be caught, or put in the foreground: the shell
            // may have written over the view and changed the modes.
            got.cont = 0;
            give_terminal_back(s);
            take_terminal(s);
        }
        if (!s->taken)
            take_terminal(s); // a job put in the foreground while it runs gets no SIGCONT
        if (s->taken)
            redraw(s);
        if (got.signal)
            return 128 + got.signal; // as a shell reports a program the signal ended
        tr_catch_up(mono_ns(), false);
        trace_out(s);
        // The terminal is waited for together with the line, never instead of it.
        struct pollfd f[2] = {{s->master, (short)(POLLIN | (s->out_len ? POLLOUT : 0)), 0},
                              {s->screen_fd, POLLOUT, 0}};
        struct pollfd &p = f[0];
        int64_t wait_ns = POLL_MS * 1000000LL;
        if (s->hold_until && s->hold_until - mono_ns() < wait_ns)
            wait_ns = s->hold_until - mono_ns() > 0 ? s->hold_until - mono_ns() : 0;
        struct timespec ts = {0, (long)wait_ns};
        int r = ppoll(f, s->taken && screen_pending(s) ? 2 : 1, &ts, &s->run_mask);
        if (r < 0 && errno != EINTR) {
            fprintf(stderr, "dspsim: poll: %s\n", strerror(errno));
            return 1;
        }
        if (r <= 0) {
            send_answers(s);
            continue;
        }
        if (p.revents & POLLIN) {
            uint8_t buf[512];
            ssize_t n = read(s->master, buf, sizeof buf);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fprintf(stderr, "dspsim: reading the line: %s\n", strerror(errno));
                return 1;
            }
            // The settings at the time of the batch are the ones its bytes were sent in.
            int format = line_format(s);
            trace_formats(s, format);
            int64_t t = mono_ns();
            for (ssize_t i = 0; i < n; i++) {
                if (format == s->d.format)
                    tr_byte(0, TR_RECEIVED, buf[i], t);
                else
                    tr_garbled(0, buf[i], t);
                vd_from_pc(&s->d, buf[i], format);
            }
            trace_formats(s, format);
            // Before the answer goes: a judge told of the answer finds the glass it follows.
            glass_out(s);
        }
        // Gone as an adapter pulled out: the line closes under the other end.
        if (s->fault == VD_FAULT_VANISH && line_baud(s->d.format) == 1200) {
            tr_note(0, mono_ns(), "the display goes away at 1200 baud");
            return 0;
        }
        send_answers(s);
    }
}

// The command line into s; gives the exit status when the program is to end now, or -1.
static int take_options(sim *s, int argc, char **argv) {
    for (int c, status; (c = cli_next(&cli, argc, argv, &status)) != CLI_END;) {
        switch (c) {
        case OPT_LINK:
            s->link = optarg;
            break;
        case OPT_FORCE:
            s->force = true;
            break;
        case OPT_FAULT:
            s->fault =
                vd_flaky_of(optarg, &s->flaky_every) ? (int)VD_FAULT_FLAKY : vd_fault_of(optarg);
            if (s->fault < 0)
                return cli_usage_error(&cli, "unknown fault '%s'; the faults are %s", optarg,
                                       vd_fault_list);
            break;
        case OPT_SEED: {
            char *end;
            errno = 0;
            s->seed = strtoull(optarg, &end, 10);
            if (!*optarg || *optarg == '-' || *end || errno)
                return cli_usage_error(&cli, "the seed '%s' is not a number from 0 up", optarg);
            s->seeded = true;
            break;
        }
        case OPT_TRACE:
            s->trace_path = optarg;
            break;
        case OPT_GLASS:
            s->glass_path = optarg;
            break;
        case OPT_BAUD:
            s->rate_choice = rate_choice_of_baud(optarg);
            if (!s->rate_choice)
                return cli_usage_error(&cli,
                                       "no display rate '%s'; the rates are 9600, 4800, "
                                       "2400, 1200, 600, 300 and 150",
                                       optarg);
            break;
        case CLI_EXIT:
            return status;
        }
    }
    if (optind < argc)
        return cli_usage_error(&cli, "unexpected argument '%s'", argv[optind]);
    return -1;
}

static void catch_signals(sim *s) {
    // The ending signals, SIGTSTP and SIGCONT are taken only while waiting for the line, so
    // that they never cut a step short; the run then ends, stops or goes on in order.
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : ending_signals)
        sigaddset(&caught, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&caught, sig);
    sigaddset(&caught, SIGTSTP);
    sigaddset(&caught, SIGCONT);
    sigprocmask(SIG_BLOCK, &caught, &s->run_mask);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sigismember(&caught, sig) == 1) {
            sigdelset(&s->run_mask, sig);
            sigaction(sig, &sa, nullptr);
        }
    }
    got.run = s;
    sa.sa_handler = on_fault;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : fault_signals)
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A trace grown beyond the file size limit fails its write instead, and is said so; the
    // display runs on without it.
    signal(SIGXFSZ, SIG_IGN);
}

// What the display is, on standard output, where a script waits for its first line.
static void announce(const sim *s) {
    printf("%s\n", s->slave_path);
    if (s->link)
        printf("linked as %s\n", s->link);
    if (s->fault == VD_FAULT_FLAKY)
        printf("fault: flaky=%u, seed %llu\n", s->flaky_every, (unsigned long long)s->seed);
    else if (s->fault != VD_FAULT_NONE)
        printf("fault: %s\n", vd_fault_name(s->fault));
    if (s->rate_choice != 1)
        printf("the display at %u baud\n", line_baud(s->d.format));
    fflush(stdout);
}

int main(int argc, char **argv) {
    static sim s;
    int done = take_options(&s, argc, argv);
    if (done >= 0)
        return done;

    // A trace that cannot be written is said, and the display runs without it; a terminal, or a
    // file that another program traces into, is refused. A FIFO may wait for its reader; Ctrl-C
    // still ends the program here.
    if (s.trace_path && !trace_file_open(&s.trace, s.trace_path, "dspsim")) {
        if (s.trace.refused) {
            fprintf(stderr, "dspsim: --trace: %s\n", s.trace.problem);
            return 2;
        }
        fprintf(stderr, "dspsim: trace: %s\n", s.trace.problem);
    }

    catch_signals(&s);

    if (!open_line(&s))
        return 1;
    if (s.link) {
        int made = make_link(&s);
        if (made != LINK_MADE)
            return made == LINK_SERVED ? 2 : 1;
    }
    vd_power_on(&s.d);
    s.d.format = (uint8_t)((s.d.format & 0x1F) | rate_bits_of_choice(s.rate_choice));
    s.d.fault = (uint8_t)s.fault;
    s.d.flaky_every = s.flaky_every;
    if (!s.seeded)
        s.seed = (uint64_t)mono_ns() ^ ((uint64_t)getpid() << 32);
    s.d.random = s.seed;
    trace_start(&s);
    // The first glass is the power-on one; a file that cannot be written is refused up front.
    if (!glass_out(&s)) {
        remove_link(&s);
        return 2;
    }

    announce(&s);
    s.draw = isatty(STDOUT_FILENO);
    charset_start(nullptr); // the view's glyphs in the locale's charset
    if (s.draw) {
        open_screen(&s);
        screen_add_str(&s, "Ctrl-C ends.\n");
        take_terminal(&s);
    }

    int status = run(&s);
    trace_end(&s);

    remove_link(&s);
    give_terminal_back(&s);
    close(s.slave);
    close(s.master);
    return status;
}
