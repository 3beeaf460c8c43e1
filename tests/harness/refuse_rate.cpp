// A serial driver that does not take one rate, for a program started with LD_PRELOAD: asked for
// the rate REFUSED_BAUD names (150, 300, ...), tcsetattr keeps the line's rate as it was and
// takes the rest, and still succeeds, as some USB adapters' drivers do.
#include <dlfcn.h>
#include <stdlib.h>
#include <termios.h>

namespace {

speed_t refused_speed() {
    const char *v = getenv("REFUSED_BAUD");
    unsigned baud = v ? (unsigned)strtoul(v, nullptr, 10) : 0;
    static const struct {
        unsigned baud;
        speed_t speed;
    } rates[] = {{110, B110},   {150, B150},   {300, B300},   {600, B600},
                 {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}};
    for (auto &r : rates)
        if (r.baud == baud)
            return r.speed;
    return B0;
}

} // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios *t) {
    using real_fn = int (*)(int, int, const struct termios *);
    static real_fn real = (real_fn)dlsym(RTLD_NEXT, "tcsetattr");
    speed_t refused = refused_speed();
    struct termios kept;
    if (refused == B0 || cfgetospeed(t) != refused || tcgetattr(fd, &kept) != 0)
        return real(fd, action, t);
    struct termios taken = *t;
    cfsetospeed(&taken, cfgetospeed(&kept));
    cfsetispeed(&taken, cfgetispeed(&kept));
    return real(fd, action, &taken);
}
