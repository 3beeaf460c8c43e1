// The reads of /proc: directories of numbered entries, stat and comm files, and the links of
// /proc/PID/fd, with fixed buffers and no allocation.
#include "pc/procfs.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

pid_t proc_find(const char *dir, proc_each_id each, void *ctx) {
    DIR *d = opendir(dir);
    if (!d)
        return 0;
    pid_t found = 0;
    while (struct dirent *e = readdir(d)) {
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        pid_t id = (pid_t)atoi(e->d_name);
        if (each(id, ctx)) {
            found = id;
            break;
        }
    }
    closedir(d);
    return found;
}

// The name may hold spaces and parentheses, so the fields are counted from its last ')'; then
// come state (field 3), ppid, pgrp, session, tty_nr, and utime and stime at fields 14 and 15.
bool proc_read_stat(pid_t pid, struct proc_stat *s) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    char *open_paren = strchr(buf, '('), *close_paren = strrchr(buf, ')');
    if (!open_paren || !close_paren || close_paren < open_paren)
        return false;
    int ppid, pgrp, session;
    if (sscanf(close_paren + 1, " %c %d %d %d %u %*d %*u %*u %*u %*u %*u %lld %lld", &s->state,
               &ppid, &pgrp, &session, &s->tty_nr, &s->utime, &s->stime) != 7)
        return false;
    s->pid = (pid_t)atoi(buf);
    s->ppid = ppid;
    s->pgrp = pgrp;
    s->session = session;
    size_t len = (size_t)(close_paren - open_paren - 1);
    if (len >= sizeof s->name)
        len = sizeof s->name - 1;
    memcpy(s->name, open_paren + 1, len);
    s->name[len] = 0;
    return true;
}

void proc_read_comm(pid_t pid, char *name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
    name[0] = 0;
    if (FILE *f = fopen(path, "re")) {
        if (fgets(name, (int)size, f))
            name[strcspn(name, "\n")] = 0;
        fclose(f);
    }
}

int proc_find_file(pid_t pid, proc_file_match match, void *ctx) {
    char fds[64];
    snprintf(fds, sizeof fds, "/proc/%d/fd", (int)pid);
    DIR *d = opendir(fds); // another user's: not ours to see
    if (!d)
        return -1;
    int found = 0;
    while (struct dirent *e = readdir(d)) {
        if (!isdigit((unsigned char)e->d_name[0]))
            continue;
        char link[sizeof fds + sizeof e->d_name + 1], target[64];
        snprintf(link, sizeof link, "%s/%s", fds, e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n > 0 ? n : 0] = 0;
        struct proc_file file = {pid, atoi(e->d_name), link, target};
        if (match(&file, ctx)) {
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

namespace {

struct holder_search {
    pid_t self;
    proc_file_match match;
    void *ctx;
};

bool holds(pid_t pid, void *ctx) {
    const holder_search *h = (const holder_search *)ctx;
    return pid != h->self && proc_find_file(pid, h->match, h->ctx) == 1;
}

} // namespace

pid_t proc_file_holder(proc_file_match match, void *ctx) {
    holder_search h = {getpid(), match, ctx};
    return proc_find("/proc", holds, &h);
}

long proc_fdinfo_number(pid_t pid, int fd, const char *field) {
    char path[96];
    snprintf(path, sizeof path, "/proc/%d/fdinfo/%d", (int)pid, fd);
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    long number = -1;
    size_t len = strlen(field);
    char line[128];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, field, len) == 0 && line[len] == ':') {
            number = strtol(line + len + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return number;
}
