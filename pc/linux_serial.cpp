// The serial ports: COM1 and COM2 as tty devices, as ports on a serial server (pc/linux_net.h),
// as nothing, or as the built-in virtual display.
//
// A port is opened on first use and again at every initialisation after it failed or vanished,
// so an adapter plugged back in is used again without a restart; a byte to send on a port that
// is not open tries it once more first. A tty that is some session's terminal is never taken.
// The port is ours alone while we hold it (flock and TIOCEXCL), and exclusive no longer once
// we let it go. A server's port is a connection: a dropped one is an unplugged adapter, taken
// again when the server is back. No wait here is unbounded: a send gives up on a line that takes no
// bytes, a receive waits at most until the next tick.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "pc/linux_list.h"
#include "pc/linux_net.h"
#include "pc/linux_ports.h"
#include "pc/linux_serial.h"
#include "pc/linux_trace.h"
#include "pc/linux_wait.h"
#include "pc/pc.h"
#include "pc/tty_owner.h"
#include "protocol/line_format.h"
#include "pc/line_termios.h"
#include "protocol/line_loss.h"
#include "trace/trace.h"
#include "text/cp437.h"
#include "vdisplay/vdisplay.h"

struct port {
    enum port_kind kind;
    const char *name;   // as given, never cut: a cut name would be another device
    bool name_too_long; // longer than a path may be: never opened
    char bad_name[96];  // a server's port named so that it cannot be reached, "" otherwise
    int fd;
    dev_t dev;        // the terminal held, so that COM1 and COM2 on one device are told apart
    bool exclusive;   // TIOCEXCL is set by us, for us to clear
    int64_t tried_ns; // when the last attempt to open the port failed
    enum port_state state;
    char why[160];         // what went wrong, for the status line; for none, not connected
    const char *remedy;    // what to do about it, or null
    struct line_loss loss; // what was meant for the line and did not go out
    uint8_t init;          // line format last set
    char refused[160];     // what of it the driver did not take, "" when it took it all
    bool stalled;          // the last send found the line taking no bytes
    bool timed_out;        // reported once by com_status
    unsigned char in[256];
    unsigned in_head, in_len;
    unsigned before_send; // of the bytes not read, those that had come when the last byte went
    struct vdisplay vd;   // behind a virtual port
    struct net_link net;  // behind a server's port
    char notice[160];     // what the PC would not do on the port, until the next byte sent
};

static struct port ports[2];

// A port with a line of its own to open, lose and take again: a tty or a server's port.
static bool has_line(const struct port *p) {
    return p->kind == PORT_TTY || p->kind == PORT_NET;
}

static const char *const var_names[2] = {"DSPDEMO_COM1", "DSPDEMO_COM2"};
static const char *chosen[2];      // by option, over the environment
static const char *chosen_from[2]; // the option that named it: "--com2", "--check"

static int in_use = 1; // the port the console last set up: COM2 at start
// The last byte a tty port took and the last read that brought bytes: whether a byte may still be
// on its way out.
static int64_t sent_ns, received_ns;
enum { SETTLE_NS = 1000000 };

static struct port_record record_of(const struct port *p) {
    return {p->kind,    p->name,  p->state, p->why,     p->remedy, p->init,
            p->stalled, &p->loss, &p->vd,   p->refused, p->notice};
}

// The status area reads the ports' records: they are brought up to date at every change.
static void status_changed(void) {
    struct port_record com1 = record_of(&ports[0]), com2 = record_of(&ports[1]);
    ports_publish(in_use, &com1, &com2);
}

// Sleeps up to ns, less when a signal comes; signals are handled.
static void pause_ns(int64_t ns) {
    pc_wait(WAIT_QUIET, nullptr, 0, mono_ns() + ns);
}

// Bits on the line for one byte at the port's format: start, data, parity, stop.
static int64_t byte_time_ns(const struct port *p) {
    return line_char_ns(p->init);
}

// How long a send waits for the line to take a byte before it calls the line stalled: four
// byte times at the current rate and a margin of 100 ms (104 ms at 9600 baud, 367 ms at 150).
static int64_t send_bound_ns(const struct port *p) {
    return 4 * byte_time_ns(p) + 100000000;
}

