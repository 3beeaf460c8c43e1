// The status view of the virtual display: text lines only, drawn by whoever shows them.
#include "vdisplay/vdisplay.h"

#include "text/cp437.h"
#include "protocol/line_format.h"
#include "text/utf8.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The twelve positions that the ISO 646 national variants give other characters, and what each
// international set shows there.
const uint8_t vd_national_byte[VD_NATIONAL] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D,
                                               0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
static const char *const national_glyph[11][VD_NATIONAL] = {
    {"#", "$", "@", "[", "\\", "]", "^", "`", "{", "|", "}", "~"}, // USA
    {"#", "$", "à", "°", "ç", "§", "^", "`", "é", "ù", "è", "¨"},  // France
    {"#", "$", "§", "Ä", "Ö", "Ü", "^", "`", "ä", "ö", "ü", "ß"},  // Germany
    {"£", "$", "@", "[", "\\", "]", "^", "`", "{", "|", "}", "~"}, // UK
    {"#", "$", "@", "Æ", "Ø", "Å", "^", "`", "æ", "ø", "å", "~"},  // Denmark I
    {"#", "¤", "É", "Ä", "Ö", "Å", "Ü", "é", "ä", "ö", "å", "ü"},  // Sweden
    {"#", "$", "@", "°", "\\", "é", "^", "ù", "à", "ò", "è", "ì"}, // Italy
    {"₧", "$", "@", "¡", "Ñ", "¿", "^", "`", "¨", "ñ", "}", "~"},  // Spain
    {"#", "$", "@", "[", "¥", "]", "^", "`", "{", "|", "}", "~"},  // Japan
    {"#", "¤", "É", "Æ", "Ø", "Å", "Ü", "é", "æ", "ø", "å", "ü"},  // Norway
    {"#", "$", "É", "Æ", "Ø", "Å", "Ü", "é", "æ", "ø", "å", "ü"},  // Denmark II
};
const char *vd_glyph(const vdisplay *d, int pos) {
    uint8_t b = d->demo_layer ? d->layer[d->demo_layer - 1][pos] : d->cell[pos];
    // The neighbouring code, which never shows the same glyph.
    if (d->fault == VD_FAULT_WRONG_GLYPH && pos == VD_WRONG_GLYPH_AT - 1)
        b ^= 0x01;
    if (d->set >= 0x30 && d->set <= 0x3A)
        for (int i = 0; i < VD_NATIONAL; i++)
            if (vd_national_byte[i] == b)
                return national_glyph[d->set - 0x30][i];
    return cp437_utf8[b];
}

void vd_glass(const vdisplay *d, char out[VD_GLASS_BYTES]) {
    size_t n = 0;
    for (int i = 0; i < VD_POSITIONS; i++) {
        const char *g = vd_glyph(d, i);
        size_t len = strlen(g);
        memcpy(out + n, g, len);
        n += len;
    }
    out[n] = 0;
}

// One line being built: UTF-8 bytes and the columns they take on screen. Text that would pass
// max_cols is cut at a glyph boundary.
struct line {
    char *s;
    int len, cols, max_cols;
};

static void line_start(line *l, char *s, int max_cols) {
    l->s = s;
    l->len = l->cols = 0;
    l->max_cols = max_cols;
    s[0] = 0;
}

static void put(line *l, const char *t) {
    const unsigned char *u = (const unsigned char *)t;
    while (*u && l->cols < l->max_cols) {
        int n = 1;
        while ((u[n] & 0xC0) == 0x80)
            n++;
        // Leave room for the SGR sequences and the terminating zero.
        if (l->len + n > VD_VIEW_BYTES - 16)
            return;
        memcpy(l->s + l->len, u, (size_t)n);
        l->len += n;
        l->cols++;
        u += n;
    }
    l->s[l->len] = 0;
}

static void put_sgr(line *l, const char *sgr) {
    size_t n = strlen(sgr);
    if (l->len + (int)n > VD_VIEW_BYTES - 1)
        return;
    memcpy(l->s + l->len, sgr, n + 1);
    l->len += (int)n;
}

__attribute__((format(printf, 2, 3))) static void putf(line *l, const char *fmt, ...) {
    char buf[VD_VIEW_BYTES];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    put(l, buf);
}

