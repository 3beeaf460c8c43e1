// Who serves a pseudo-terminal, from /proc: every open /dev/ptmx (or /dev/pts/ptmx) names the
// index of the pseudo-terminal it is the master of in its fdinfo ("tty-index:\tN").
#include "sim/link_server.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "pc/procfs.h"

static bool is_master_of(const struct proc_file *file, void *ctx) {
    return (strcmp(file->target, "/dev/ptmx") == 0 || strcmp(file->target, "/dev/pts/ptmx") == 0) &&
           proc_fdinfo_number(file->pid, file->fd, "tty-index") == *(const long *)ctx;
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
    pid_t pid = proc_file_holder(is_master_of, &index);
    if (!pid)
        return false;
    server->pid = pid;
    proc_read_comm(pid, server->name, sizeof server->name);
    return true;
}
