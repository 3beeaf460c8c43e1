#include "app/fd_limit.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

namespace {

// The standard streams, the ending signals' and the waits' own descriptors, a pipe being made
// for the next display, and room for what a library opens on the way (the locale, /dev/null).
const int OWN = 16;

} // namespace

int fd_limit_needed(int displays, int outputs) {
    return OWN + outputs + displays;
}

bool fd_limit_for(const char *what, int needed) {
    struct rlimit l;
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return true; // nothing known against it: the run says what fails, if anything
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < (rlim_t)needed &&
        (l.rlim_max == RLIM_INFINITY || l.rlim_max >= (rlim_t)needed)) {
        struct rlimit raised = l;
        raised.rlim_cur = (rlim_t)needed;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return true;
    }
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= (rlim_t)needed)
        return true;
    fprintf(stderr,
            "dspdemo: %s needs %d file descriptors open at once, but the limit is %llu (hard "
            "limit %llu); raise it (ulimit -n %d) or run fewer displays at once\n",
            what, needed, (unsigned long long)l.rlim_cur,
            l.rlim_max == RLIM_INFINITY ? 0ull : (unsigned long long)l.rlim_max, needed);
    return false;
}
