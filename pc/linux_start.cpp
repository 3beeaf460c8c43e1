// The machine taken at the start and given back on the one way out.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pc/linux_ports.h"
#include "pc/linux_screen.h"
#include "pc/linux_signals.h"
#include "pc/linux_status.h"
#include "pc/linux_term.h"
#include "pc/linux_trace.h"
#include "pc/linux_wait.h"
#include "pc/start.h"
#include "text/charset.h"
#include "text/dumb_term.h"

// A standard stream that is closed is opened on /dev/null before anything else is opened, so
// that none of the program's own files (the signal pipe, a port) can land on it.
static void open_standard_streams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int n = open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

// The run's state, from its start to the one way out.
static struct {
    bool ending_kept; // the run stops where it is safe to, and asks pc_ending_signal
    bool session;     // a run with the screen and the keys (not a check): what it did not send
                      // is said at its end
    bool script_mode; // neither stream a terminal: a script, for which bytes not sent fail it
    bool lost_said;   // something meant for a line never went out, said on standard error
    bool restored;    // the way back was taken
    const struct pc_line *line;
} run;

void pc_keep_ending_signals(void) {
    run.ending_kept = true;
}

// What every run needs: standard streams, signals that wake the waits, the delays' precision.
static void start_common(void) {
    open_standard_streams();
    sig_start(run.ending_kept ? nullptr : pc_exit);
    wait_start();
}

static void name_ports(const struct pc_line *line) {
    run.line = line;
    line->start();
    ports_set_idle(line->idle);
    trace_begin(line->device(0), line->device(1));
}

int pc_ending_signal(void) {
    return sig_ending();
}

void pc_trace(const char *path, const char *version) {
    trace_ask(path, version);
}

bool pc_trace_writable(const char *path, char *why, size_t size) {
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            snprintf(why, size, "%s is a folder", path);
        else if (access(path, W_OK) != 0)
            snprintf(why, size, "cannot write %s: %s", path, strerror(errno));
        else
            return true;
        return false;
    }
    if (errno != ENOENT) {
        snprintf(why, size, "cannot write %s: %s", path, strerror(errno));
        return false;
    }
    // A new file: its folder must take it.
    std::string folder = path;
    size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        snprintf(why, size, "cannot create %s: %s", path, strerror(errno));
        return false;
    }
    return true;
}

void pc_start_headless(const struct pc_line *line) {
    start_common();
    trace_open();
    name_ports(line);
}

void pc_start(const struct pc_line *line) {
    run.session = true;
    run.script_mode = !isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO);
    // Decided now, while the terminal is surely there: once it has hung up, isatty() fails on it
    // and its hang-up would pass for the end of a pipe.
    bool keys_from_tty = isatty(STDIN_FILENO);
    if (keys_from_tty && !isatty(STDOUT_FILENO)) {
        // Keys from the user, screen to somewhere else: the user would be typing at a blank
        // window while the keys act on the display.
        fputs("dspdemo: standard output is not a terminal; run dspdemo in one, or give it its "
              "keys on standard input too for the screen as plain text\n",
              stderr);
        exit(2);
    }
    // A directory gives no keys, only an error at the first read.
    struct stat in;
    if (fstat(STDIN_FILENO, &in) == 0 && S_ISDIR(in.st_mode)) {
        fputs("dspdemo: standard input is a directory; give the keys from a terminal, a pipe or "
              "a file\n",
              stderr);
        exit(2);
    }
    start_common();
    // Glyphs are written in the charset of the user's locale.
    charset_start(nullptr);
    status_start(charset_is_plain_c() && !term_is_dumb());
    // A FIFO may wait for its reader; Ctrl-C ends that wait, and then the program.
    trace_open();
    sig_catch_job_control();
    term_take(keys_from_tty);
    name_ports(line);
    screen_start(status_rows_wanted(), status_rows_most());
}

// The one way back: ports released, terminal modes and screen as they were. Once only, even
// when a signal or an error arrives on the way out. Then what never reached a line is said,
// where the restored terminal keeps it.
static void restore_all(void) {
    if (run.restored)
        return;
    run.restored = true;
    wait_on_way_out();
    // A stalled line gets only a short wait for what it has not taken.
    if (run.line)
        run.line->stop();
    status_show();
    screen_restore();
    term_give_back();
    trace_end();
    for (int port = 0; port < 2 && run.session && run.line; port++) {
        char what[256];
        if (run.line->not_sent(port, what, sizeof what)) {
            fprintf(stderr, "dspdemo: %s\n", what);
            run.lost_said = true;
        }
    }
}

void pc_stop(void) {
    restore_all();
}

void pc_exit(int status) {
    restore_all();
    // A script that ends well when its bytes did not reach the display would hide it.
    if (status == 0 && run.script_mode && run.lost_said)
        status = 1;
    exit(status);
}

void pc_fatal(const char *what) {
    int e = errno;
    restore_all();
    fprintf(stderr, "dspdemo: %s: %s\n", what, strerror(e));
    exit(1);
}
