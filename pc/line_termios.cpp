/*
 * Converts between a port init byte and termios settings: speed in bits 7-5, parity in bits 4-3,
 * stop bits in bit 2 and size in bits 1-0. For example, 0xE3 selects entry 7, B9600, and entry 3,
 * CS8.
 */
#include "pc/line_termios.h"

#include <string.h>

#include "protocol/line_format.h"

static const speed_t speed_of_code[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
static const tcflag_t size_of_code[4] = {CS5, CS6, CS7, CS8};

void line_termios(uint8_t init, struct termios *t) {
    memset(t, 0, sizeof *t);
    t->c_cflag = CLOCAL | CREAD | size_of_code[init & 3];
    if (init & 0x04)
        t->c_cflag |= CSTOPB;
    if (line_parity_letter(init) != 'N') {
        t->c_cflag |= PARENB;
        if (line_parity_letter(init) == 'O')
            t->c_cflag |= PARODD;
    }
    // With both at 0 a read returns at once with whatever has arrived, even nothing.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, speed_of_code[init >> 5]);
    cfsetospeed(t, speed_of_code[init >> 5]);
}

int line_init_of(const struct termios *t) {
    speed_t s = cfgetospeed(t);
    int code = -1;
    for (int i = 0; i < 8; i++)
        if (speed_of_code[i] == s)
            code = i;
    // A speed outside the table has no code, so the caller gets -1.
    if (code < 0)
        return -1;
    int init = code << 5;
    for (int i = 0; i < 4; i++)
        if ((t->c_cflag & CSIZE) == size_of_code[i])
            init |= i;
    if (t->c_cflag & CSTOPB)
        init |= 0x04;
    if (t->c_cflag & PARENB)
        init |= (t->c_cflag & PARODD) ? 0x08 : 0x18;
    return init;
}