// The end of t that takes cols columns.
static const char *last_cols(const char *t, int cols) {
    const unsigned char *u = (const unsigned char *)t;
    for (int skip = utf8_columns(t) - cols; skip > 0 && *u; skip--) {
        u++;
        while ((*u & 0xC0) == 0x80)
            u++;
    }
    return (const char *)u;
}

// Optional pieces: all of the text or none of it.
static void put_whole(line *l, const char *t) {
    if (l->cols + utf8_columns(t) <= l->max_cols)
        put(l, t);
}

static void fill(line *l, const char *glyph, int upto) {
    while (l->cols < upto && l->cols < l->max_cols)
        put(l, glyph);
}

static const char *format_name(int format, char *buf) {
    if (format < 0)
        return strcpy(buf, "other");
    return line_format_name((uint8_t)format, buf);
}

// The parts of the view.

static void put_positions(line *l, const vdisplay *d, int first, int count, bool cursor = true) {
    for (int i = first; i < first + count; i++) {
        if (cursor && i == d->cursor) {
            put_sgr(l, "\x1b[7m");
            put(l, vd_glyph(d, i));
            put_sgr(l, "\x1b[27m");
        } else {
            put(l, vd_glyph(d, i));
        }
    }
}

static void put_state(line *l, const vdisplay *d) {
    putf(l, "set %c %s · cursor %d · %s", fd_set_digit(d->set), fd_set_name(d->set), d->cursor + 1,
         d->dec.printer ? "printer on" : "display on");
}

// The printer's line, its end when it is longer than the room left.
static void put_printer(line *l, const vdisplay *d) {
    put(l, "printer '");
    int room = l->max_cols - l->cols - 1;
    int from = 0;
    if (d->printer_len > room) {
        put(l, "…");
        from = d->printer_len - (room - 1);
    }
    for (int i = from; i < d->printer_len; i++)
        put(l, cp437_utf8[d->printer[i]]);
    put(l, "'");
}

static void put_demo_or_printer(line *l, const vdisplay *d) {
    if (d->dec.printer || (!d->demo_layer && d->printer_len))
        put_printer(l, d);
    else if (d->demo_layer)
        putf(l, "demo layer %d · mode %d %s", d->demo_layer, d->demo_mode,
             fd_mode_name(d->demo_mode));
    else
        put(l, "no demo");
}

// Twenty positions with the number of the first, and room for a text after them.
static void put_row(line *l, const vdisplay *d, int row, bool cursor = true) {
    putf(l, "%2d ▐", row * 20 + 1);
    put_positions(l, d, row * 20, 20, cursor);
    put(l, "▌  ");
}

static bool is_run(const vd_item *it) {
    return it->kind == VD_ITEM_TEXT || it->kind == VD_ITEM_FILL || it->kind == VD_ITEM_PRINTED ||
           it->kind == VD_ITEM_MISMATCH;
}

static bool is_fill(const vd_item *it) {
    return it->kind == VD_ITEM_FILL && it->count == VD_POSITIONS;
}

static void put_quoted(line *l, const vd_item *it) {
    put(l, it->count > it->n ? "'…" : "'");
    for (int i = 0; i < it->n; i++)
        put(l, cp437_utf8[it->bytes[i]]);
    put(l, "'");
}

static void put_frame_meaning(line *l, const vd_item *it) {
    const fd_frame f = fd_frame_of(it->bytes, it->n);
    switch (f.letter) {
    case 'L':
        put(l, "L start-up");
        break;
    case 'B':
        if (f.baud)
            putf(l, "B rate %u", f.baud);
        else
            putf(l, "B digit %s ignored", cp437_utf8[f.p1]);
        break;
    case 'I':
        putf(l, "I set %c %s", fd_set_digit(f.p1), fd_set_name(f.p1));
        break;
    case 'S':
        putf(l, "S save into layer %d", f.a);
        break;
    case 'P':
        putf(l, "P position %d", f.a);
        break;
    case 'C':
        putf(l, "C clear %d-%d", f.a < f.b ? f.a : f.b, f.a < f.b ? f.b : f.a);
        break;
    case 'D':
        putf(l, "D demo layer %d mode %d %s", f.a, f.b, fd_mode_name(f.b));
        break;
    case 'T':
        put(l, "T view data answered");
        break;
    }
}

