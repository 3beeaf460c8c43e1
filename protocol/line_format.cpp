#include "protocol/line_format.h"

#include <stdio.h>

static const unsigned baud_of_code[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

unsigned line_baud(uint8_t init) {
    return baud_of_code[init >> 5];
}

char line_parity_letter(uint8_t init) {
    switch ((init >> 3) & 3) {
    case 1:
        return 'O';
    case 3:
        return 'E';
    default:
        return 'N';
    }
}

const char *line_format_name(uint8_t init, char *buf) {
    // 0xE3 gives rate index 7, parity bits 0 and 5 + 3 data bits: "9600 8N1".
    snprintf(buf, 12, "%u %d%c%d", line_baud(init), 5 + (init & 3), line_parity_letter(init),
             init & 0x04 ? 2 : 1);
    return buf;
}

int64_t line_char_ns(uint8_t init) {
    int bits = 1 + 5 + (init & 3) + (((init >> 3) & 1) ? 1 : 0) + ((init & 4) ? 2 : 1);
    return (int64_t)bits * 1000000000 / line_baud(init);
}
