// The display model: the byte stream from the PC, the frames, the printer switch, the answers.
#include "vdisplay/vdisplay.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "protocol/control_bytes.h"
#include "protocol/rates.h"

enum { LF = 0x0A, CR = 0x0D, BLANK = 0x20 };

// Layers 4-7 are fixed sample texts, so that a demo can be shown before anything was saved.
static const char sample_layer[VD_LAYERS - 3][VD_POSITIONS + 1] = {
    "   Welcome! 40 positions at your service",
    "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ .",
    "\xB0\xB1\xB2\xDB Shaded blocks and frames \xC9\xCD\xBB \xDB\xB2\xB1\xB0",
    "Open Mon-Fri 9:00-18:00 \x10 Sat 9:00-13:00",
};

// The recent-bytes log.

static vd_item *log_newest(vdisplay *d) {
    return &d->log[d->log_last];
}

static vd_item *log_new(vdisplay *d, uint8_t kind) {
    d->log_last = (d->log_last + 1) % VD_LOG_ITEMS;
    vd_item *it = log_newest(d);
    memset(it, 0, sizeof *it);
    it->kind = kind;
    return it;
}

static void item_add(vd_item *it, uint8_t b) {
    if (it->n < VD_ITEM_BYTES)
        it->bytes[it->n++] = b;
    it->count++;
}

// A run of text, printed or garbled bytes is one item that keeps its last bytes, so the view
// shows the newest of them.
static void log_run(vdisplay *d, uint8_t kind, uint8_t b) {
    vd_item *it = log_newest(d);
    if (it->kind != kind || (kind == VD_ITEM_FILL && it->count == VD_POSITIONS))
        it = log_new(d, kind);
    if (it->n == VD_ITEM_BYTES) {
        memmove(it->bytes, it->bytes + 1, VD_ITEM_BYTES - 1);
        it->n--;
    }
    item_add(it, b);
}

// What the display and the printer do with a byte.

static void reset_view(vdisplay *d) {
    memset(d->cell, BLANK, sizeof d->cell);
    d->cursor = 0;
    d->set = 0x30;
    d->demo_layer = d->demo_mode = 0;
}

static void write_text(vdisplay *d, uint8_t b) {
    d->cell[d->cursor] = b;
    d->cursor = (d->cursor + 1) % VD_POSITIONS;
    d->demo_layer = d->demo_mode = 0;
    // The fill's 40 blocks make an item of their own, as the PC sends them: one per position.
    log_run(d, b == FD_FILL ? VD_ITEM_FILL : VD_ITEM_TEXT, b);
}

static void print(vdisplay *d, uint8_t b) {
    log_run(d, VD_ITEM_PRINTED, b);
    if (b == CR || b == LF) {
        d->printer_line_done = true;
        return;
    }
    if (d->printer_line_done || d->printer_len == VD_PRINTER_COLS) {
        d->printer_len = 0;
        d->printer_line_done = false;
    }
    d->printer[d->printer_len++] = b;
}

static void queue_answer(vdisplay *d, uint8_t b) {
    // A PC that asks again and again without reading loses the answers beyond the queue.
    if (d->answer_len == VD_ANSWER_MAX)
        return;
    d->answer[(d->answer_head + d->answer_len) % VD_ANSWER_MAX] = b;
    d->answer_len++;
}

