// The serial ports' driver: COM1 and COM2 of pc/pc.h (com_init, com_send, com_receive,
// com_status) as tty devices, as nothing, or as the built-in virtual display. It keeps each
// port's state in the ports' records (pc/linux_ports.h) and renders nothing.
#pragma once

#include <stddef.h>

#include "pc/start.h"

// Before serial_start: the device behind COM1 or COM2, over DSPDEMO_COM1 or DSPDEMO_COM2.
void serial_choose(int com, const char *device, const char *from);
void serial_start(void); // name the ports: as chosen, else DSPDEMO_COM1 and DSPDEMO_COM2
// A server's port that does not answer at once is connected while the session goes on: a menu
// draw waits a moment for it, a byte to send not at all, and later ones look at it again. Without
// this each connection is waited for up to its time-out, as a check needs.
void serial_connect_in_background(void);
// Between keys, in a session that connects so: a server's connection on its way is carried on,
// and a server's port that failed or went is tried again as a send would, so that it is taken
// while nothing is typed and the first byte after the server is back goes out.
void serial_idle(void);
// "/dev/ttyUSB0", "virtual display", "none": what is behind a port, for the trace's header.
const char *serial_device(int port);
// Why port (0 for COM1) cannot be used, for a message; null while nothing is known against it.
const char *serial_trouble(int port);
void serial_stop(void); // release the ports without waiting long for output to drain
// What was meant for the port's line in the whole run and never went out, though bytes went
// out again after it, "not sent on COM2 (/dev/ttyUSB0): frame L, 5 typed characters"; false
// when nothing was lost.
bool serial_not_sent(int port, char *buf, size_t size);

// The driver as the machine's start takes it: pc_start(&serial_line).
extern const struct pc_line serial_line;