// How long to sleep before trying a full line again: a byte time, at most 2 ms.
static int64_t retry_step_ns(const struct port *p) {
    return byte_time_ns(p) < 2000000 ? byte_time_ns(p) : 2000000;
}

void serial_choose(int com, const char *device, const char *from) {
    chosen[com - 1] = device;
    chosen_from[com - 1] = from;
}

void serial_start(void) {
    for (int i = 0; i < 2; i++) {
        struct port *p = &ports[i];
        const char *env = getenv(var_names[i]);
        const char *v = chosen[i] ? chosen[i] : env;
        p->fd = -1;
        p->init = 0xE3;
        p->tried_ns = INT64_MIN / 2;
        // With nothing configured, COM2 is the virtual display, so the program shows itself
        // at work on a machine without hardware.
        if (!v || !*v)
            v = i == 1 ? "virtual" : "none";
        if (strcmp(v, "none") == 0) {
            p->kind = PORT_NONE;
            // Named after where the none came from: the option, the variable, or neither.
            if (chosen[i])
                snprintf(p->why, sizeof p->why, "not connected (%s none)", chosen_from[i]);
            else if (env && *env)
                snprintf(p->why, sizeof p->why, "not connected (%s=none)", var_names[i]);
            else
                snprintf(p->why, sizeof p->why, "not connected (%s not set)", var_names[i]);
            continue;
        }
        if (strcmp(v, "virtual") == 0) {
            p->kind = PORT_VIRTUAL;
            p->state = ST_OPEN;
            vd_power_on(&p->vd);
            continue;
        }
        p->kind = net_is_name(v) ? PORT_NET : PORT_TTY;
        p->name = v;
        p->name_too_long = strlen(v) >= PATH_MAX;

        if (p->kind == PORT_NET && !net_parse(&p->net, v, p->bad_name, sizeof p->bad_name)) {
            p->state = ST_FAILED;
            snprintf(p->why, sizeof p->why, "bad name: %s", p->bad_name);
        }
        p->net.port = i;
        ll_start(&p->loss);
    }
    status_changed();
}

static void close_port(struct port *p) {
    if (p->fd >= 0) {
        // Exclusive use ends with us, or the next program finds the port busy for good.
        if (p->exclusive)
            ioctl(p->fd, TIOCNXCL);
        close(p->fd);
    }
    p->fd = -1;
    p->exclusive = false;
    p->in_len = 0;
    p->before_send = 0;
    p->stalled = false;
}