// splitmix64: small, and the same numbers from the same seed on every machine.
static uint64_t next_random(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static void answer_view_data(vdisplay *d) {
    if (d->fault == VD_FAULT_SILENT)
        return;
    const int n = d->fault == VD_FAULT_SHORT ? VD_POSITIONS / 2 : VD_POSITIONS;
    // A garbled answer has one byte wrong, at a position that moves on with every answer; the
    // wrong byte is never one that would end the answer or count as nothing received.
    int wrong = d->fault == VD_FAULT_GARBLE ? (int)(d->answers % VD_POSITIONS) : -1;
    if (d->fault == VD_FAULT_FLAKY) {
        uint64_t r = next_random(&d->random);
        if (d->flaky_every <= 1 || r % d->flaky_every == 0)
            wrong = (int)((r >> 32) % VD_POSITIONS);
    }
    for (int copy = 0; copy < (d->fault == VD_FAULT_TWICE ? 2 : 1); copy++) {
        for (int i = 0; i < n; i++)
            queue_answer(d, i != wrong ? d->cell[i] : d->cell[i] != '?' ? '?' : '!');
        queue_answer(d, ETB);
    }
    d->answers++;
}

static void carry_out(vdisplay *d) {
    const uint8_t p1 = d->dec.frame[3], p2 = d->dec.frame[4];
    switch (d->dec.frame[2]) {
    case 'L':
        reset_view(d);
        break;
    case 'B':
        if (d->fault == VD_FAULT_DEAF_RATE)
            break;
        // A rate choice changes the rate; the byte format stays.
        if (p1 >= '1' && p1 <= '0' + RATE_CHOICES) {
            const uint8_t f = (uint8_t)((d->format & 0x1F) | rate_bits_of_choice(p1 - '0'));
            if (f != d->format)
                d->not_understood = 0;
            d->format = f;
        }
        break;
    case 'I':
        d->set = p1;
        break;
    case 'S':
        memcpy(d->layer[p1 - 0x31], d->cell, VD_POSITIONS);
        break;
    case 'P':
        d->cursor = p1 - 0x31;
        break;
    case 'C': {
        int a = p1 - 0x31, b = p2 - 0x31;
        int lo = a < b ? a : b, hi = a < b ? b : a;
        memset(d->cell + lo, BLANK, (size_t)(hi - lo + 1));
        break;
    }
    case 'D':
        d->demo_layer = p1 - 0x30;
        d->demo_mode = p2 - 0x30;
        break;
    case 'T':
        answer_view_data(d);
        break;
    }
}

// What the display does with the byte of one event.
static void take_event(vdisplay *d, const fd_event &e) {
    vd_item *it = log_newest(d);
    switch (e.kind) {
    case FD_HELD:
        break;
    case FD_TEXT:
        write_text(d, e.byte);
        break;
    case FD_PRINTED:
        print(d, e.byte);
        break;
    case FD_GARBLED:
        log_run(d, VD_ITEM_MISMATCH, e.byte);
        break;
    case FD_SWITCH:
        it = log_new(d, VD_ITEM_SWITCH);
        item_add(it, ESC);
        item_add(it, e.byte);
        it->done = true;
        break;
    case FD_FRAME_START:
        it = log_new(d, VD_ITEM_FRAME);
        item_add(it, EOT);
        item_add(it, SOH);
        break;
    case FD_FRAME_BYTE:
        item_add(it, e.byte);
        break;
    case FD_FRAME:
        item_add(it, e.byte);
        carry_out(d);
        it->done = true;
        break;
    case FD_BROKEN:
        // The EOT that breaks a frame off begins the next one.
        if (e.reason != FD_NEW_FRAME)
            item_add(it, e.byte);
        it->kind = VD_ITEM_DROPPED;
        it->reason = e.reason;
        it->done = e.ends;
        break;
    case FD_DROPPED:
        item_add(it, e.byte);
        it->done = e.ends;
        break;
    case FD_CUT:
        it->done = true;
        break;
    }
}

static const char *const fault_names[] = {"none",      "silent", "garble",     "deaf-rate",
                                          "slow",      "short",  "flaky",      "twice",
                                          "late-once", "vanish", "wrong-glyph"};
const char vd_fault_list[] =
    "silent, garble, deaf-rate, slow, short, flaky=N, twice, late-once, vanish, wrong-glyph";

int vd_fault_of(const char *name) {
    // The flaky display needs its N.
    for (int i = 0; i < (int)(sizeof fault_names / sizeof fault_names[0]); i++)
        if (strcmp(name, fault_names[i]) == 0 && i != VD_FAULT_FLAKY)
            return i;
    return -1;
}

bool vd_flaky_of(const char *arg, unsigned *every) {
    static const char prefix[] = "flaky=";
    if (strncmp(arg, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *n = arg + sizeof prefix - 1;
    char *end;
    errno = 0;
    unsigned long v = strtoul(n, &end, 10);
    if (*n < '1' || *n > '9' || *end || errno || v > 1000000000ul)
        return false;
    *every = (unsigned)v;
    return true;
}

const char *vd_fault_name(int fault) {
    if (fault < 0 || fault >= (int)(sizeof fault_names / sizeof fault_names[0]))
        return "?";
    return fault_names[fault];
}

void vd_power_on(vdisplay *d) {
    memset(d, 0, sizeof *d);
    reset_view(d);
    d->format = VD_POWER_ON_FORMAT;
    d->pc_format = VD_POWER_ON_FORMAT;
    fd_start(&d->dec);
    memset(d->layer, BLANK, sizeof d->layer);
    for (int l = 3; l < VD_LAYERS; l++) {
        const char *s = sample_layer[l - 3];
        memcpy(d->layer[l], s, strnlen(s, VD_POSITIONS));
    }
}

void vd_pc_format(vdisplay *d, int pc_format) {
    if (pc_format != d->pc_format)
        d->not_understood = 0;
    d->pc_format = pc_format;
}

// A byte lost between the two ends.
static void not_understood(vdisplay *d, unsigned long n) {
    d->mismatched += n;
    d->not_understood += n;
}

void vd_from_pc(vdisplay *d, uint8_t byte, int pc_format) {
    fd_event ev[2];
    int n;
    vd_pc_format(d, pc_format);
    if (pc_format == d->format) {
        n = fd_push(&d->dec, byte, ev);
    } else {
        // Sent at another rate or in another format the byte arrives as something else or as
        // a framing error; the display cannot make sense of it.
        not_understood(d, 1);
        n = fd_garbled(&d->dec, byte, ev);
    }
    for (int i = 0; i < n; i++)
        take_event(d, ev[i]);
}

int vd_to_pc(vdisplay *d, int pc_format) {
    vd_pc_format(d, pc_format);
    if (d->answer_len == 0)
        return -1;
    if (pc_format != d->format) {
        // The PC cannot read any of it.
        not_understood(d, (unsigned long)d->answer_len);
        d->answer_head = d->answer_len = 0;
        return -1;
    }
    uint8_t b = d->answer[d->answer_head];
    d->answer_head = (d->answer_head + 1) % VD_ANSWER_MAX;
    d->answer_len--;
    return b;
}
