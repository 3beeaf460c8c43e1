// The serial ports opened, found, taken again, set up and closed, and why one fails.
//
// A port is opened on first use and again at every initialisation after it failed or vanished,
// so an adapter plugged back in is used again without a restart; a byte to send on a port that
// is not open tries it once more first. A tty that is some session's terminal is never taken.
// The port is ours alone while we hold it (flock and TIOCEXCL), and exclusive no longer once
// we let it go. A server's port is a connection: a dropped one is an unplugged adapter, taken
// again when the server is back.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "serial/line_termios.h"
#include "pc/linux_clock.h"
#include "serial/list.h"
#include "serial/net.h"
#include "pc/linux_ports.h"
#include "serial/serial.h"
#include "serial/port.h"
#include "pc/linux_trace.h"
#include "pc/linux_wait.h"
#include "pc/pc.h"
#include "serial/tty_owner.h"
#include "protocol/line_format.h"
#include "protocol/line_loss.h"
#include "trace/trace.h"
#include "vdisplay/vdisplay.h"

static const char *const var_names[2] = {"DSPDEMO_COM1", "DSPDEMO_COM2"};

struct serial_state serial = {{}, {}, {}, 1, false};

static struct port_record record_of(const struct port *p) {
    // A raw TCP port carries the bytes alone: its rate is whatever the server has.
    const char *elsewhere =
        p->kind == PORT_NET && net_rate_fixed(&p->net) ? "rate set on the server" : nullptr;
    return {p->kind,    p->name,  p->state, p->why,     p->remedy, p->init,
            p->stalled, &p->loss, &p->vd,   p->refused, p->notice, elsewhere};
}

// The status area reads the ports' records: they are brought up to date at every change.
void status_changed(void) {
    struct port_record com1 = record_of(&serial.ports[0]), com2 = record_of(&serial.ports[1]);
    ports_publish(serial.in_use, &com1, &com2);
}

// Sleeps up to ns, less when a signal comes; signals are handled.
void pause_ns(int64_t ns) {
    pc_wait(WAIT_QUIET, nullptr, 0, mono_ns() + ns);
}

// Bits on the line for one byte at the port's format: start, data, parity, stop.
static int64_t byte_time_ns(const struct port *p) {
    return line_char_ns(p->init);
}

// How long a send waits for the line to take a byte before it calls the line stalled: four
// byte times at the current rate and a margin of 100 ms (104 ms at 9600 baud, 367 ms at 150).
int64_t send_bound_ns(const struct port *p) {
    return 4 * byte_time_ns(p) + 100000000;
}

// How long to sleep before trying a full line again: a byte time, at most 2 ms.
int64_t retry_step_ns(const struct port *p) {
    return byte_time_ns(p) < 2000000 ? byte_time_ns(p) : 2000000;
}

void serial_choose(int com, const char *device, const char *from) {
    serial.chosen[com - 1] = device;
    serial.chosen_from[com - 1] = from;
}

void serial_connect_in_background(void) {
    serial.connect_in_background = true;
}

void serial_start(void) {
    for (int i = 0; i < 2; i++) {
        struct port *p = &serial.ports[i];
        const char *env = getenv(var_names[i]);
        const char *v = serial.chosen[i] ? serial.chosen[i] : env;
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
            if (serial.chosen[i])
                snprintf(p->why, sizeof p->why, "not connected (%s none)", serial.chosen_from[i]);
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

        // The reason a name cannot be reached is the port's and its status line's.
        char bad[sizeof p->bad_name];
        if (p->kind == PORT_NET && !net_parse(&p->net, v, bad, sizeof bad)) {
            p->state = ST_FAILED;
            snprintf(p->bad_name, sizeof p->bad_name, "%s", bad);
            snprintf(p->why, sizeof p->why, "bad name: %s", bad);
        }
        p->net.port = i;
        ll_start(&p->loss);
    }
    status_changed();
}

