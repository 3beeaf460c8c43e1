// The serial ports' bytes: sent, received and dropped, and what the console and the status area
// ask of a port. No wait here is unbounded: a send gives up on a line that takes no bytes, a
// receive waits at most until the next tick.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "serial/net.h"
#include "pc/linux_ports.h"
#include "serial/serial.h"
#include "serial/port.h"
#include "pc/linux_trace.h"
#include "pc/linux_wait.h"
#include "pc/pc.h"
#include "protocol/line_loss.h"
#include "text/cp437.h"
#include "trace/trace.h"
#include "vdisplay/vdisplay.h"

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
            int64_t now = mono_ns();
            ports_byte_taken(now);
            tr_byte((int)(p - serial.ports), TR_SENT, byte, now);
            if (p->stalled) {
                p->stalled = false;
                tr_note((int)(p - serial.ports), mono_ns(), "takes bytes again");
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
                port_fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)", gone_why(p, e));
                return SEND_GONE;
            }
            port_fail(p, ST_FAILED, nullptr, "cannot send: %s", strerror(e));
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
        tr_note((int)(p - serial.ports), mono_ns(), "stalled: the line took no byte in %.0f ms",
                (double)send_bound_ns(p) / 1e6);
        status_changed();
    }
    return SEND_STALLED;
}

uint16_t com_send(int port, uint8_t byte) {
    if (port < 0 || port > 1)
        return COM_TIMEOUT;
    struct port *p = &serial.ports[port];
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
    struct port *p = &serial.ports[port];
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
            port_fail(p, ST_GONE, net_gone_remedy, "gone (%s)", net_gone_why(0));
            return 0;
        }
        // The server's telnet commands are its own, not the display's.
        if (n > 0 && p->kind == PORT_NET && (n = net_take_in(&p->net, p->fd, p->in, n)) == 0)
            continue;
        if (n > 0) {
            int64_t t = mono_ns();
            ports_bytes_came(t);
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
            port_fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)",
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
    struct port *p = &serial.ports[port];
    uint16_t s = p->timed_out ? COM_TIMEOUT : 0;
    p->timed_out = false;
    return s;
}

const char *com_refused(int port) {
    if (port < 0 || port > 1)
        return nullptr;
    const struct port *p = &serial.ports[port];
    return has_line(p) && p->state == ST_OPEN && p->refused[0] ? p->refused : nullptr;
}

void com_reply_over(int port, int how) {
    if (port < 0 || port > 1)
        return;
    // A reply that ended because the device went is said to have ended so.
    uint8_t h = how == COM_REPLY_ETB                  ? TR_REPLY_ETB
                : how == COM_REPLY_OVERFLOW           ? TR_REPLY_OVERFLOW
                : serial.ports[port].state == ST_GONE ? TR_REPLY_GONE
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
            port_fail(p, ST_GONE, net_gone_remedy, "gone (%s)", net_gone_why(0));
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
            port_fail(p, ST_GONE, gone_remedy_of(p), "gone (%s)", gone_why(p, errno));
        break;
    }
    p->before_send = most < 0 || p->before_send <= (unsigned)n ? 0 : p->before_send - (unsigned)n;
    return n;
}

int com_drop_input(int port, uint8_t *kept, int size) {
    if (port < 0 || port > 1)
        return 0;
    struct port *p = &serial.ports[port];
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
    struct port *p = &serial.ports[port];
    // The virtual display answers only once a request has gone out whole.
    int n =
        p->kind == PORT_TTY && p->before_send ? drop_unread(p, kept, size, (int)p->before_send) : 0;
    note_dropped(port, kept, n, size, "while the request went out");
    return n;
}

bool serial_not_sent(int port, char *buf, size_t size) {
    const struct port *p = &serial.ports[port];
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
    const struct port *p = &serial.ports[port];
    return has_line(p) && p->state == ST_GONE ? p->why : nullptr;
}

const char *serial_trouble(int port) {
    if (port < 0 || port > 1)
        return "no such port";
    const struct port *p = &serial.ports[port];
    if (p->kind == PORT_NONE)
        return p->why;
    if (has_line(p) && p->state != ST_OPEN && p->state != ST_UNUSED)
        return p->why;
    return nullptr;
}

const char *com_rate_fixed(int port) {
    if (port < 0 || port > 1)
        return nullptr;
    struct port *p = &serial.ports[port];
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
    const struct port *p = &serial.ports[port];
    return p->kind == PORT_NONE ? "none" : p->kind == PORT_VIRTUAL ? "virtual display" : p->name;
}

const struct pc_line serial_line = {serial_start, serial_device, serial_stop, serial_not_sent,
                                    serial_idle};
