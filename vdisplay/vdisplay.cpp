// The display model: the byte stream from the PC, the frames, the printer switch, the answers.
#include "vdisplay/vdisplay.h"

#include <string.h>

enum { EOT = 0x04, SOH = 0x01, ETB = 0x17, ESC = 0x1B, LF = 0x0A, CR = 0x0D, BLANK = 0x20 };

// Layers 4-7 are fixed sample texts, so that a demo can be shown before anything was saved.
static const char sample_layer[VD_LAYERS - 3][VD_POSITIONS + 1] = {
    "   Welcome! 40 positions at your service",
    "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ .",
    "\xB0\xB1\xB2\xDB Shaded blocks and frames \xC9\xCD\xBB \xDB\xB2\xB1\xB0",
    "Open Mon-Fri 9:00-18:00 \x10 Sat 9:00-13:00",
};

// The command letters, how many parameters follow each, and the range of each parameter.
// ETB is never a parameter: it always closes the frame.
struct command {
    uint8_t letter;
    int params;
    uint8_t lo[2], hi[2];
};
static const command commands[] = {
    {'L', 1, {0x00, 0}, {0xFF, 0}},       {'B', 2, {0x00, 'N'}, {0xFF, 'N'}},
    {'I', 1, {0x30, 0}, {0x3A, 0}},       {'S', 1, {0x31, 0}, {0x33, 0}},
    {'P', 1, {0x31, 0}, {0x58, 0}},       {'C', 2, {0x31, 0x31}, {0x58, 0x58}},
    {'D', 2, {0x31, 0x31}, {0x37, 0x37}}, {'T', 1, {0x30, 0}, {0x3A, 0}},
};

static const command *command_of(uint8_t letter) {
    for (const command &c : commands)
        if (c.letter == letter)
            return &c;
    return nullptr;
}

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
    if (it->kind != kind)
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
    d->display_on = true;
}