// Waits for the bytes already handed over to leave the port: as long as the queue keeps
// shrinking, but no longer than total_ns, and gives up after one send bound without progress.
// Gives whether they left.
static bool wait_until_sent(struct port *p, int64_t total_ns) {
    int64_t start = mono_ns(), progress = start;
    int queued = 0, last = -1;
    while (ioctl(p->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        int64_t now = mono_ns();
        if (last < 0 || queued < last)
            progress = now;
        last = queued;
        if (now - start >= total_ns || now - progress >= send_bound_ns(p))
            return false;
        pause_ns(retry_step_ns(p));
    }
    return true;
}

// How long the way out waits for output still queued: a healthy line at 9600 baud empties
// its buffer's usual contents in that time, a stalled one must not hold the exit.
enum { EXIT_DRAIN_NS = 300 * 1000000 };

void serial_stop(void) {
    for (auto &p : ports) {
        // What a stalled line did not take is dropped, so that closing does not wait for it.
        if (p.fd >= 0 && !wait_until_sent(&p, EXIT_DRAIN_NS))
            tcflush(p.fd, TCOFLUSH);
        close_port(&p);
    }
}

static void fail(struct port *p, enum port_state st, const char *remedy, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
static void fail(struct port *p, enum port_state st, const char *remedy, const char *fmt, ...) {
    p->remedy = remedy;
    char why[sizeof p->why];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    // Tried again and again: the trace says it when it changes, and says "gone" once when the
    // reason already does ("gone (hung up)").
    const char *word = st == ST_GONE ? "gone" : st == ST_BUSY ? "refused" : "failed";
    bool said = strncmp(why, word, strlen(word)) == 0;
    if (st != p->state || strcmp(why, p->why) != 0)
        tr_note((int)(p - ports), mono_ns(), "%s%s%s", said ? "" : word, said ? "" : ": ", why);
    memcpy(p->why, why, sizeof why);
    close_port(p);
    p->state = st;
    status_changed();
}

static bool gone_error(int e) {
    return e == EIO || e == ENXIO || e == ENODEV || e == EBADF;
}

// The other port, when it holds the device dev.
static const struct port *holder_of(const struct port *p, dev_t dev) {
    const struct port *other = &ports[p == &ports[0] ? 1 : 0];
    return other->fd >= 0 && other->dev == dev ? other : nullptr;
}

static const char *gone_remedy = "plug it back in";
static const char *net_gone_remedy = "taken again when the server is back";

static bool gone_error_of(const struct port *p, int e) {
    return p->kind == PORT_NET ? net_gone_error(e) : gone_error(e);
}

// Why the device went, as errno e says it.
static const char *gone_why(const struct port *p, int e) {
    return p->kind == PORT_NET ? net_gone_why(e) : strerror(e);
}

static const char *gone_remedy_of(const struct port *p) {
    return p->kind == PORT_NET ? net_gone_remedy : gone_remedy;
}

// Where the symbolic link `name` points, when it is one: a dspsim --link left by a run that was
// killed still points at its pseudo-terminal, which is gone or has gone to another terminal.
static bool link_target(const char *name, char *target, size_t size) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    ssize_t n = readlink(name, target, size - 1);
    if (n < 0)
        return false;
    target[n] = 0;
    return true;
}

// A port that another program holds, named as the terminal case is: by its PID and program.
static void fail_held(struct port *p, const struct stat *node) {
    struct tty_owner holder;
    if (tty_holder_of(node, &holder))
        fail(p, ST_BUSY, nullptr, "in use by PID %d (%s)", (int)holder.pid, holder.name);
    else
        fail(p, ST_BUSY, nullptr, "in use by another program");
}

// Why the port's device could not be opened (errno e), as the port's state.
static void fail_open(struct port *p, int e) {
    struct stat st;
    char target[PATH_MAX];
    if (e == EACCES)
        fail(p, ST_FAILED, "sudo usermod -aG dialout $USER; re-login", "permission denied");
    else if (e == EBUSY && stat(p->name, &st) == 0)
        fail_held(p, &st);
    else if (e == EBUSY)
        fail(p, ST_BUSY, nullptr, "in use by another program");
    else if (e == ENOENT && link_target(p->name, target, sizeof target))
        fail(p, ST_FAILED, nullptr, "link to %s, which is gone", target);
    else if (e == ENOENT)
        fail(p, ST_FAILED, "plug it in", "not found");
    else
        fail(p, ST_FAILED, nullptr, "cannot open: %s", strerror(e));
}

// Whether the terminal device open on fd may be this port's; if not, fd is closed and the
// reason is the port's state.
static bool may_take(struct port *p, int fd, dev_t dev) {
    const struct port *holder = holder_of(p, dev);
    if (holder) {
        close(fd);
        fail(p, ST_BUSY, nullptr, "same device as COM%d", (int)(holder - ports) + 1);
        return false;
    }
    // The kernel's console, where its messages (and often a login) go, is not ours to take; it is
    // told first, so that not even the session test below makes it a terminal for a moment.
    if (tty_is_console(dev)) {
        close(fd);
        fail(p, ST_BUSY, nullptr, "kernel console");
        return false;
    }
    // A session's terminal (a shell's window, a getty's line, our own terminal) is someone's
    // keyboard and screen: raw mode and our bytes would wreck it. The kernel says at once that
    // no session has it; only otherwise is /proc read for whose it is.
    struct tty_owner owner;
    char target[PATH_MAX];
    if (!tty_in_no_session(fd) && tty_owner_of(dev, &owner)) {
        close(fd);
        if (link_target(p->name, target, sizeof target) && strncmp(target, "/dev/pts/", 9) == 0)
            fail(p, ST_BUSY, nullptr, "link to %s, now terminal of PID %d (%s)", target,
                 (int)owner.pid, owner.name);
        else
            fail(p, ST_BUSY, nullptr, "terminal of PID %d (%s)", (int)owner.pid, owner.name);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int e = errno;
        struct stat st;
        bool known = fstat(fd, &st) == 0;
        close(fd);
        if (e == EWOULDBLOCK && known)
            fail_held(p, &st);
        else if (e == EWOULDBLOCK)
            fail(p, ST_BUSY, nullptr, "in use by another program");
        else
            fail(p, ST_FAILED, nullptr, "cannot lock: %s", strerror(e));
        return false;
    }
    return true;
}

// The device open on fd is the port's from now on.
static void take(struct port *p, int fd, dev_t dev) {
    p->exclusive = ioctl(fd, TIOCEXCL) == 0;
    tr_note((int)(p - ports), mono_ns(), "opened %s", p->name);
    // The line monitor tells of this device from now on, not of one that went away before.
    tr_forget_last((int)(p - ports));
    p->tried_ns = INT64_MIN / 2;
    p->fd = fd;
    p->dev = dev;
    p->state = ST_OPEN;
    p->why[0] = 0;
    p->remedy = nullptr;
    p->stalled = false;
    p->in_len = 0;
    status_changed();
}

// A server's port: the connection, named as the server's trouble when there is one.
static void try_connect(struct port *p) {
    if (p->bad_name[0]) {
        fail(p, ST_FAILED, nullptr, "bad name: %s", p->bad_name);
        return;
    }
    enum net_trouble trouble;
    char why[sizeof p->why];
    int fd = net_connect(&p->net, &trouble, why, sizeof why);
    if (fd >= 0)
        take(p, fd, 0);
    else
        fail(p, trouble == NET_BUSY ? ST_BUSY : ST_FAILED, nullptr, "%s", why);
}

static void try_open(struct port *p) {
    p->tried_ns = mono_ns();
    if (p->kind == PORT_NET) {
        try_connect(p);
        return;
    }
    if (p->name_too_long) {
        fail(p, ST_FAILED, nullptr, "name too long");
        return;
    }
    // An adapter named by its identity is looked for at each try until it is found; then its
    // link is the port's name.
    static char found[2][PATH_MAX];
    if (list_is_identity(p->name)) {
        char why[sizeof p->why];
        size_t i = (size_t)(p - ports);
        if (!list_identity_path(p->name, found[i], sizeof found[i], why, sizeof why)) {
            fail(p, ST_FAILED, "plug it in, or name another", "%s", why);
            return;
        }
        p->name = found[i];
    }
    // Both ports may name one device, under two names: the second one must not look busy.
    struct stat st;
    const struct port *holder = nullptr;
    if (stat(p->name, &st) == 0 && S_ISCHR(st.st_mode))
        holder = holder_of(p, st.st_rdev);
    if (holder) {
        fail(p, ST_BUSY, nullptr, "same device as COM%d", (int)(holder - ports) + 1);
        return;
    }
    // Opening neither writes nor changes a setting: nothing is touched before the checks below.
    int fd = open(p->name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail_open(p, errno);
        return;
    }
    if (!isatty(fd)) {
        close(fd);
        fail(p, ST_FAILED, nullptr, "not a serial device");
        return;
    }
    dev_t dev = tty_device_of(fd);
    if (may_take(p, fd, dev))
        take(p, fd, dev);
}

// How long the bytes queued on the port should take to leave it at its rate, and a send bound
// more.
static int64_t drain_bound_ns(struct port *p) {
    int queued = 0;
    if (ioctl(p->fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return queued * byte_time_ns(p) + send_bound_ns(p);
}

// tcsetattr succeeds when the driver took any one of the changes: what it kept is read back.
static void read_back_setting(struct port *p, uint8_t init) {
    struct termios kept;
    p->refused[0] = 0;
    if (tcgetattr(p->fd, &kept) == 0)
        line_refused(init, &kept, p->refused, sizeof p->refused);
}

// Sets the open port to the line format init. Gives whether it is still open.
static bool set_up_net(struct port *p, uint8_t init) {
    int dropped = (int)p->in_len;
    char why[sizeof p->why];
    int more = 0;
    if (net_set_up(&p->net, p->fd, p->init, init, p->refused, sizeof p->refused, &more, why,
                   sizeof why) != NET_UP) {
        fail(p, ST_GONE, net_gone_remedy, "%s", why);
        return false;
    }
    p->init = init;
    dropped += more;
    char fmt[16], refused[sizeof p->refused + 8] = "";
    if (p->refused[0])
        snprintf(refused, sizeof refused, ", but %s", p->refused);
    if (dropped > 0)
        tr_note((int)(p - ports), mono_ns(), "set up %s, %d bytes received and not read dropped%s",
                line_format_name(init, fmt), dropped, refused);
    else
        tr_note((int)(p - ports), mono_ns(), "set up %s%s", line_format_name(init, fmt), refused);
    p->in_len = 0;
    p->stalled = false;
    status_changed();
    return true;
}

static bool set_up(struct port *p, uint8_t init) {
    if (p->kind == PORT_NET)
        return set_up_net(p, init);
    // A change of rate must not garble a frame still going out at the old one: wait for the
    // queue, then one byte time more for the last byte in the transmitter.
    if (init != p->init) {
        wait_until_sent(p, drain_bound_ns(p));
        pause_ns(byte_time_ns(p));
    }
    p->init = init;
    struct termios t;
    line_termios(init, &t);
    int queued = 0;
    bool drained = ioctl(p->fd, TIOCOUTQ, &queued) == 0 && queued == 0;
    if (tcsetattr(p->fd, drained ? TCSADRAIN : TCSANOW, &t) < 0) {
        if (gone_error(errno))
            fail(p, ST_GONE, gone_remedy, "gone (%s)", strerror(errno));
        else
            fail(p, ST_FAILED, nullptr, "cannot set %u baud: %s", line_baud(init), strerror(errno));
        return false;
    }
    read_back_setting(p, init);
    // A new set-up starts the line afresh: nothing stale is left for the next reply.
    int unread = 0;
    ioctl(p->fd, FIONREAD, &unread);
    unread += (int)p->in_len;
    tcflush(p->fd, TCIFLUSH);
    char fmt[16], dropped[64] = "", refused[sizeof p->refused + 8] = "";
    if (unread > 0)
        snprintf(dropped, sizeof dropped, ", %d bytes received and not read dropped", unread);
    if (p->refused[0])
        snprintf(refused, sizeof refused, ", but %s", p->refused);
    tr_note((int)(p - ports), mono_ns(), "set up %s%s%s", line_format_name(init, fmt), dropped,
            refused);
    p->in_len = 0;
    p->before_send = 0;
    p->stalled = false;
    status_changed();
    return true;
}

uint16_t com_init(int port, uint8_t init) {
    if (port < 0 || port > 1)
        return COM_TIMEOUT;
    struct port *p = &ports[port];
    trace_port_set_up();
    if (port != in_use) {
        in_use = port;
        status_changed();
    }
    if (!has_line(p)) {
        char fmt[16];
        p->init = init;
        if (p->kind == PORT_VIRTUAL)
            vd_pc_format(&p->vd, init);
        tr_note(port, mono_ns(), "set up %s", line_format_name(init, fmt));
        status_changed();
        return 0;
    }
    if (p->fd < 0) {
        p->init = init;
        try_open(p);
    }
    return p->fd >= 0 && set_up(p, init) ? 0 : COM_TIMEOUT;
}

// A send on a port that is not open tries to open it first, but not more often than this: a
// dead port costs one try per frame, not one per byte. A server may keep a connection waiting
// up to the connect time-out: it is tried less often.
enum : int64_t { REOPEN_NS = 300 * 1000000, RECONNECT_NS = 3000 * (int64_t)1000000 };

// Before a send: a port that failed or vanished is opened again and set up as it was, unless an
// attempt failed a moment ago.
static void reopen_to_send(struct port *p) {
    int64_t now = mono_ns();
    // In the middle of a frame the device is left until the next one: the rest of a frame alone
    // would reach the display as text.
    int64_t every = p->kind == PORT_NET ? RECONNECT_NS : REOPEN_NS;
    if (p->state == ST_UNUSED || now - p->tried_ns < every || ll_in_unit(&p->loss))
        return;
    enum port_state was = p->state;
    const char *remedy = p->remedy;
    char why[sizeof p->why];
    memcpy(why, p->why, sizeof why);
    try_open(p);
    if (p->fd >= 0) {
        set_up(p, p->init);
    } else if (was == ST_GONE) {
        // Still unplugged: that it went says more than that its name is missing. The next menu
        // draw says what stands in the way now.
        p->state = was;
        p->remedy = remedy;
        memcpy(p->why, why, sizeof why);
    }
}

static uint16_t send_timed_out(struct port *p) {
    p->timed_out = true;
    return COM_TIMEOUT;
}

enum send_result { SENT, SEND_FAILED, SEND_GONE, SEND_STALLED };

// Hands one byte to the open port, waiting a send bound at most for room on the line.
static enum send_result write_byte(struct port *p, uint8_t byte) {
    int64_t deadline = mono_ns() + (p->stalled ? 0 : send_bound_ns(p));
    // What has come by now came before this byte (com_drop_before_send).
    int waiting = 0;
    if (p->kind != PORT_TTY || ioctl(p->fd, FIONREAD, &waiting) != 0 || waiting < 0)
        waiting = 0;
    p->before_send = p->in_len + (unsigned)waiting;
    for (;;) {
        ssize_t n = p->kind == PORT_NET ? net_write_byte(&p->net, p->fd, byte, p->init)
                                        : write(p->fd, &byte, 1);
        if (n == 1) {
            // The moment the line took it: the gaps of a frame as the line was given them.
            sent_ns = mono_ns();
            tr_byte((int)(p - ports), TR_SENT, byte, sent_ns);
            if (p->stalled) {
                p->stalled = false;
                tr_note((int)(p - ports), mono_ns(), "takes bytes again");
                status_changed();
            }
            return SENT;
        }
        int e = n < 0 ? errno : EAGAIN;
        if (e == EINTR) {
            pause_ns(0);
            continue;
        }
        if (e != EAGAIN) {
            if (gone_error_of(p, e)) {
                fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)", gone_why(p, e));
                return SEND_GONE;
            }
            fail(p, ST_FAILED, nullptr, "cannot send: %s", strerror(e));
            return SEND_FAILED;
        }
        // The line has no room. Try again once a byte could have left; poll() would only
        // report room once most of the output buffer has drained.
        int64_t left = deadline - mono_ns();
        if (left <= 0)
            break;
        pause_ns(left < retry_step_ns(p) ? left : retry_step_ns(p));
    }
    if (!p->stalled) {
        p->stalled = true;
        tr_note((int)(p - ports), mono_ns(), "stalled: the line took no byte in %.0f ms",
                (double)send_bound_ns(p) / 1e6);
        status_changed();
    }
    return SEND_STALLED;
}

uint16_t com_send(int port, uint8_t byte) {
    if (port < 0 || port > 1)
        return COM_TIMEOUT;
    struct port *p = &ports[port];
    if (p->kind == PORT_NONE) {
        tr_byte(port, TR_SENT, byte, mono_ns());
        return 0;
    }
    if (p->kind == PORT_VIRTUAL) {
        vd_from_pc(&p->vd, byte, p->init);
        tr_byte(port, TR_SENT, byte, mono_ns());
        status_changed();
        return 0;
    }
    if (p->notice[0]) {
        p->notice[0] = 0;
        status_changed();
    }
    if (p->fd < 0)
        reopen_to_send(p);
    enum send_result r = p->fd >= 0 ? write_byte(p, byte) : SEND_FAILED;
    if (r == SEND_GONE) {
        // Unplugged since the last byte: its name may already be the device plugged back in.
        reopen_to_send(p);
        if (p->fd >= 0)
            r = write_byte(p, byte);
    }
    bool lost_before = ll_any(&p->loss);
    ll_byte(&p->loss, byte, r == SENT);
    // What was lost is in the trace, one frame, fill or character at a time.
    if (*ll_just_lost(&p->loss))
        tr_note(port, mono_ns(), "not sent: %s", ll_just_lost(&p->loss));
    if (lost_before || ll_any(&p->loss))
        status_changed();
    return r == SENT ? 0 : send_timed_out(p);
}

uint16_t com_receive(int port) {
    if (port < 0 || port > 1)
        return 0;
    struct port *p = &ports[port];
    if (p->in_len > 0) {
        p->in_len--;
        p->before_send -= p->before_send > 0;
        return p->in[p->in_head++];
    }
    if (p->kind == PORT_VIRTUAL && p->vd.answer_len > 0) {
        int b = vd_to_pc(&p->vd, p->init);
        status_changed();
        if (b >= 0) {
            tr_byte(port, TR_RECEIVED, (uint8_t)b, mono_ns());
            return (uint16_t)b;
        }
    }
    // Nothing to hand over yet: the trace and the screen are brought up to date before the wait.
    enum wait_kind kind = WAIT_FOR_REPLY;
    int64_t until = mono_ns() + ns_to_next_tick();
    while (p->fd >= 0) {
        if (until - mono_ns() <= 0) {
            tr_nothing_came(port, mono_ns());
            return 0;
        }
        struct pollfd f[1] = {{p->fd, POLLIN, 0}};
        int r = pc_wait(kind, f, 1, until);
        kind = WAIT_QUIET;
        if (r <= 0 || !(f[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        ssize_t n = read(p->fd, p->in, sizeof p->in);
        if (n == 0 && p->kind == PORT_NET) {
            fail(p, ST_GONE, net_gone_remedy, "gone (%s)", net_gone_why(0));
            return 0;
        }
        // The server's telnet commands are its own, not the display's.
        if (n > 0 && p->kind == PORT_NET && (n = net_take_in(&p->net, p->fd, p->in, n)) == 0)
            continue;
        if (n > 0) {
            int64_t t = mono_ns();
            received_ns = t;
            for (ssize_t i = 0; i < n; i++)
                tr_byte(port, TR_RECEIVED, p->in[i], t);
            p->in_head = 1;
            p->in_len = (unsigned)n - 1;
            p->before_send -= p->before_send > 0;
            return p->in[0];
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (f[0].revents & (POLLHUP | POLLERR | POLLNVAL) || n < 0) {
            fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)",
                 n < 0 ? gone_why(p, errno) : "hung up");
            return 0;
        }
    }
    // Nothing behind the port: nothing comes, after the usual wait.
    pc_wait(kind, nullptr, 0, until);
    tr_nothing_came(port, mono_ns());
    return 0;
}

uint16_t com_status(int port) {
    if (port < 0 || port > 1)
        return COM_TIMEOUT;
    struct port *p = &ports[port];
    uint16_t s = p->timed_out ? COM_TIMEOUT : 0;
    p->timed_out = false;
    return s;
}

const char *com_refused(int port) {
    if (port < 0 || port > 1)
        return nullptr;
    const struct port *p = &ports[port];
    return has_line(p) && p->state == ST_OPEN && p->refused[0] ? p->refused : nullptr;
}

void com_reply_over(int port, int how) {
    if (port < 0 || port > 1)
        return;
    // A reply that ended because the device went is said to have ended so.
    uint8_t h = how == COM_REPLY_ETB           ? TR_REPLY_ETB
                : how == COM_REPLY_OVERFLOW    ? TR_REPLY_OVERFLOW
                : ports[port].state == ST_GONE ? TR_REPLY_GONE
                                               : TR_REPLY_TIMEOUT;
    tr_reply_over(port, h, mono_ns());
}

// Names in the trace the bytes dropped: n of them, the first `size` in kept.
static void note_dropped(int port, const uint8_t *kept, int n, int size, const char *when) {
    if (n == 0)
        return;
    char g[4 * 48 + 1] = "", h[3 * 48 + 16] = "";
    size_t gl = 0, hl = 0;
    for (int i = 0; i < n && i < size && i < 48; i++) {
        gl += (size_t)snprintf(g + gl, sizeof g - gl, "%s", cp437_utf8[kept[i]]);
        hl += (size_t)snprintf(h + hl, sizeof h - hl, i ? " %02X" : "%02X", kept[i]);
    }
    tr_note(port, mono_ns(), "%d byte%s came unasked %s, dropped  '%s'  %s%s", n, n == 1 ? "" : "s",
            when, g, h, n > 48 && size > 48 ? " …" : "");
}

// Reads and drops up to `most` bytes not read yet (all: -1), keeping the first `size` of them.
static int drop_unread(struct port *p, uint8_t *kept, int size, int most) {
    int n = 0;
    auto keep = [&](uint8_t b) {
        if (n < size)
            kept[n] = b;
        n++;
    };
    for (; p->in_len > 0 && n != most; p->in_len--)
        keep(p->in[p->in_head++]);
    while (p->fd >= 0 && n != most) {
        uint8_t buf[256];
        size_t want = most < 0 || most - n > (int)sizeof buf ? sizeof buf : (size_t)(most - n);
        ssize_t got = read(p->fd, buf, want);
        if (got == 0 && p->kind == PORT_NET) {
            fail(p, ST_GONE, net_gone_remedy, "gone (%s)", net_gone_why(0));
            break;
        }
        if (got > 0 && p->kind == PORT_NET)
            got = net_take_in(&p->net, p->fd, buf, got);
        if (got > 0) {
            for (ssize_t i = 0; i < got; i++)
                keep(buf[i]);
            continue;
        }
        if (got == 0 && p->kind == PORT_NET)
            continue; // telnet commands alone
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && gone_error_of(p, errno))
            fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)", gone_why(p, errno));
        break;
    }
    p->before_send = most < 0 || p->before_send <= (unsigned)n ? 0 : p->before_send - (unsigned)n;
    return n;
}

int com_drop_input(int port, uint8_t *kept, int size) {
    if (port < 0 || port > 1)
        return 0;
    struct port *p = &ports[port];
    int n = 0;
    if (p->kind == PORT_VIRTUAL) {
        for (int b; p->vd.answer_len > 0;)
            if ((b = vd_to_pc(&p->vd, p->init)) >= 0) {
                if (n < size)
                    kept[n] = (uint8_t)b;
                n++;
            }
        status_changed();
    } else {
        n = drop_unread(p, kept, size, -1);
    }
    note_dropped(port, kept, n, size, "before the request");
    return n;
}

int com_drop_before_send(int port, uint8_t *kept, int size) {
    if (port < 0 || port > 1)
        return 0;
    struct port *p = &ports[port];
    // The virtual display answers only once a request has gone out whole.
    int n =
        p->kind == PORT_TTY && p->before_send ? drop_unread(p, kept, size, (int)p->before_send) : 0;
    note_dropped(port, kept, n, size, "while the request went out");
    return n;
}

bool serial_not_sent(int port, char *buf, size_t size) {
    const struct port *p = &ports[port];
    // What was lost stays lost, though bytes went out again after it.
    if (!has_line(p) || !ll_any_run(&p->loss))
        return false;
    char lost[96];
    snprintf(buf, size, "not sent on COM%d (%s): %s", port + 1, p->name,
             ll_text_run(&p->loss, lost, sizeof lost));
    return true;
}

const char *com_gone(int port) {
    if (port < 0 || port > 1)
        return nullptr;
    const struct port *p = &ports[port];
    return has_line(p) && p->state == ST_GONE ? p->why : nullptr;
}

const char *serial_trouble(int port) {
    if (port < 0 || port > 1)
        return "no such port";
    const struct port *p = &ports[port];
    if (p->kind == PORT_NONE)
        return p->why;
    if (has_line(p) && p->state != ST_OPEN && p->state != ST_UNUSED)
        return p->why;
    return nullptr;
}

const char *com_rate_fixed(int port) {
    if (port < 0 || port > 1)
        return nullptr;
    struct port *p = &ports[port];
    if (p->kind != PORT_NET || !net_rate_fixed(&p->net))
        return nullptr;
    snprintf(p->notice, sizeof p->notice,
             "COM%d is %s: its rate is set on the server; name it rfc2217:// to change it",
             port + 1, net_rate_fixed(&p->net));
    tr_note(port, mono_ns(), "%s", p->notice);
    status_changed();
    return p->notice;
}

const char *serial_device(int port) {
    const struct port *p = &ports[port];
    return p->kind == PORT_NONE ? "none" : p->kind == PORT_VIRTUAL ? "virtual display" : p->name;
}

int64_t serial_settling_until(void) {
    return sent_ns > received_ns ? sent_ns + SETTLE_NS : 0;
}
