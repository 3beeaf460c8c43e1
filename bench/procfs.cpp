#include "bench/procfs.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace bench {

// The numbered entries of a /proc directory: processes in /proc, threads in /proc/PID/task.
static std::vector<pid_t> numbered(const char *dir) {
    std::vector<pid_t> out;
    if (DIR *d = opendir(dir)) {
        while (struct dirent *e = readdir(d))
            if (isdigit((unsigned char)e->d_name[0]))
                out.push_back((pid_t)atoi(e->d_name));
        closedir(d);
    }
    return out;
}

int process_count() {
    return (int)numbered("/proc").size();
}

std::vector<pid_t> threads_of(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    return numbered(path);
}

cpu_use cpu_of(pid_t pid) {
    cpu_use c;
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    if (FILE *f = fopen(path, "r")) {
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = 0;
        // The command name may hold blanks and parentheses; the fields follow its last ')'.
        // From there: state (field 3), then numbers up to utime and stime (fields 14 and 15).
        if (char *p = strrchr(buf, ')')) {
            long long v[12] = {0};
            char state;
            if (sscanf(p + 1, " %c %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                       &state, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                       &v[10], &v[11]) == 13)
                c.clock_ticks = v[10] + v[11];
        }
    }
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