void close_port(struct port *p) {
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
bool wait_until_sent(struct port *p, int64_t total_ns) {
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
    for (auto &p : serial.ports) {
        // What a stalled line did not take is dropped, so that closing does not wait for it.
        if (p.fd >= 0 && !wait_until_sent(&p, EXIT_DRAIN_NS))
            tcflush(p.fd, TCOFLUSH);
        close_port(&p);
        net_abandon(&p.net);
    }
}

void port_fail(struct port *p, enum port_state st, const char *remedy, const char *fmt, ...) {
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
        tr_note((int)(p - serial.ports), mono_ns(), "%s%s%s", said ? "" : word, said ? "" : ": ",
                why);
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
    const struct port *other = &serial.ports[p == &serial.ports[0] ? 1 : 0];
    return other->fd >= 0 && other->dev == dev ? other : nullptr;
}

static const char *gone_remedy = "plug it back in";
const char *const net_gone_remedy = "taken again when the server is back";

bool gone_error_of(const struct port *p, int e) {
    return p->kind == PORT_NET ? net_gone_error(e) : gone_error(e);
}

// Why the device went, as errno e says it.
const char *gone_why(const struct port *p, int e) {
    return p->kind == PORT_NET ? net_gone_why(e) : strerror(e);
}

const char *gone_remedy_of(const struct port *p) {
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
        port_fail(p, ST_BUSY, nullptr, "in use by PID %d (%s)", (int)holder.pid, holder.name);
    else
        port_fail(p, ST_BUSY, nullptr, "in use by another program");
}

// Why the port's device could not be opened (errno e), as the port's state.
static void fail_open(struct port *p, int e) {
    struct stat st;
    char target[PATH_MAX];
    if (e == EACCES)
        port_fail(p, ST_FAILED, "sudo usermod -aG dialout $USER; re-login", "permission denied");
    else if (e == EBUSY && stat(p->name, &st) == 0)
        fail_held(p, &st);
    else if (e == EBUSY)
        port_fail(p, ST_BUSY, nullptr, "in use by another program");
    else if (e == ENOENT && link_target(p->name, target, sizeof target))
        port_fail(p, ST_FAILED, nullptr, "link to %s, which is gone", target);
    else if (e == ENOENT)
        port_fail(p, ST_FAILED, "plug it in", "not found");
    else
        port_fail(p, ST_FAILED, nullptr, "cannot open: %s", strerror(e));
}

// Whether the terminal device open on fd may be this port's; if not, fd is closed and the
// reason is the port's state.
static bool may_take(struct port *p, int fd, dev_t dev) {
    const struct port *holder = holder_of(p, dev);
    if (holder) {
        close(fd);
        port_fail(p, ST_BUSY, nullptr, "same device as COM%d", (int)(holder - serial.ports) + 1);
        return false;
    }
    // The kernel's console, where its messages (and often a login) go, is not ours to take; it is
    // told first, so that not even the session test below makes it a terminal for a moment.
    if (tty_is_console(dev)) {
        close(fd);
        port_fail(p, ST_BUSY, nullptr, "kernel console");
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
            port_fail(p, ST_BUSY, nullptr, "link to %s, now terminal of PID %d (%s)", target,
                      (int)owner.pid, owner.name);
        else
            port_fail(p, ST_BUSY, nullptr, "terminal of PID %d (%s)", (int)owner.pid, owner.name);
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
            port_fail(p, ST_BUSY, nullptr, "in use by another program");
        else
            port_fail(p, ST_FAILED, nullptr, "cannot lock: %s", strerror(e));
        return false;
    }
    return true;
}

// The device open on fd is the port's from now on.
static void take(struct port *p, int fd, dev_t dev) {
    p->exclusive = ioctl(fd, TIOCEXCL) == 0;
    tr_note((int)(p - serial.ports), mono_ns(), "opened %s", p->name);
    // The line monitor tells of this device from now on, not of one that went away before.
    tr_forget_last((int)(p - serial.ports));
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

// A server's port: the connection, waited for until wait_until, and named as the server's
// trouble when there is one. One still on its way leaves the port as it was, failed or gone, and
// says so where the port was not tried before.
static void try_connect(struct port *p, int64_t wait_until) {
    if (p->bad_name[0]) {
        port_fail(p, ST_FAILED, nullptr, "bad name: %s", p->bad_name);
        return;
    }
    enum net_trouble trouble;
    char why[sizeof p->why];
    int fd = net_connect(&p->net, wait_until, &trouble, why, sizeof why);
    if (fd >= 0) {
        take(p, fd, 0);
    } else if (trouble != NET_ON_ITS_WAY) {
        port_fail(p, trouble == NET_BUSY ? ST_BUSY : ST_FAILED, nullptr, "%s", why);
    } else if (p->state == ST_UNUSED) {
        tr_note((int)(p - serial.ports), mono_ns(), "%s", why);
        memcpy(p->why, why, sizeof why);
        p->state = ST_FAILED;
        status_changed();
    }
}

// How long a set-up waits for a connection to a server that does not answer at once, in a
// session: a server on the lab's network answers within it, telnet options and all.
enum : int64_t { CONNECT_LOOK_NS = 200 * 1000000 };

// Opens the port; a connection to a server is waited for until wait_until (in a session).
static void try_open(struct port *p, int64_t wait_until) {
    p->tried_ns = mono_ns();
    if (p->kind == PORT_NET) {
        try_connect(p, serial.connect_in_background ? wait_until : INT64_MAX);
        return;
    }
    if (p->name_too_long) {
        port_fail(p, ST_FAILED, nullptr, "name too long");
        return;
    }
    // An adapter named by its identity is looked for at each try until it is found; then its
    // link is the port's name.
    if (list_is_identity(p->name)) {
        char why[sizeof p->why];
        if (!list_identity_path(p->name, p->found, sizeof p->found, why, sizeof why)) {
            port_fail(p, ST_FAILED, "plug it in, or name another", "%s", why);
            return;
        }
        p->name = p->found;
    }
    // Both ports may name one device, under two names: the second one must not look busy.
    struct stat st;
    const struct port *holder = nullptr;
    if (stat(p->name, &st) == 0 && S_ISCHR(st.st_mode))
        holder = holder_of(p, st.st_rdev);
    if (holder) {
        port_fail(p, ST_BUSY, nullptr, "same device as COM%d", (int)(holder - serial.ports) + 1);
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
        port_fail(p, ST_FAILED, nullptr, "not a serial device");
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
        port_fail(p, ST_GONE, net_gone_remedy, "%s", why);
        return false;
    }
    p->init = init;
    dropped += more;
    char fmt[16], refused[sizeof p->refused + 8] = "";
    if (p->refused[0])
        snprintf(refused, sizeof refused, ", but %s", p->refused);
    else if (net_rate_fixed(&p->net))
        snprintf(refused, sizeof refused, ", the PC's count only: %s's rate is set on the server",
                 net_rate_fixed(&p->net));
    if (dropped > 0)
        tr_note((int)(p - serial.ports), mono_ns(),
                "set up %s, %d bytes received and not read dropped%s", line_format_name(init, fmt),
                dropped, refused);
    else
        tr_note((int)(p - serial.ports), mono_ns(), "set up %s%s", line_format_name(init, fmt),
                refused);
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
            port_fail(p, ST_GONE, gone_remedy, "gone (%s)", strerror(errno));
        else
            port_fail(p, ST_FAILED, nullptr, "cannot set %u baud: %s", line_baud(init),
                      strerror(errno));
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
    tr_note((int)(p - serial.ports), mono_ns(), "set up %s%s%s", line_format_name(init, fmt),
            dropped, refused);
    p->in_len = 0;
    p->before_send = 0;
    p->stalled = false;
    status_changed();
    return true;
}

uint16_t com_init(int port, uint8_t init) {
    if (port < 0 || port > 1)
        return COM_TIMEOUT;
    struct port *p = &serial.ports[port];
    trace_port_set_up();
    if (port != serial.in_use) {
        serial.in_use = port;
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
        try_open(p, mono_ns() + CONNECT_LOOK_NS);
    }
    return p->fd >= 0 && set_up(p, init) ? 0 : COM_TIMEOUT;
}

// A send on a port that is not open tries to open it first, but not more often than this: a
// dead port costs one try per frame, not one per byte. A server may keep a connection waiting
// up to the connect time-out: where that wait holds the run, it is tried less often. A
// connection on its way is looked at by every send, at no cost.
enum : int64_t { REOPEN_NS = 300 * 1000000, RECONNECT_NS = 3000 * (int64_t)1000000 };

// Before a send: a port that failed or vanished is opened again and set up as it was, unless an
// attempt failed a moment ago.
void reopen_to_send(struct port *p) {
    int64_t now = mono_ns();
    // In the middle of a frame the device is left until the next one: the rest of a frame alone
    // would reach the display as text.
    bool waits = p->kind == PORT_NET && !serial.connect_in_background;
    bool on_its_way = p->kind == PORT_NET && net_on_its_way(&p->net);
    int64_t every = waits ? RECONNECT_NS : REOPEN_NS;
    if (p->state == ST_UNUSED || (!on_its_way && now - p->tried_ns < every) || ll_in_unit(&p->loss))
        return;
    enum port_state was = p->state;
    const char *remedy = p->remedy;
    char why[sizeof p->why];
    memcpy(why, p->why, sizeof why);
    try_open(p, now);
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

void serial_idle(void) {
    if (!serial.connect_in_background)
        return;
    for (struct port &p : serial.ports)
        if (p.kind == PORT_NET && p.fd < 0)
            reopen_to_send(&p);
}
