// The port init byte (protocol/line_format.h) as a Linux line setting, and back.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <termios.h>

// Raw 8-bit line at the init byte's rate and format: CLOCAL|CREAD, no flow control of either
// kind, no echo, no translation, reads return at once.
void line_termios(uint8_t init, struct termios *t);
// The init byte that matches a line setting, or -1 when it has no init byte (another rate,
// mark/space parity, flow control is irrelevant here).
int line_init_of(const struct termios *t);
// What of the init byte's format the driver did not take, as the setting it kept (read back
// after setting the line) shows: "the driver refused 150 baud; the line stays at 300", one
// such clause for each of the rate, data bits, parity and stop bits, joined by "; ". Empty
// when the setting has all of it. Gives buf.
char *line_refused(uint8_t init, const struct termios *kept, char *buf, size_t size);
