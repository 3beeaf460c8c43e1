// Who serves a pseudo-terminal, from /proc: every open /dev/ptmx (or /dev/pts/ptmx) names the
// index of the pseudo-terminal it is the master of in its fdinfo ("tty-index:\tN").
#include "sim/link_server.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static bool is_master(const char *fd_link) {
    char target[32];
    ssize_t n = readlink(fd_link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return strcmp(target, "/dev/ptmx") == 0 || strcmp(target, "/dev/pts/ptmx") == 0;
}

// The tty-index of the master open as /proc/PID/fdinfo/FD, or -1.
static long master_index(const char *pid, const char *fd) {
    char path[600];
    snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, fd);
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    long index = -1;
    char line[128];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "tty-index: %ld", &index) == 1)
            break;
    fclose(f);
    return index;
}

static void read_name(const char *pid, char *name, size_t size) {
    char path[300];
    snprintf(path, sizeof path, "/proc/%s/comm", pid);
    name[0] = 0;
    if (FILE *f = fopen(path, "re")) {
        if (fgets(name, (int)size, f))
            name[strcspn(name, "\n")] = 0;
        fclose(f);
    }
}

bool pty_server_of(const char *slave_path, struct pty_server *server) {
    const char *prefix = "/dev/pts/";
    size_t len = strlen(prefix);
    if (strncmp(slave_path, prefix, len) != 0 || !isdigit((unsigned char)slave_path[len]))
        return false;
    char *end;
    long index = strtol(slave_path + len, &end, 10);
    if (*end != 0)
        return false;
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    pid_t self = getpid();
    bool found = false;
    while (!found) {
        struct dirent *e = readdir(proc);
        if (!e)
            break;
        if (!isdigit((unsigned char)e->d_name[0]) || atoi(e->d_name) == self)
            continue;
        char fds[300];
        snprintf(fds, sizeof fds, "/proc/%s/fd", e->d_name);
        DIR *d = opendir(fds); // another user's: not ours to see
        if (!d)
            continue;
        while (struct dirent *f = readdir(d)) {
            char link[600];
            snprintf(link, sizeof link, "%s/%s", fds, f->d_name);
            if (f->d_name[0] != '.' && is_master(link) &&
                master_index(e->d_name, f->d_name) == index) {
                server->pid = (pid_t)atoi(e->d_name);
                read_name(e->d_name, server->name, sizeof server->name);
                found = true;
                break;
            }
        }
        closedir(d);
    }
    closedir(proc);
    return found;
}
