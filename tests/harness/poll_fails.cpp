// A poll that fails, for a program started with LD_PRELOAD: in the process that loaded it, every
// poll fails with ENOMEM, as the kernel's does when it cannot allocate the table it polls; the
// processes that one forks poll as usual.
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <unistd.h>

namespace {

pid_t loader;

__attribute__((constructor)) void note_loader() {
    loader = getpid();
}

} // namespace

extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout) {
    using real_fn = int (*)(struct pollfd *, nfds_t, int);
    static real_fn real = (real_fn)dlsym(RTLD_NEXT, "poll");
    if (getpid() == loader) {
        errno = ENOMEM;
        return -1;
    }
    return real(fds, n, timeout);
}

// The fortified poll of a build with _FORTIFY_SOURCE, where the table's size is known.
extern "C" int __poll_chk(struct pollfd *fds, nfds_t n, int timeout, size_t) {
    return poll(fds, n, timeout);
}
