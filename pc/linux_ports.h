// What each serial port is and how it stands, as the serial driver last left it. The driver
// writes these records and renders nothing; the status area reads them and knows no driver.
#pragma once

#include <stdint.h>

struct line_loss;
struct vdisplay;

enum port_kind { PORT_NONE, PORT_TTY, PORT_VIRTUAL, PORT_NET };
enum port_state { ST_UNUSED, ST_OPEN, ST_FAILED, ST_BUSY, ST_GONE };

struct port_record {
    enum port_kind kind;
    const char *name; // the device as given, for a tty or a server's port
    enum port_state state;
    const char *why;              // what went wrong; for a port of none, that it is not connected
    const char *remedy;           // what to do about it, or null
    uint8_t init;                 // the line format last set
    bool stalled;                 // the last send found the line taking no bytes
    const struct line_loss *loss; // what was meant for the line and did not go out
    const struct vdisplay *vd;    // behind a virtual port
    // What of the line format the driver did not take ("the driver refused 150 baud; the line
    // stays at 300"), "" when it took it all.
    const char *refused;
    // What the PC would not do on the port ("COM2 is a raw TCP port: ..."), "" when nothing.
    const char *notice;
    // In place of the line format where the PC sets no rate on the line ("rate set on the
    // server"), null where it does.
    const char *rate_elsewhere;
};

struct port_records {
    struct port_record port[2];
    int in_use;       // the port the console last set up
    uint32_t version; // changes whenever a record does
};

void ports_publish(int in_use, const struct port_record *com1, const struct port_record *com2);
const struct port_records *ports_records(void);

// The driver tells when a tty port's line last took a byte and when a read last brought bytes,
// so that a wait for keys brings nothing out while a byte may still be on its way.
void ports_byte_taken(int64_t t_ns);
void ports_bytes_came(int64_t t_ns);
// Until when the byte a tty port took last may still be on its way: a millisecond after it,
// unless a reply has come since; 0 when nothing is on its way. On a pseudo-terminal line the
// kernel hands the byte on after the write has returned, and what the program writes to its
// terminal meanwhile makes that way longer.
int64_t ports_settling_until(void);

// The driver's work between keys, that waits for nothing (a server's connection carried on, a
// server that went looked for again): given by the start, done by the keyboard before a wait.
void ports_set_idle(void (*idle)(void));
void ports_idle(void);
