// What the checks cost that keep the program off a session's terminal, and that name the program
// holding a port: the kernel's answer whether a session has a terminal, and where it says one
// has, one read of every process's stat in /proc; one of /proc/locks and every process's open
// files; on a machine with a few hundred processes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench/measure.h"
#include "bench/procfs.h"
#include "serial/tty_owner.h"
#include "harness/line.h"

namespace bench {

namespace {

enum { OWNER_PROCESSES = 300 }; // processes on the machine while the check is timed

} // namespace

void measure_owner_check(results &res, int n) {
    // Idle children, until /proc lists enough processes.
    std::vector<pid_t> idle;
    for (int have = process_count(); have + (int)idle.size() < OWNER_PROCESSES;) {
        pid_t pid = fork();
        if (pid == 0)
            for (;;)
                pause();
        if (pid < 0)
            break;
        idle.push_back(pid);
    }
    res.owner_processes = process_count();
    progress("terminal owner check, %d scans of %d processes", n, res.owner_processes);
    harness::line free_tty;
    // What the program asks before it takes a terminal: the kernel says no session has it.
    for (int i = 0; i < n; i++) {
        int64_t t0 = harness::now_ns();
        bool free = tty_in_no_session(free_tty.program_end());
        res.owner_quick_ms.push_back(ms_of(harness::now_ns() - t0));
        if (!free) {
            gross_fault(res, "the kernel says a session has a terminal nobody holds");
            break;
        }
    }
    // What the program reads only when the kernel says a session has the terminal, here on one
    // no session holds, so that it reads the whole of /proc: whose it is.
    dev_t dev = tty_device_of(free_tty.program_end());
    for (int i = 0; i < n; i++) {
        struct tty_owner owner;
        int64_t t0 = harness::now_ns();
        bool owned = tty_owner_of(dev, &owner);
        res.owner_check_ms.push_back(ms_of(harness::now_ns() - t0));
        if (owned) {
            gross_fault(res, "a terminal nobody holds is PID %d's", (int)owner.pid);
            break;
        }
    }
    // Who holds a port, for a terminal nobody holds: the look-up reads /proc/locks and the open
    // files of every process to be sure, the most it ever costs.
    struct stat node;
    if (stat(free_tty.path().c_str(), &node) == 0) {
        for (int i = 0; i < n; i++) {
            struct tty_owner holder;
            int64_t t0 = harness::now_ns();
            bool held = tty_holder_of(&node, &holder);
            res.holder_lookup_ms.push_back(ms_of(harness::now_ns() - t0));
            if (held) {
                gross_fault(res, "a terminal nobody else holds is held by PID %d", (int)holder.pid);
                break;
            }
        }
    }
    for (pid_t pid : idle)
        kill(pid, SIGKILL);
    for (pid_t pid : idle)
        waitpid(pid, nullptr, 0);
}

} // namespace bench
