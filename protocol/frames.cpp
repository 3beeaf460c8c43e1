// The decoder of the bytes to the display, and the words for what a frame says.
#include "protocol/frames.h"

#include "protocol/control_bytes.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"

#include <stdio.h>

// Where the stream stands between two bytes.
enum { IDLE, HELD_ESC, HELD_EOT, IN_FRAME, SKIP };

// ETB is never a parameter: it always closes the frame.
static const fd_command commands[] = {
    {'L', 1, {0x00, 0}, {0xFF, 0}},       {'B', 2, {0x00, 'N'}, {0xFF, 'N'}},
    {'I', 1, {0x30, 0}, {0x3A, 0}},       {'S', 1, {0x31, 0}, {0x33, 0}},
    {'P', 1, {0x31, 0}, {0x58, 0}},       {'C', 2, {0x31, 0x31}, {0x58, 0x58}},
    {'D', 2, {0x31, 0x31}, {0x37, 0x37}}, {'T', 1, {0x30, 0}, {0x3A, 0}},
};

// Null means the letter is not in the table, which frame_byte reports as an unknown letter.
const fd_command *fd_command_of(uint8_t letter) {
    for (const fd_command &c : commands)
        if (c.letter == letter)
            return &c;
    return nullptr;
}

// The bytes in frame stay as they are: len alone says how many of them count.
void fd_start(fd_decoder *d) {
    d->state = IDLE;
    d->printer = false;
    d->len = 0;
}

// Fills ev[0] and gives 1, the number of events, so that a caller with a second event can add to
// it.
static int one(fd_event ev[2], uint8_t kind, uint8_t b, uint8_t reason = 0, bool ends = false) {
    ev[0] = {kind, b, reason, ends};
    return 1;
}

// len is left alone here, since the next EOT SOH sets it to 2 again. The event's last field tells
// whether the frame ends with this byte or dropped bytes follow.
static int broken(fd_decoder *d, fd_event ev[2], uint8_t reason, uint8_t b) {
    // The broken frame's rest is dropped up to its ETB, unless this was that ETB.
    d->state = b == ETB ? IDLE : SKIP;
    return one(ev, FD_BROKEN, b, reason, b == ETB);
}

// Checks a frame byte by its place i: 2 is the letter, then come the parameters, then ETB. For 'C'
// 31 58 the letter is at 2, the parameters at 3 and 4, and the ETB at 5 completes a frame of 6
// bytes. A wrong byte leaves IN_FRAME at once, so with at most two parameters len never passes 6.
static int frame_byte(fd_decoder *d, uint8_t b, fd_event ev[2]) {
    const int i = d->len;
    d->frame[d->len++] = b;
    const fd_command *c = fd_command_of(d->frame[2]);
    if (!c)
        return broken(d, ev, FD_BAD_LETTER, b);
    if (i == 2)
        return one(ev, FD_FRAME_BYTE, b);
    const int param = i - 3;
    if (param < c->params) {
        // ETB needs its own test, because the range of 'L', 00 to FF, would let it through.
        if (b == ETB || b < c->lo[param] || b > c->hi[param])
            return broken(d, ev, FD_BAD_PARAM, b);
        return one(ev, FD_FRAME_BYTE, b);
    }
    if (b != ETB)
        return broken(d, ev, FD_NO_ETB, b);
    d->state = IDLE;
    return one(ev, FD_FRAME, b);
}

// A byte with nothing held: text, the printer's, or the first of a pair.
static int idle_byte(fd_decoder *d, uint8_t b, fd_event *ev) {
    // While the printer is on an EOT is not held, so no frame can start until ESC 'S'.
    if (b == ESC || (b == EOT && !d->printer)) {
        d->state = b == ESC ? HELD_ESC : HELD_EOT;
        return one(ev, FD_HELD, b);
    }
    return one(ev, d->printer ? FD_PRINTED : FD_TEXT, b);
}

// The held ESC or EOT without its partner: a character.
static int release(fd_decoder *d, fd_event *ev) {
    uint8_t held = d->state == HELD_ESC ? ESC : EOT;
    d->state = IDLE;
    return one(ev, d->printer ? FD_PRINTED : FD_TEXT, held);
}

// Gives one or two events in stream order; ev needs room for two.
int fd_push(fd_decoder *d, uint8_t b, fd_event ev[2]) {
    switch (d->state) {
    case HELD_ESC:
        // The printer takes everything up to ESC 'S'; the display takes both switches.
        if (b == 'S' || (b == 'G' && !d->printer)) {
            d->printer = b == 'G';
            d->state = IDLE;
            return one(ev, FD_SWITCH, b);
        }
        // release comes first: it sets IDLE, and idle_byte may then hold b in its turn. ESC ESC
        // 'G' thus gives the first ESC as a character and still switches on the second.
        release(d, ev);
        return 1 + idle_byte(d, b, ev + 1);
    case HELD_EOT:
        if (b == SOH) {
            d->frame[0] = EOT;
            d->frame[1] = SOH;
            d->len = 2;
            d->state = IN_FRAME;
            return one(ev, FD_FRAME_START, b);
        }
        release(d, ev);
        return 1 + idle_byte(d, b, ev + 1);
    case IN_FRAME:
        // Tested before frame_byte, so an EOT is never taken as a parameter, not even by 'L',
        // whose range includes 04.
        if (b == EOT) {
            d->state = HELD_EOT;
            ev[1] = {FD_HELD, b, 0, false};
            return one(ev, FD_BROKEN, b, FD_NEW_FRAME, true) + 1;
        }
        return frame_byte(d, b, ev);
    case SKIP:
        if (b == EOT) {
            d->state = HELD_EOT;
            ev[1] = {FD_HELD, b, 0, false};
            // The frame was already reported broken, so its early end is a cut and not a second
            // FD_BROKEN.
            return one(ev, FD_CUT, b) + 1;
        }
        if (b == ETB)
            d->state = IDLE;
        return one(ev, FD_DROPPED, b, 0, b == ETB);
    }
    return idle_byte(d, b, ev);
}