static void write_text(vdisplay *d, uint8_t b) {
    d->cell[d->cursor] = b;
    d->cursor = (d->cursor + 1) % VD_POSITIONS;
    d->demo_layer = d->demo_mode = 0;
    log_run(d, VD_ITEM_TEXT, b);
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

static void carry_out(vdisplay *d) {
    const uint8_t p1 = d->frame[3], p2 = d->frame[4];
    switch (d->frame[2]) {
    case 'L':
        reset_view(d);
        break;
    case 'B':
        // Digits '1'..'7' are 9600 down to 150 baud; the byte format stays.
        if (p1 >= '1' && p1 <= '7')
            d->format = (uint8_t)((d->format & 0x1F) | ((8 - (p1 - '0')) << 5));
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
        for (uint8_t c : d->cell)
            queue_answer(d, c);
        queue_answer(d, ETB);
        break;
    }
}

// The frame broke off at byte b (already in the item): it is dropped, and so is the rest of it up
// to its ETB, unless b was that ETB.
static void drop_frame(vdisplay *d, uint8_t reason, uint8_t b) {
    vd_item *it = log_newest(d);
    it->kind = VD_ITEM_DROPPED;
    it->reason = reason;
    if (b == ETB) {
        it->done = true;
        d->parse = VD_IDLE;
    } else {
        d->parse = VD_SKIP;
    }
}

static void frame_byte(vdisplay *d, uint8_t b) {
    vd_item *it = log_newest(d);
    if (b == EOT) {
        it->kind = VD_ITEM_DROPPED;
        it->reason = VD_DROP_EOT;
        it->done = true;
        d->parse = VD_EOT;
        return;
    }
    item_add(it, b);
    const int i = d->frame_len;
    d->frame[d->frame_len++] = b;
    const command *c = command_of(d->frame[2]);
    if (!c) {
        drop_frame(d, VD_DROP_LETTER, b);
        return;
    }
    if (i == 2)
        return;
    const int param = i - 3;
    if (param < c->params) {
        if (b == ETB || b < c->lo[param] || b > c->hi[param])
            drop_frame(d, VD_DROP_PARAM, b);
        return;
    }
    if (b != ETB) {
        drop_frame(d, VD_DROP_ETB, b);
        return;
    }
    carry_out(d);
    it->done = true;
    d->parse = VD_IDLE;
}

// An ESC or EOT that its partner did not follow is an ordinary character.
static void flush_pending(vdisplay *d) {
    if (d->parse == VD_ESC) {
        if (d->display_on)
            write_text(d, ESC);
        else
            print(d, ESC);
    } else if (d->parse == VD_EOT) {
        write_text(d, EOT);
    }
    d->parse = VD_IDLE;
}

static void take(vdisplay *d, uint8_t b) {
    switch (d->parse) {
    case VD_ESC:
        // The printer takes everything up to ESC 'S'; the display takes both switches.
        if (b == 'S' || (b == 'G' && d->display_on)) {
            d->display_on = b == 'S';
            vd_item *it = log_new(d, VD_ITEM_SWITCH);
            item_add(it, ESC);
            item_add(it, b);
            it->done = true;
            d->parse = VD_IDLE;
            return;
        }
        flush_pending(d);
        break;
    case VD_EOT:
        if (b == SOH) {
            vd_item *it = log_new(d, VD_ITEM_FRAME);
            item_add(it, EOT);
            item_add(it, SOH);
            d->frame[0] = EOT;
            d->frame[1] = SOH;
            d->frame_len = 2;
            d->parse = VD_FRAME;
            return;
        }
        flush_pending(d);
        break;
    case VD_FRAME:
        frame_byte(d, b);
        return;
    case VD_SKIP:
        if (b == EOT) {
            log_newest(d)->done = true;
            d->parse = VD_EOT;
            return;
        }
        item_add(log_newest(d), b);
        if (b == ETB) {
            log_newest(d)->done = true;
            d->parse = VD_IDLE;
        }
        return;
    }
    // Idle.
    if (b == ESC)
        d->parse = VD_ESC;
    else if (!d->display_on)
        print(d, b);
    else if (b == EOT)
        d->parse = VD_EOT;
    else
        write_text(d, b);
}

void vd_power_on(vdisplay *d) {
    memset(d, 0, sizeof *d);
    reset_view(d);
    d->format = VD_POWER_ON_FORMAT;
    d->parse = VD_IDLE;
    memset(d->layer, BLANK, sizeof d->layer);
    for (int l = 3; l < VD_LAYERS; l++) {
        const char *s = sample_layer[l - 3];
        memcpy(d->layer[l], s, strnlen(s, VD_POSITIONS));
    }
}

void vd_from_pc(vdisplay *d, uint8_t byte, int pc_format) {
    if (pc_format == d->format) {
        take(d, byte);
        return;
    }
    // Sent at another rate or in another format the byte arrives as something else or as a
    // framing error; the display cannot make sense of it.
    d->mismatched++;
    if (d->parse == VD_FRAME) {
        vd_item *it = log_newest(d);
        it->kind = VD_ITEM_DROPPED;
        it->reason = VD_DROP_LINE;
        item_add(it, byte);
        d->parse = VD_SKIP;
    } else if (d->parse == VD_SKIP) {
        item_add(log_newest(d), byte);
    } else {
        flush_pending(d);
        log_run(d, VD_ITEM_MISMATCH, byte);
    }
}

int vd_to_pc(vdisplay *d, int pc_format) {
    if (d->answer_len == 0)
        return -1;
    if (pc_format != d->format) {
        // The PC cannot read any of it.
        d->mismatched += (unsigned long)d->answer_len;
        d->answer_head = d->answer_len = 0;
        return -1;
    }
    uint8_t b = d->answer[d->answer_head];
    d->answer_head = (d->answer_head + 1) % VD_ANSWER_MAX;
    d->answer_len--;
    return b;
}
