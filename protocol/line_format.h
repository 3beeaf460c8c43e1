// The port init byte's line format.
//
// Bits 7-5 rate (110, 150, 300, 600, 1200, 2400, 4800, 9600), bits 4-3 parity (none, odd, none,
// even), bit 2 one or two stop bits, bits 1-0 five to eight data bits.
#pragma once

#include <stdint.h>

unsigned line_baud(uint8_t init); // 110 .. 9600
// The parity letter of the init byte: 'N', 'O' or 'E'.
char line_parity_letter(uint8_t init);
// The time one character of the format takes on the wire (start, data, parity, stop bits), ns.
int64_t line_char_ns(uint8_t init);
// "9600 8N1"; buf holds at least 12 bytes.
const char *line_format_name(uint8_t init, char *buf);
