#include "bench/load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

busy_load::busy_load(int max_s) {
    pid_t parent = getpid();
    for (int i = 1; i < processors(); i++) {
        pid_t pid = fork();
        if (pid == 0) {
            // Bounded twice over: by the benchmark's own end and by the time given.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            signal(SIGALRM, SIG_DFL);
            alarm((unsigned)max_s);
            volatile unsigned long n = 0;
            for (;;)
                n = n + 1;
        }
        if (pid < 0)
            break;
        pids.push_back(pid);
    }
}

busy_load::~busy_load() {
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

} // namespace bench
