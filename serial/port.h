// The serial ports' driver inside: each port's record, and the steps that the two halves of the
// driver share. serial/serial_open.cpp opens, finds, takes again, sets up and closes a port and
// says why one fails; serial/serial.cpp sends, receives and drops bytes and answers what the
// console and the status area ask of a port. Only these two include it.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

#include "serial/net.h"
#include "pc/linux_ports.h"
#include "protocol/line_loss.h"
#include "vdisplay/vdisplay.h"

struct port {
    enum port_kind kind;
    const char *name;     // as given, never cut: a cut name would be another device
    char found[PATH_MAX]; // the link of an adapter named by its identity, once found
    bool name_too_long;   // longer than a path may be: never opened
    char bad_name[96];    // a server's port named so that it cannot be reached, "" otherwise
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

// The driver's state, all of it.
struct serial_state {
    struct port ports[2];
    const char *chosen[2];      // by option, over the environment
    const char *chosen_from[2]; // the option that named it: "--com2", "--check"
    int in_use;                 // the port the console last set up: COM2 at start
    // A session's connections go on while keys are read (serial_connect_in_background); a
    // check's are waited for.
    bool connect_in_background;
};
extern struct serial_state serial;

// A port with a line of its own to open, lose and take again: a tty or a server's port.
static inline bool has_line(const struct port *p) {
    return p->kind == PORT_TTY || p->kind == PORT_NET;
}

// The status area reads the ports' records: they are brought up to date at every change.
void status_changed(void);
// Sleeps up to ns, less when a signal comes; signals are handled.
void pause_ns(int64_t ns);
// How long a send waits for the line to take a byte before it calls the line stalled.
int64_t send_bound_ns(const struct port *p);
// How long to sleep before trying a full line again.
int64_t retry_step_ns(const struct port *p);

// The port failed (st: failed, busy or gone): it is closed, why is its state, the trace says it.
void port_fail(struct port *p, enum port_state st, const char *remedy, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
extern const char *const net_gone_remedy;
// Whether errno e says the port's device or connection went, why, and what to do about it.
bool gone_error_of(const struct port *p, int e);
const char *gone_why(const struct port *p, int e);
const char *gone_remedy_of(const struct port *p);

// Before a send: a port that failed or vanished is opened again and set up as it was, unless an
// attempt failed a moment ago.
void reopen_to_send(struct port *p);
