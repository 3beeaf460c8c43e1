/*
 * Loads or restricts processors for as long as an object lives: one class forks children that
 * spin, the other narrows the affinity of every listed process's threads to one shared processor.
 * Both record what they changed, and their destructors undo exactly that.
 */
#include "bench/load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/procfs.h"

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
    // Starts at 1 to leave one processor free: 4 allowed processors give 3 children, 1 gives none.
    for (int i = 1; i < processors(); i++) {
        pid_t pid = fork();
        if (pid == 0) {
            // Bounded twice over: by the benchmark's own end and by the time given.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come.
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

one_processor::one_processor(const std::vector<pid_t> &pids) {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0)
        return;
    // Not the one this process is on now, where there is another: the bench reads the line
    // while a program writes it.
    int here = sched_getcpu(), cpu = -1;
    // With processors 0 and 1 allowed and this process on 0, picks 1.
    for (int c = 0; c < CPU_SETSIZE && cpu < 0; c++)
        if (CPU_ISSET(c, &mine) && (c != here || CPU_COUNT(&mine) == 1))
            cpu = c;
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    for (pid_t pid : pids)
        for (pid_t tid : threads_of(pid)) {
            cpu_set_t had;
            // The old mask is read before it is replaced; a thread failing either call is not
            // recorded.
            if (sched_getaffinity(tid, sizeof had, &had) == 0 &&
                sched_setaffinity(tid, sizeof one, &one) == 0)
                held.push_back({tid, had});
        }
}

one_processor::~one_processor() {
    for (auto &[tid, had] : held)
        sched_setaffinity(tid, sizeof had, &had);
}

busy_load::~busy_load() {
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    // Reaps only after all are signalled, leaving no zombies.
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

} // namespace bench