static void put_item(line *l, const vd_item *it) {
    if (is_fill(it)) {
        putf(l, "%02X × %u  fill", FD_FILL, it->count);
        return;
    }
    // A run shows its last bytes, a frame its first ones and how many more were dropped.
    if (is_run(it) && it->count > it->n)
        put(l, "… ");
    for (int i = 0; i < it->n; i++)
        putf(l, i ? " %02X" : "%02X", it->bytes[i]);
    if (!is_run(it) && it->count > it->n)
        putf(l, " …+%u", it->count - it->n);
    put(l, "  ");
    switch (it->kind) {
    case VD_ITEM_TEXT:
    case VD_ITEM_FILL: // blocks that did not fill every position
        put(l, "text ");
        put_quoted(l, it);
        break;
    case VD_ITEM_PRINTED:
        put(l, "printer ");
        put_quoted(l, it);
        break;
    case VD_ITEM_MISMATCH:
        if (it->count > 1)
            putf(l, "%u bytes ", it->count);
        put(l, "not understood");
        break;
    case VD_ITEM_SWITCH:
        put(l, it->bytes[1] == 'G' ? "ESC G printer on" : "ESC S display on");
        break;
    case VD_ITEM_FRAME:
        if (it->done)
            put_frame_meaning(l, it);
        else
            put(l, "…");
        break;
    case VD_ITEM_DROPPED:
        put(l, "dropped: ");
        put(l, fd_reason_name(it->reason));
        if (it->reason == FD_BAD_LETTER)
            putf(l, " %s", cp437_utf8[it->bytes[2]]);
        break;
    }
}

// The newest items that fit, oldest first.
static void put_recent(line *l, const vdisplay *d) {
    static const char sep[] = " · ";
    char text[VD_LOG_ITEMS][VD_VIEW_BYTES];
    int shown = 0, cols = 0;
    for (int k = 0; k < VD_LOG_ITEMS; k++) {
        const vd_item *it = &d->log[(d->log_last - k + VD_LOG_ITEMS) % VD_LOG_ITEMS];
        if (it->kind == VD_ITEM_NONE)
            break;
        line one;
        line_start(&one, text[k], l->max_cols - l->cols);
        put_item(&one, it);
        int need = one.cols + (shown ? utf8_columns(sep) : 0);
        if (shown && cols + need > l->max_cols - l->cols)
            break;
        cols += need;
        shown++;
    }
    if (!shown)
        put(l, "nothing received yet");
    for (int k = shown - 1; k >= 0; k--) {
        put(l, text[k]);
        if (k)
            put(l, sep);
    }
}

// Whole lines.

static void framed_start(line *l, char *s) {
    line_start(l, s, VD_VIEW_COLS - 2);
    put(l, "│ ");
}

static void framed_end(line *l) {
    fill(l, " ", VD_VIEW_COLS - 2);
    l->max_cols = VD_VIEW_COLS;
    put(l, " │");
}

// A border line: corners, a text in it after "─ ", and rule to the other corner. The text
// ends at the latest a blank and a rule before the corner, however long it is.
static void border_start(line *l, char *s, const char *corner) {
    line_start(l, s, VD_VIEW_COLS - 3);
    put(l, corner);
    put(l, "─ ");
}

static void border_end(line *l, const char *corner) {
    l->max_cols = VD_VIEW_COLS - 1;
    put(l, " ");
    fill(l, "─", VD_VIEW_COLS - 1);
    l->max_cols = VD_VIEW_COLS;
    put(l, corner);
}

// The bytes not understood since the line settings last changed at either end; none for
// settings the model has not seen yet.
static unsigned long not_understood_now(const vdisplay *d, int pc_format) {
    return pc_format == d->pc_format ? d->not_understood : 0;
}

