// The port init byte as a Linux line setting.
//
// Bits 7-5 rate (110, 150, 300, 600, 1200, 2400, 4800, 9600), bits 4-3 parity (none, odd, none,
// even), bit 2 one or two stop bits, bits 1-0 five to eight data bits.
#pragma once

#include <stdint.h>
#include <termios.h>

unsigned line_baud(uint8_t init); // 110 .. 9600
// Raw 8-bit line at the init byte's rate and format: CLOCAL|CREAD, no flow control of either
// kind, no echo, no translation, reads return at once.
void line_termios(uint8_t init, struct termios *t);
// The init byte that matches a line setting, or -1 when it has no init byte (another rate,
// mark/space parity, flow control is irrelevant here).
int line_init_of(const struct termios *t);
// "9600 8N1"; buf holds at least 12 bytes.
const char *line_format_name(uint8_t init, char *buf);
