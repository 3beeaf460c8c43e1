/* The stamping library: loaded with LD_PRELOAD into dspdemo, tio and picocom alike, it stamps
 * the moments the benchmark cannot see from outside (bench/stamps.h). Without DSPBENCH_STAMPS
 * it only passes every call on.
 *
 * A key's stretch inside a program runs from the return of the read of its terminal (standard
 * input) that brought the key to the call of the next write to the line. The read may be made
 * on one thread and the write on another (tio reads its keys on a thread of their own), so the
 * read's moment is kept for the whole process. The stamp is taken before anything else is done
 * in the write, and the record is filed before the byte goes, so that the benchmark finds it as
 * soon as the byte arrives. */
#define _GNU_SOURCE
/* The library defines read and write itself; glibc's fortified inline wrappers of them must not
 * be declared first. */
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stddef.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench/stamps.h"

#define EXPORT __attribute__((visibility("default")))

static struct stamps *st;
static const char *line_path;
static dev_t line_dev;
static int line_port; /* DSPBENCH_LINE=tcp:PORT: the line is a socket connected to it */
static _Atomic int64_t key_read_ns; /* the key read not yet followed by a line write */
static DIR *scan_dir;
static int64_t scan_from;
/* What each descriptor is, as far as the line goes: 0 not known yet, 1 the line, 2 not it. */
static signed char fd_kind[4096];

