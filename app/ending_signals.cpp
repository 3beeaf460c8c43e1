#include "app/ending_signals.h"

#include <errno.h>
#include <string.h>

volatile sig_atomic_t ending_signal;

namespace {

const int ending[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void on_ending(int sig) {
    ending_signal = sig;
}

} // namespace

void take_ending_signals(void) {
    struct sigaction sa;
    // The flags stay 0, without SA_RESTART, so a blocking poll or read returns with EINTR and its
    // caller can look at the flag.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending)
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    fflush(stdout);
    fflush(stderr);
}

void default_ending_signals(void) {
    for (int sig : ending)
        signal(sig, SIG_DFL);
}

// An output of the run opened before anything starts, so that one that cannot be written is
// refused up front.
static FILE *open_output(const char *what, const char *path) {
    FILE *f = fopen(path, "w");
    if (!f)
        fprintf(stderr, "dspdemo: cannot write the %s %s: %s\n", what, path, strerror(errno));
    return f;
}

FILE *open_junit_report(const char *path) {
    return open_output("JUnit report", path);
}

FILE *open_results_file(const char *path) {
    return open_output("results file", path);
}
