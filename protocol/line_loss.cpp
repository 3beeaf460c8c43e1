#include "protocol/line_loss.h"

#include <stdio.h>
#include <string.h>

#include "protocol/control_bytes.h"

enum ll_unit { LL_NONE, LL_HELD_EOT, LL_HELD_ESC, LL_FRAME, LL_FILL };

void ll_start(struct line_loss *l) {
    memset(l, 0, sizeof *l);
    fd_start(&l->dec);
}

static void tally_add(struct ll_tally *t, int as, uint8_t letter) {
    switch (as) {
    case LL_HELD_EOT:
    case LL_FRAME:
        if (t->frames < LL_LETTERS)
            t->letters[t->frames] = letter;
        t->frames++;
        break;
    case LL_HELD_ESC:
        t->switches++;
        break;
    case LL_FILL:
        t->fills++;
        break;
    default:
        t->typed++;
        break;
    }
}

// The current unit is over: what it lost is added up. `typed` is the byte of a typed character.
static void unit_end(struct line_loss *l, int as, uint8_t typed = 0) {
    if (l->unit_lost) {
        tally_add(&l->since, as, l->letter);
        tally_add(&l->run, as, l->letter);
        char *j = l->just_lost;
        if (as == LL_HELD_EOT || as == LL_FRAME)
            snprintf(j, sizeof l->just_lost, "frame %c", l->letter ? (char)l->letter : '?');
        else if (as == LL_HELD_ESC)
            snprintf(j, sizeof l->just_lost, "printer switch");
        else if (as == LL_FILL)
            snprintf(j, sizeof l->just_lost, "fill");
        else
            snprintf(j, sizeof l->just_lost, "typed character %02X", typed);
    }
    l->unit = LL_NONE;
    l->letter = 0;
    l->unit_lost = false;
    l->fill_len = 0;
}

static void unit_begin(struct line_loss *l, int unit, bool sent) {
    if (l->unit != LL_NONE)
        unit_end(l, l->unit);
    l->unit = (uint8_t)unit;
    l->unit_lost = !sent;
}

// A text byte: typed, or one of the fill's run.
static void text_byte(struct line_loss *l, uint8_t b, bool sent) {
    if (b == FD_FILL && l->unit == LL_FILL && l->fill_len < FD_POSITIONS) {
        l->unit_lost |= !sent;
        l->fill_len++;
        return;
    }
    if (b == FD_FILL) {
        unit_begin(l, LL_FILL, sent);
        l->fill_len = 1;
        return;
    }
    unit_begin(l, LL_NONE, sent);
    unit_end(l, LL_NONE, b);
}

void ll_byte(struct line_loss *l, uint8_t b, bool sent) {
    l->just_lost[0] = 0;
    fd_event ev[2];
    int n = fd_push(&l->dec, b, ev);
    // A frame sent while the printer has the line is still the frame the operator asked for.
    l->dec.printer = false;
    bool whole = sent; // the byte went out and its unit has lost nothing
    for (int i = 0; i < n; i++) {
        const fd_event &e = ev[i];
        bool released = n == 2 && i == 0; // about the byte held before this one
        switch (e.kind) {
        case FD_HELD:
            unit_begin(l, b == ESC ? LL_HELD_ESC : LL_HELD_EOT, sent);
            whole = sent;
            break;
        case FD_TEXT:
        case FD_PRINTED:
            if (released) {
                unit_end(l, LL_NONE); // the held ESC or EOT was a typed character
            } else {
                text_byte(l, b, sent);
                whole = sent && !(l->unit == LL_FILL && l->unit_lost);
            }
            break;
        case FD_FRAME_START:
        case FD_FRAME_BYTE:
            l->unit = LL_FRAME;
            l->unit_lost |= !sent;
            whole = !l->unit_lost;
            if (l->dec.len == 3)
                l->letter = b;
            break;
        case FD_FRAME:
        case FD_SWITCH:
            l->unit_lost |= !sent;
            whole = !l->unit_lost;
            unit_end(l, l->unit == LL_HELD_ESC ? LL_HELD_ESC : LL_FRAME);
            break;
        case FD_BROKEN:
            if (e.reason == FD_NEW_FRAME) {
                unit_end(l, LL_FRAME); // the EOT starts the next one
                break;
            }
            l->unit_lost |= !sent;
            whole = !l->unit_lost;
            if (l->dec.len == 3)
                l->letter = b;
            if (e.ends)
                unit_end(l, LL_FRAME);
            break;
        case FD_DROPPED:
            l->unit_lost |= !sent;
            whole = !l->unit_lost;
            if (e.ends)
                unit_end(l, LL_FRAME);
            break;
        case FD_CUT:
            unit_end(l, LL_FRAME);
            break;
        }
    }
    // A byte out whole ends the report; one of a unit already broken does not.
    if (whole)
        memset(&l->since, 0, sizeof l->since);
    // A whole fill is over: what it lost is said now, not when the next byte comes.
    if (l->unit == LL_FILL && l->fill_len == FD_POSITIONS && l->unit_lost)
        unit_end(l, LL_FILL);
}

static bool tally_any(const struct ll_tally *t) {
    return t->frames || t->switches || t->fills || t->typed;
}

bool ll_any(const struct line_loss *l) {
    return l->unit_lost || tally_any(&l->since);
}

bool ll_any_run(const struct line_loss *l) {
    return l->unit_lost || tally_any(&l->run);
}

const char *ll_just_lost(const struct line_loss *l) {
    return l->just_lost;
}

bool ll_in_unit(const struct line_loss *l) {
    return l->unit == LL_HELD_EOT || l->unit == LL_HELD_ESC || l->unit == LL_FRAME;
}

// Appends ", " and a part to buf.
static void part(char *buf, size_t size, const char *text) {
    size_t len = strlen(buf);
    snprintf(buf + len, size - len, "%s%s", len ? ", " : "", text);
}

// What a tally holds, and the unit under way, which counts as what it is so far: a held EOT as
// a frame, a held ESC as the printer switch.
static const char *text_of(const struct line_loss *l, bool run, char *buf, size_t size) {
    if (size == 0)
        return buf;
    buf[0] = 0;
    struct line_loss copy = *l;
    if (copy.unit != LL_NONE)
        unit_end(&copy, copy.unit);
    const struct ll_tally &all = run ? copy.run : copy.since;
    char p[64];
    if (all.frames) {
        size_t k = (size_t)snprintf(p, sizeof p, all.frames == 1 ? "frame" : "frames");
        for (int i = 0; i < all.frames && i < LL_LETTERS; i++)
            // A frame lost before its letter went by has none to name.
            k += (size_t)snprintf(p + k, sizeof p - k, " %c",
                                  all.letters[i] ? (char)all.letters[i] : '?');
        if (all.frames > LL_LETTERS)
            snprintf(p + k, sizeof p - k, " +%d", all.frames - LL_LETTERS);
        part(buf, size, p);
    }
    if (all.switches)
        part(buf, size, "printer switch");
    if (all.fills)
        part(buf, size, "fill");
    if (all.typed) {
        snprintf(p, sizeof p, "%d typed character%s", all.typed, all.typed == 1 ? "" : "s");
        part(buf, size, p);
    }
    return buf;
}

const char *ll_text(const struct line_loss *l, char *buf, size_t size) {
    return text_of(l, false, buf, size);
}

const char *ll_text_run(const struct line_loss *l, char *buf, size_t size) {
    return text_of(l, true, buf, size);
}