// The value of b is only passed on and never steers the state: one equal to ETB, EOT or ESC
// closes, starts and holds nothing.
int fd_garbled(fd_decoder *d, uint8_t b, fd_event ev[2]) {
    switch (d->state) {
    case IN_FRAME:
        d->state = SKIP;
        return one(ev, FD_BROKEN, b, FD_NOT_UNDERSTOOD, false);
    case SKIP:
        // Not understood, so not its ETB either.
        return one(ev, FD_DROPPED, b);
    case HELD_ESC:
    case HELD_EOT:
        release(d, ev);
        ev[1] = {FD_GARBLED, b, 0, false};
        return 2;
    }
    return one(ev, FD_GARBLED, b);
}

// What the frames say.

static const char *const set_names[11] = {"USA",       "France", "Germany",   "UK",
                                          "Denmark I", "Sweden", "Italy",     "Spain",
                                          "Japan",     "Norway", "Denmark II"};
static const char *const mode_names[7] = {"steady",  "blinking", "scroll left", "scroll right",
                                          "wipe in", "flashing", "typewriter"};
// Indexed by the reason's value, so the order here must follow those values.
static const char *const reason_names[] = {"unknown letter", "parameter out of range", "no ETB",
                                           "broken off by EOT", "not understood"};

const char *fd_set_name(uint8_t set) {
    return set >= 0x30 && set <= 0x3A ? set_names[set - 0x30] : "?";
}

// 3A follows '9' and would print as a colon, so the eleventh set is shown as 'A'.
char fd_set_digit(uint8_t set) {
    return set == 0x3A ? 'A' : (char)set;
}

const char *fd_mode_name(int mode) {
    return mode >= 1 && mode <= 7 ? mode_names[mode - 1] : "?";
}

const char *fd_reason_name(uint8_t reason) {
    return reason < sizeof reason_names / sizeof reason_names[0] ? reason_names[reason] : "?";
}

// Under 5 bytes everything stays zero, and letter 0 then reads as "?". The shortest frame is EOT
// SOH, letter, one parameter, ETB; there bytes[4] is the ETB, so p2 is taken only from 6 bytes on.
// Numbers count from 30 hex: 31 gives 1 and 58 gives 40.
fd_frame fd_frame_of(const uint8_t *bytes, int len) {
    fd_frame f = {};
    if (len < 5)
        return f;
    f.letter = bytes[2];
    f.p1 = bytes[3];
    f.p2 = len >= 6 ? bytes[4] : 0;
    f.a = f.p1 - 0x30;
    f.b = f.p2 - 0x30;
    // The command table lets any first parameter of 'B' through, so the digit is checked here;
    // otherwise baud stays 0, which the texts below take as no rate.
    if (f.letter == 'B' && f.p1 >= '1' && f.p1 <= '0' + RATE_CHOICES)
        f.baud = line_baud((uint8_t)rate_bits_of_choice(f.p1 - '0'));
    return f;
}

// Text longer than size is cut off. Giving buf back lets the call stand directly as an argument;
// 'C' 31 58 reads "C clear 1..40".
const char *fd_describe(const uint8_t *bytes, int len, char *buf, size_t size) {
    fd_frame f = fd_frame_of(bytes, len);
    switch (f.letter) {
    case 'L':
        snprintf(buf, size, "L start-up");
        break;
    case 'B':
        if (f.baud)
            snprintf(buf, size, "B rate %u", f.baud);
        else
            snprintf(buf, size, "B digit %02X selects no rate", f.p1);
        break;
    case 'I':
        snprintf(buf, size, "I set %c %s", fd_set_digit(f.p1), fd_set_name(f.p1));
        break;
    case 'S':
        snprintf(buf, size, "S save layer %d", f.a);
        break;
    case 'P':
        snprintf(buf, size, "P cursor %d", f.a);
        break;
    case 'C':
        snprintf(buf, size, "C clear %d..%d", f.a, f.b);
        break;
    case 'D':
        snprintf(buf, size, "D demo layer %d mode %d %s", f.a, f.b, fd_mode_name(f.b));
        break;
    case 'T':
        snprintf(buf, size, "T request, set %c", fd_set_digit(f.p1));
        break;
    default:
        snprintf(buf, size, "?");
    }
    return buf;
}

// The short form of the same decoding: 'C' 31 58 reads "C 1 40". 'S' and 'P' share the default
// case.
const char *fd_brief(const uint8_t *bytes, int len, char *buf, size_t size) {
    fd_frame f = fd_frame_of(bytes, len);
    switch (f.letter) {
    case 'B':
        if (f.baud)
            snprintf(buf, size, "B %u", f.baud);
        else
            snprintf(buf, size, "B %02X", f.p1);
        break;
    case 'I':
    case 'T':
        snprintf(buf, size, "%c %c", f.letter, fd_set_digit(f.p1));
        break;
    case 'L':
        snprintf(buf, size, "L");
        break;
    case 'C':
    case 'D':
        snprintf(buf, size, "%c %d %d", f.letter, f.a, f.b);
        break;
    // Printed with %c, a zero letter would end the string before its first character.
    case 0:
        snprintf(buf, size, "?");
        break;
    default:
        snprintf(buf, size, "%c %d", f.letter, f.a);
    }
    return buf;
}