// The port line: label, rates and the count of bytes not understood. When they do not all fit,
// the count is said shorter, then "▸ virtual display" goes, then the label is cut.
static void put_port(line *l, const vdisplay *d, const char *port_label, int pc_format,
                     const char *gap) {
    char a[16], b[16], rates[64], count[2][48];
    snprintf(rates, sizeof rates, "%sPC %s %s display %s", gap, format_name(pc_format, a),
             pc_format == d->format ? "·" : "≠", format_name(d->format, b));
    count[0][0] = count[1][0] = 0;
    if (unsigned long n = not_understood_now(d, pc_format)) {
        snprintf(count[0], sizeof count[0], "%s%lu not understood", gap, n);
        snprintf(count[1], sizeof count[1], "%s%lu lost", gap, n);
    }
    const int room = l->max_cols - l->cols;
    for (int with_name = 1; with_name >= 0; with_name--)
        for (const char *c : count) {
            int need = utf8_columns(port_label) +
                       (with_name ? utf8_columns(" ▸ virtual display") : 0) + utf8_columns(rates) +
                       utf8_columns(c);
            if (need <= room) {
                put(l, port_label);
                if (with_name)
                    put(l, " ▸ virtual display");
                put(l, rates);
                put(l, c);
                return;
            }
        }
    // A long label: its end is the telling part of a path.
    int keep = room - utf8_columns(rates) - utf8_columns(count[1]) - 1;
    if (keep > 0) {
        put(l, "…");
        put(l, last_cols(port_label, keep));
        put(l, rates);
    } else {
        put(l, rates + strlen(gap));
    }
    put(l, count[1]);
}

int vd_view(const vdisplay *d, const char *port_label, int pc_format, char lines[][VD_VIEW_BYTES],
            int max_lines) {
    line l;
    if (max_lines <= 0)
        return 0;
    if (max_lines == 1) {
        char a[16], b[16], piece[64];
        line_start(&l, lines[0], VD_VIEW_COLS);
        putf(&l, "%s ▐", port_label);
        put_positions(&l, d, 0, VD_POSITIONS);
        put(&l, "▌");
        snprintf(piece, sizeof piece, " %s", format_name(d->format, a));
        put_whole(&l, piece);
        if (pc_format != d->format) {
            snprintf(piece, sizeof piece, " ≠ PC %s", format_name(pc_format, b));
            put_whole(&l, piece);
        }
        if (d->dec.printer)
            put_whole(&l, " · printer on");
        snprintf(piece, sizeof piece, " · set %c", fd_set_digit(d->set));
        put_whole(&l, piece);
        return 1;
    }
    if (max_lines == 2) {
        char a[16], b[16];
        line_start(&l, lines[0], VD_VIEW_COLS);
        put_row(&l, d, 0);
        putf(&l, "%s · display %s", port_label, format_name(d->format, a));
        if (pc_format != d->format)
            putf(&l, " ≠ PC %s", format_name(pc_format, b));
        if (unsigned long n = not_understood_now(d, pc_format))
            putf(&l, " · %lu lost", n);
        line_start(&l, lines[1], VD_VIEW_COLS);
        put_row(&l, d, 1);
        put_state(&l, d);
        return 2;
    }
    if (max_lines == 3) {
        line_start(&l, lines[0], VD_VIEW_COLS);
        put_port(&l, d, port_label, pc_format, " · ");
        line_start(&l, lines[1], VD_VIEW_COLS);
        put_row(&l, d, 0);
        put_state(&l, d);
        line_start(&l, lines[2], VD_VIEW_COLS);
        put_row(&l, d, 1);
        put_demo_or_printer(&l, d);
        return 3;
    }
    border_start(&l, lines[0], "┌");
    put_port(&l, d, port_label, pc_format, " ─ ");
    border_end(&l, "┐");
    framed_start(&l, lines[1]);
    put_row(&l, d, 0);
    put_state(&l, d);
    framed_end(&l);
    framed_start(&l, lines[2]);
    put_row(&l, d, 1);
    put_demo_or_printer(&l, d);
    framed_end(&l);
    if (max_lines == 4) {
        border_start(&l, lines[3], "└");
        put_recent(&l, d);
        border_end(&l, "┘");
        return 4;
    }
    framed_start(&l, lines[3]);
    put_recent(&l, d);
    framed_end(&l);
    line_start(&l, lines[4], VD_VIEW_COLS);
    put(&l, "└");
    fill(&l, "─", VD_VIEW_COLS - 1);
    put(&l, "┘");
    return 5;
}

void vd_view_glass(const vdisplay *d, bool cursor, char lines[2][VD_VIEW_BYTES]) {
    for (int row = 0; row < 2; row++) {
        line l;
        line_start(&l, lines[row], VD_VIEW_COLS);
        put_row(&l, d, row, cursor);
        // The row alone: no room for a text after it.
        while (l.len > 0 && l.s[l.len - 1] == ' ')
            l.s[--l.len] = 0;
    }
}