static int64_t now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void *next(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

#define REAL(type, name, args)                                                                     \
    static type(*real_##name) args;                                                                \
    if (!real_##name)                                                                              \
    real_##name = (type(*) args)next(#name)

__attribute__((constructor)) static void start(void) {
    int64_t t = now();
    const char *path = getenv("DSPBENCH_STAMPS");
    line_path = getenv("DSPBENCH_LINE");
    if (!path || !*path)
        return;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void *m = mmap(NULL, sizeof *st, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        return;
    struct stat s;
    if (line_path && strncmp(line_path, "tcp:", 4) == 0)
        line_port = atoi(line_path + 4);
    else if (line_path && stat(line_path, &s) == 0 && S_ISCHR(s.st_mode))
        line_dev = s.st_rdev;
    /* Every page is touched now, so that no stamp later waits for a page fault. Every write is
     * recorded only for a line on a serial server, whose frames' gaps are read from them; a
     * local line's program is spared touching their pages at its start. */
    memset(m, 0, line_port ? sizeof *st : offsetof(struct stamps, line_write));
    st = m;
    st->loaded_ns = t;
    st->magic = STAMPS_MAGIC;
}

/* A socket connected to the line's TCP port. */
static int is_line_socket(int fd) {
    struct sockaddr_storage a;
    socklen_t len = sizeof a;
    if (getpeername(fd, (struct sockaddr *)&a, &len) != 0)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(((struct sockaddr_in *)&a)->sin_port) == line_port;
    if (a.ss_family == AF_INET6)
        return ntohs(((struct sockaddr_in6 *)&a)->sin6_port) == line_port;
    return 0;
}

static int is_line(int fd) {
    if (fd < 0 || fd >= (int)sizeof fd_kind)
        return 0;
    if (fd_kind[fd] == 0) {
        struct stat s;
        if (line_port)
            fd_kind[fd] = is_line_socket(fd) ? 1 : 2;
        else
            fd_kind[fd] =
                line_dev && fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == line_dev ? 1
                                                                                              : 2;
    }
    return fd_kind[fd] == 1;
}

static void forget(int fd) {
    if (fd >= 0 && fd < (int)sizeof fd_kind)
        fd_kind[fd] = 0;
}

/* --- the key's way through the program ------------------------------------------------------ */

static void key_read(int fd, ssize_t n) {
    if (st && fd == STDIN_FILENO && n > 0)
        atomic_store(&key_read_ns, now());
}

EXPORT ssize_t read(int fd, void *buf, size_t n) {
    REAL(ssize_t, read, (int, void *, size_t));
    ssize_t r = real_read(fd, buf, n);
    key_read(fd, r);
    return r;
}

EXPORT ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen) {
    REAL(ssize_t, __read_chk, (int, void *, size_t, size_t));
    ssize_t r = real___read_chk(fd, buf, n, buflen);
    key_read(fd, r);
    return r;
}

/* A write to the line is about to be made at t: the key it carries, and the write itself. */
static void line_write(int64_t t, const void *buf, size_t n) {
    if (st->line_write_ns == 0) {
        st->line_write_ns = t;
        st->scan_at_write_ns = st->scan_ns;
        st->locale_at_write_ns = st->locale_ns;
    }
    int64_t r = atomic_exchange(&key_read_ns, 0);
    uint32_t k = atomic_load_explicit((_Atomic uint32_t *)&st->keys, memory_order_relaxed);
    if (r != 0 && k < STAMPS_KEYS_MAX) {
        st->key[k].read_ns = r;
        st->key[k].write_ns = t;
        atomic_store_explicit((_Atomic uint32_t *)&st->keys, k + 1, memory_order_release);
    }
    uint32_t w = atomic_load_explicit((_Atomic uint32_t *)&st->writes, memory_order_relaxed);
    if (line_port && w < STAMPS_WRITES_MAX) {
        st->line_write[w].ns = t;
        st->line_write[w].len = (uint32_t)n;
        st->line_write[w].first = *(const unsigned char *)buf;
        atomic_store_explicit((_Atomic uint32_t *)&st->writes, w + 1, memory_order_release);
    }
}

EXPORT ssize_t write(int fd, const void *buf, size_t n) {
    REAL(ssize_t, write, (int, const void *, size_t));
    if (st && n > 0) {
        int64_t t = now();
        if (is_line(fd))
            line_write(t, buf, n);
    }
    return real_write(fd, buf, n);
}

/* A line on a serial server is a socket, which a program may send to instead. */
EXPORT ssize_t send(int fd, const void *buf, size_t n, int flags) {
    REAL(ssize_t, send, (int, const void *, size_t, int));
    if (st && n > 0) {
        int64_t t = now();
        if (is_line(fd))
            line_write(t, buf, n);
    }
    return real_send(fd, buf, n, flags);
}

/* --- descriptors: which one is the line ------------------------------------------------------ */

/* A new descriptor: the line when it has the line's name (whatever stood under its number
 * before is gone), found out at its first write otherwise. `t`: when the line's open began. */
static int opened(int fd, int64_t t) {
    if (fd < 0)
        return fd;
    forget(fd);
    if (t) {
        if (fd < (int)sizeof fd_kind)
            fd_kind[fd] = 1;
        if (st->line_open_ns == 0)
            st->line_open_ns = t;
    }
    return fd;
}

static int64_t line_named(const char *path) {
    return st && line_path && strcmp(path, line_path) == 0 ? now() : 0;
}

static int mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

#define OPEN_LIKE(name)                                                                            \
    EXPORT int name(const char *path, int flags, ...) {                                            \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        int mode = mode_of(flags, ap);                                                             \
        va_end(ap);                                                                                \
        REAL(int, name, (const char *, int, ...));                                                 \
        int64_t t = line_named(path);                                                              \
        return opened(real_##name(path, flags, mode), t);                                          \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                          \
    EXPORT int name(int dir, const char *path, int flags, ...) {                                   \
        va_list ap;                                                                                \
        va_start(ap, flags);                                                                       \
        int mode = mode_of(flags, ap);                                                             \
        va_end(ap);                                                                                \
        REAL(int, name, (int, const char *, int, ...));                                            \
        int64_t t = line_named(path);                                                              \
        return opened(real_##name(dir, path, flags, mode), t);                                     \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

EXPORT int close(int fd) {
    REAL(int, close, (int));
    forget(fd);
    return real_close(fd);
}

EXPORT int dup2(int from, int to) {
    REAL(int, dup2, (int, int));
    forget(to);
    return real_dup2(from, to);
}

EXPORT int dup3(int from, int to, int flags) {
    REAL(int, dup3, (int, int, int));
    forget(to);
    return real_dup3(from, to, flags);
}

/* --- start-up: the scan for a session's terminal, the locale ------------------------------- */

EXPORT DIR *opendir(const char *name) {
    REAL(DIR *, opendir, (const char *));
    int64_t t = now();
    DIR *d = real_opendir(name);
    if (st && d && strcmp(name, "/proc") == 0 && !scan_dir) {
        scan_dir = d;
        scan_from = t;
    }
    return d;
}

EXPORT int closedir(DIR *d) {
    REAL(int, closedir, (DIR *));
    if (d == scan_dir) {
        forget(dirfd(d));
        int r = real_closedir(d);
        scan_dir = NULL;
        st->scan_ns += now() - scan_from;
        st->scans++;
        return r;
    }
    forget(dirfd(d));
    return real_closedir(d);
}

#define TIMED(type, name, params, args)                                                            \
    EXPORT type name params {                                                                      \
        REAL(type, name, params);                                                                  \
        int64_t t = st ? now() : 0;                                                                \
        type r = real_##name args;                                                                 \
        if (st) {                                                                                  \
            st->locale_ns += now() - t;                                                            \
            st->locale_calls++;                                                                    \
        }                                                                                          \
        return r;                                                                                  \
    }
TIMED(char *, setlocale, (int category, const char *locale), (category, locale))
TIMED(locale_t, newlocale, (int mask, const char *locale, locale_t base), (mask, locale, base))
TIMED(char *, nl_langinfo, (nl_item item), (item))
TIMED(iconv_t, iconv_open, (const char *to, const char *from), (to, from))
TIMED(size_t, iconv, (iconv_t cd, char **in, size_t *in_left, char **out, size_t *out_left),
      (cd, in, in_left, out, out_left))
TIMED(int, iconv_close, (iconv_t cd), (cd))
