/*
 * Converts between a port init byte and a termios in both directions through the same two tables,
 * so the pair cannot disagree on rate or data bits. The refusal text builds on this: line_refused
 * makes the wanted setting afresh with line_termios, compares it field by field with the one read
 * back, and has clause append a sentence for each difference. No function here touches a port or
 * keeps state between calls.
 */
#include "serial/line_termios.h"

#include <stdio.h>
#include <string.h>

#include "protocol/line_format.h"

// Indexed by bits 7-5 of the init byte, so the order is the encoding: 0xE3 >> 5 is 7, B9600.
static const speed_t speed_of_code[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
static const tcflag_t size_of_code[4] = {CS5, CS6, CS7, CS8};

void line_termios(uint8_t init, struct termios *t) {
    // Zero flags are what make the line raw: ICANON, ECHO, OPOST, IXON and CRTSCTS all stay off.
    memset(t, 0, sizeof *t);
    t->c_cflag = CLOCAL | CREAD | size_of_code[init & 3];
    if (init & 0x04)
        t->c_cflag |= CSTOPB;
    if (line_parity_letter(init) != 'N') {
        t->c_cflag |= PARENB;
        if (line_parity_letter(init) == 'O')
            t->c_cflag |= PARODD;
    }
    // With ICANON off, zero in both makes read() give what is queued, or 0 bytes, without waiting.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    // Must follow the assignment to c_cflag: Linux keeps the speed in bits of that field, which
    // the assignment would wipe.
    cfsetispeed(t, speed_of_code[init >> 5]);
    cfsetospeed(t, speed_of_code[init >> 5]);
}

int line_init_of(const struct termios *t) {
    speed_t s = cfgetospeed(t);
    int code = -1;
    for (int i = 0; i < 8; i++)
        if (speed_of_code[i] == s)
            code = i;
    if (code < 0)
        return -1;
    // For 9600 baud, CS8, one stop bit and no parity: 7 << 5 is 0xE0, and size index 3 makes it
    // 0xE3.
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

static unsigned baud_of(speed_t s) {
    static const struct {
        speed_t speed;
        unsigned baud;
    } rates[] = {{B0, 0},         {B50, 50},         {B75, 75},         {B110, 110},
                 {B134, 134},     {B150, 150},       {B200, 200},       {B300, 300},
                 {B600, 600},     {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
                 {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                 {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
    for (auto &r : rates)
        if (r.speed == s)
            return r.baud;
    // Zero also stands for a rate not in the table; line_refused then writes "another rate".
    return 0;
}

static const char *parity_of(tcflag_t c) {
    if (!(c & PARENB))
        return "none";
    if (c & CMSPAR)
        return (c & PARODD) ? "mark" : "space";
    return (c & PARODD) ? "odd" : "even";
}

// Appends at the terminator, so buf must already hold a string; text that does not fit is cut,
// still terminated.
static void clause(char *buf, size_t size, const char *asked, const char *kept) {
    size_t len = strlen(buf);
    if (len < size)
        snprintf(buf + len, size - len, "%sthe driver refused %s; the line stays at %s",
                 len ? "; " : "", asked, kept);
}

char *line_refused(uint8_t init, const struct termios *kept, char *buf, size_t size) {
    if (size == 0)
        return buf;
    buf[0] = 0;
    struct termios want;
    line_termios(init, &want);
    char asked[32], now[32];
    unsigned kept_baud = baud_of(cfgetospeed(kept));
    if (cfgetospeed(kept) != cfgetospeed(&want) || cfgetispeed(kept) != cfgetispeed(&want)) {
        snprintf(asked, sizeof asked, "%u baud", line_baud(init));
        if (kept_baud)
            snprintf(now, sizeof now, "%u", kept_baud);
        else
            snprintf(now, sizeof now, "another rate");
        clause(buf, size, asked, now);
    }
    static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    tcflag_t kept_size = kept->c_cflag & CSIZE;
    if (kept_size != (want.c_cflag & CSIZE)) {
        int bits = 0;
        for (int i = 0; i < 4; i++)
            if (sizes[i] == kept_size)
                bits = 5 + i;
        snprintf(asked, sizeof asked, "%d data bits", 5 + (init & 3));
        snprintf(now, sizeof now, "%d", bits);
        clause(buf, size, asked, now);
    }
    // CMSPAR is compared too, so a driver that kept mark or space parity shows as a difference.
    const tcflag_t parity = PARENB | PARODD | CMSPAR;
    if ((kept->c_cflag & parity) != (want.c_cflag & parity)) {
        const char *want_parity = parity_of(want.c_cflag);
        snprintf(asked, sizeof asked, "%s parity",
                 strcmp(want_parity, "none") ? want_parity : "no");
        clause(buf, size, asked, parity_of(kept->c_cflag));
    }
    if ((kept->c_cflag & CSTOPB) != (want.c_cflag & CSTOPB)) {
        snprintf(asked, sizeof asked, "%s", (init & 4) ? "2 stop bits" : "1 stop bit");
        clause(buf, size, asked, (kept->c_cflag & CSTOPB) ? "2" : "1");
    }
    return buf;
}
