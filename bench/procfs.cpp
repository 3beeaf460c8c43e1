/*
 * Turns /proc entries into numbers for the bench. Lists and counts come from callbacks handed to
 * the walkers of pc/procfs.h, which pass results back through `ctx`; schedstat and status are
 * parsed here. No state is kept between calls.
 */
#include "bench/procfs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pc/procfs.h"

namespace bench {

static bool add_id(pid_t id, void *ctx) {
    ((std::vector<pid_t> *)ctx)->push_back(id);
    // False lets the walk go on; true here would cut the list short.
    return false;
}

int process_count() {
    std::vector<pid_t> all;
    proc_find("/proc", add_id, &all);
    return (int)all.size();
}

std::vector<pid_t> threads_of(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    std::vector<pid_t> all;
    proc_find(path, add_id, &all);
    return all;
}

static bool count_file(const struct proc_file *, void *ctx) {
    ++*(int *)ctx;
    return false;
}

int open_files(pid_t pid) {
    int n = 0;
    return proc_find_file(pid, count_file, &n) < 0 ? -1 : n;
}

cpu_use cpu_of(pid_t pid) {
    // Both fields start at -1, and each source fills its own, so one may be known without the
    // other.
    cpu_use c;
    struct proc_stat s;
    if (proc_read_stat(pid, &s))
        c.clock_ticks = s.utime + s.stime;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
    if (FILE *f = fopen(path, "r")) {
        long long ns;
        if (fscanf(f, "%lld", &ns) == 1)
            c.run_ns = ns;
        fclose(f);
    }
    return c;
}

long status_kb(pid_t pid, const char *field) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long kb = -1;
    size_t len = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, len) == 0 && line[len] == ':')
            kb = atol(line + len + 1);
    fclose(f);
    return kb;
}

} // namespace bench
