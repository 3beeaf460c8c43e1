// Who serves a pseudo-terminal: the process that holds its master side open.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

struct pty_server {
    pid_t pid;
    char name[64]; // its program name as the kernel keeps it
};

// Whether some process other than this one holds the master of the pseudo-terminal `slave_path`
// (a /dev/pts/N name) open, and which. Processes that /proc does not show are not seen.
bool pty_server_of(const char *slave_path, struct pty_server *server);
