// The timed trace of the serial lines.
#include "trace/trace.h"
#include "trace/trace_text.h"

#include "protocol/control_bytes.h"
#include "text/cp437.h"
#include "protocol/frames.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    RECORDS = 4096,  // bytes recorded between two catch-ups before they are decoded at once
    RUN_KEEP = 40,   // bytes of a text run on one line; a longer run goes on the next
    DROP_KEEP = 16,  // bytes of a broken frame shown
    REPLY_KEEP = 64, // bytes of a reply shown
    // The summary's medians count the gaps in bins of 1 µs up to 131 ms, longer ones in the
    // last: a long session touches only the few pages around the gaps it has, so its memory
    // stays flat however many frames it sends.
    GAP_BINS = 1 << 17,
    MON_BYTES = 160,
};
static const int64_t BURST_NS = 2000000;    // bytes closer than this came in one go
static const int64_t QUIET_NS = 1000000000; // a text run ends after this long without a byte

enum rec_kind : uint8_t { REC_BYTE, REC_GARBLED, REC_NOTHING, REC_REPLY_OVER };
struct record {
    int64_t t;
    uint8_t kind, port, dir, byte;
};

// A run of text, printed, garbled or received bytes.
enum run_kind : uint8_t { RUN_NONE, RUN_TEXT, RUN_PRINTED, RUN_GARBLED, RUN_RECEIVED };
struct run {
    uint8_t kind;
    bool burst; // set by its second byte: the bytes came in one go, not one by one
    int n;
    uint8_t bytes[RUN_KEEP];
    int64_t t[RUN_KEEP];
};

struct frame_acc {
    bool open, broken;
    uint8_t reason;
    int n;          // bytes kept
    unsigned count; // bytes in all
    uint8_t bytes[DROP_KEEP];
    int64_t t[FD_FRAME_MAX];
};

struct exchange {
    bool open;
    int64_t t_request, t_first, t_last, t_nothing;
    unsigned count;
    int n;
    uint8_t bytes[REPLY_KEEP];
};

struct port_trace {
    const char *name;
    fd_decoder dec;
    int64_t held_t; // when the held ESC or EOT came
    run to, back;   // to the display, and from it
    frame_acc fr;
    exchange ex;
    char last[2][MON_BYTES];
};

// The trace. The large buffers stand apart from the state each trace starts afresh, so that
// starting a trace touches none of their pages: a program that never fills them never has them
// in memory.
static struct {
    record rec[RECORDS];
    uint32_t gaps[2][GAP_BINS]; // 10 ms and 100 ms gaps
    struct {
        bool started;
        int64_t t0;
        uint8_t to_display;
        int nrec;
        port_trace port[TR_PORTS];
        bool closing_runs; // the open runs are being closed to make room for lines
        uint32_t version;
        // The summary.
        unsigned long frames[256], dropped, bytes[2];
        unsigned exchanges, answered, timeouts, overflows;
        unsigned ngaps[2];
        double gap_min[2], gap_max[2];
    } s;
} T;

// When the earliest event still open began: a run, a frame or an exchange; INT64_MAX when none.
static int64_t open_since(void) {
    int64_t t = INT64_MAX;
    for (const port_trace &p : T.s.port) {
        if (!p.name)
            continue;
        if (p.to.n > 0 && p.to.t[0] < t)
            t = p.to.t[0];
        if (p.back.n > 0 && p.back.t[0] < t)
            t = p.back.t[0];
        if (p.fr.open && p.fr.t[0] < t)
            t = p.fr.t[0];
        int64_t ex = p.ex.count ? p.ex.t_first : p.ex.t_nothing;
        if (p.ex.open && ex < t)
            t = ex;
    }
    return t;
}

// The port `port` while the trace is on and follows it; null otherwise.
static port_trace *traced(int port) {
    if (!T.s.started || port < 0 || port >= TR_PORTS || !T.s.port[port].name)
        return nullptr;
    return &T.s.port[port];
}

// The direction of the bytes from the display.
static uint8_t back_dir(void) {
    return T.s.to_display == TR_SENT ? TR_RECEIVED : TR_SENT;
}

static void run_close(port_trace *p, run *r, uint8_t dir);

// The port's runs that are open, to the display and back, end here.
static void close_runs(port_trace *p) {
    run_close(p, &p->to, T.s.to_display);
    run_close(p, &p->back, back_dir());
}

// One event: its time, the port, the arrow, and what it was. An event that is over is no longer
// open when it is written.
__attribute__((format(printf, 4, 5))) static void event(int64_t t, const port_trace *p,
                                                        const char *arrow, const char *fmt, ...) {
    if (!tt_on())
        return;
    char what[900], line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    int n = snprintf(line, sizeof line, "%10lld %s %s %s\n", (long long)((t - T.s.t0) / 1000),
                     p->name, arrow, what);
    size_t len = n < 0 ? 0 : (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    if (len == 0)
        return;
    // Full: the runs still open are closed first. They began before every line held (else those
    // lines would not wait), so closing them lets the lines go in order.
    if (tt_held_full(len) && !T.s.closing_runs) {
        T.s.closing_runs = true;
        for (port_trace &q : T.s.port)
            if (q.name)
                close_runs(&q);
        T.s.closing_runs = false;
    }
    tt_hold(t, line, len, open_since());
}

static const char *arrow_of(uint8_t dir) {
    return dir == TR_SENT ? "→" : "←";
}

static void set_last(port_trace *p, uint8_t dir, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void set_last(port_trace *p, uint8_t dir, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(p->last[dir], MON_BYTES, fmt, ap);
    va_end(ap);
    T.s.version++;
}

// Pieces of event lines.

static void hex(char *buf, size_t size, const uint8_t *b, int n, unsigned count) {
    size_t len = 0;
    buf[0] = 0;
    for (int i = 0; i < n && len + 4 < size; i++)
        len += (size_t)snprintf(buf + len, size - len, i ? " %02X" : "%02X", b[i]);
    if (count > (unsigned)n && len + 16 < size)
        snprintf(buf + len, size - len, " …+%u", count - (unsigned)n);
}

static void glyphs(char *buf, size_t size, const uint8_t *b, int n) {
    size_t len = 0;
    buf[0] = 0;
    for (int i = 0; i < n; i++) {
        const char *g = cp437_utf8[b[i]];
        size_t gl = strlen(g);
        if (len + gl + 1 > size)
            break;
        memcpy(buf + len, g, gl + 1);
        len += gl;
    }
}

static double ms(int64_t ns) {
    return (double)ns / 1e6;
}

static long gap_bin(double g_ms) {
    long us = g_ms <= 0 ? 0 : (long)(g_ms * 1000 + 0.5);
    return us < GAP_BINS ? us : GAP_BINS - 1;
}

static void keep_gap(int kind, double g) {
    // The gaps are kept only for the summary, which is written only with the text: a program
    // without a trace file would fill their pages one by one for nothing.
    if (!tt_on())
        return;
    if (T.s.ngaps[kind] == 0 || g < T.s.gap_min[kind])
        T.s.gap_min[kind] = g;
    if (T.s.ngaps[kind] == 0 || g > T.s.gap_max[kind])
        T.s.gap_max[kind] = g;
    T.gaps[kind][gap_bin(g)]++;
    T.s.ngaps[kind]++;
}

// Runs.

static void run_close(port_trace *p, run *r, uint8_t dir) {
    if (r->kind == RUN_NONE || r->n == 0) {
        r->kind = RUN_NONE;
        return;
    }
    char h[RUN_KEEP * 3 + 16], g[RUN_KEEP * 4 + 1], span[48] = "";
    hex(h, sizeof h, r->bytes, r->n, (unsigned)r->n);
    glyphs(g, sizeof g, r->bytes, r->n);
    if (r->n > 1)
        snprintf(span, sizeof span, "  over %.3f ms", ms(r->t[r->n - 1] - r->t[0]));
    bool fill = r->kind == RUN_TEXT && r->burst && r->n == FD_POSITIONS;
    for (int i = 0; fill && i < r->n; i++)
        fill = r->bytes[i] == FD_FILL;
    const char *a = arrow_of(dir);
    // Over before it is written; its bytes stay where they are until the next one.
    uint8_t kind = r->kind;
    r->kind = RUN_NONE;
    int n = r->n;
    r->n = 0;
    switch (kind) {
    case RUN_TEXT:
        if (fill) {
            event(r->t[0], p, a, "fill %d × '%s'  %02X × %d%s", n, cp437_utf8[FD_FILL], FD_FILL, n,
                  span);
            set_last(p, dir, "fill %d × %s", n, cp437_utf8[FD_FILL]);
        } else {
            event(r->t[0], p, a, "text '%s'  %s%s", g, h, span);
            set_last(p, dir, "text '%s'", g);
        }
        break;
    case RUN_PRINTED:
        event(r->t[0], p, a, "printer '%s'  %s%s", g, h, span);
        set_last(p, dir, "printer '%s'", g);
        break;
    case RUN_GARBLED:
        event(r->t[0], p, a, "%d byte%s not understood (line format)  %s%s", n, n > 1 ? "s" : "", h,
              span);
        set_last(p, dir, "%d not understood", n);
        break;
    case RUN_RECEIVED:
        event(r->t[0], p, a, "received '%s'  %s%s", g, h, span);
        set_last(p, dir, "'%s'", g);
        break;
    }
}

// Bytes typed one by one make one run, bytes that came in one go (a fill, a paste) another.
static void run_add(port_trace *p, run *r, uint8_t dir, uint8_t kind, uint8_t b, int64_t t) {
    if (r->kind != kind)
        run_close(p, r, dir);
    if (r->n > 0) {
        bool burst = t - r->t[r->n - 1] < BURST_NS;
        if (r->n == 1) {
            r->burst = burst;
        } else if (burst != r->burst) {
            // A burst that begins after bytes typed one by one takes its first byte along.
            int64_t lt = r->t[r->n - 1];
            uint8_t lb = r->bytes[r->n - 1];
            if (burst)
                r->n--;
            run_close(p, r, dir);
            r->kind = kind;
            if (burst) {
                r->bytes[0] = lb;
                r->t[0] = lt;
                r->n = 1;
                r->burst = true;
            }
        }
    }
    if (r->n == RUN_KEEP) {
        bool burst = r->burst;
        run_close(p, r, dir);
        r->burst = burst;
    }
    r->kind = kind;
    r->bytes[r->n] = b;
    r->t[r->n] = t;
    r->n++;
}

// Frames.

static void gap_list(char *buf, size_t size, const frame_acc *f, int n) {
    size_t len = (size_t)snprintf(buf, size, "gaps");
    for (int i = 1; i < n && i < FD_FRAME_MAX && len < size; i++)
        len += (size_t)snprintf(buf + len, size - len, " %.3f", ms(f->t[i] - f->t[i - 1]));
    if (len < size)
        snprintf(buf + len, size - len, " ms");
}

static void frame_add(frame_acc *f, uint8_t b, int64_t t) {
    if (f->n < FD_FRAME_MAX)
        f->t[f->n] = t;
    if (f->n < DROP_KEEP)
        f->bytes[f->n++] = b;
    f->count++;
}

static void frame_done(port_trace *p, uint8_t dir) {
    frame_acc *f = &p->fr;
    char h[DROP_KEEP * 3 + 16], g[96], what[64];
    hex(h, sizeof h, f->bytes, f->n, f->count);
    gap_list(g, sizeof g, f, f->n);
    fd_describe(f->bytes, f->n, what, sizeof what);
    f->open = false;
    event(f->t[0], p, arrow_of(dir), "%s  %s  %s", what, h, g);
    char brief[32];
    set_last(p, dir, "%s  %s", fd_brief(f->bytes, f->n, brief, sizeof brief), h);
    T.s.frames[f->bytes[2]]++;
    // The display needs 100 ms before the ETB of a frame with two parameters, 10 ms elsewhere.
    for (int i = 1; i < f->n; i++)
        keep_gap(f->n == FD_FRAME_MAX && i == f->n - 1, ms(f->t[i] - f->t[i - 1]));
}

static void frame_dropped(port_trace *p, uint8_t dir) {
    frame_acc *f = &p->fr;
    char h[DROP_KEEP * 3 + 16], g[96], why[64];
    hex(h, sizeof h, f->bytes, f->n, f->count);
    gap_list(g, sizeof g, f, f->n);
    snprintf(why, sizeof why, "%s", fd_reason_name(f->reason));
    if (f->reason == FD_BAD_LETTER && f->n > 2)
        snprintf(why, sizeof why, "%s %s", fd_reason_name(f->reason), cp437_utf8[f->bytes[2]]);
    f->open = false;
    event(f->t[0], p, arrow_of(dir), "frame dropped: %s  %s  %s", why, h, g);
    set_last(p, dir, "dropped  %s", h);
    T.s.dropped++;
}

// The exchange: a request, and the reply the other way up to its ETB.

static void exchange_end(port_trace *p, const char *how, int64_t t) {
    exchange *x = &p->ex;
    x->open = false;
    uint8_t dir = back_dir();
    char g[REPLY_KEEP * 4 + 1], h[REPLY_KEEP * 3 + 16], first[48] = "", over[64] = "";
    int shown = x->n;
    bool etb = x->count > 0 && x->n > 0 && x->bytes[x->n - 1] == ETB && !strcmp(how, "ETB");
    glyphs(g, sizeof g, x->bytes, shown);
    hex(h, sizeof h, x->bytes, x->n, x->count);
    unsigned chars = x->count - (etb ? 1 : 0);
    if (x->count)
        snprintf(first, sizeof first, ", first byte after %.3f ms", ms(x->t_first - x->t_request));
    if (x->count > FD_REPLY_KEPT) {
        snprintf(over, sizeof over, ", overflow: the program keeps %d", FD_REPLY_KEPT);
        T.s.overflows++;
    }
    if (etb) {
        event(x->t_first, p, arrow_of(dir), "reply %u chars + ETB in %.3f ms%s%s  '%s'  %s", chars,
              ms(x->t_last - x->t_request), first, over, g, h);
        set_last(p, dir, "%u chars + ETB in %.0f ms", chars, ms(x->t_last - x->t_request));
        // A reply past the buffer is an overflow, as the program took it, not an answer.
        if (x->count <= FD_REPLY_KEPT)
            T.s.answered++;
    } else if (x->count == 0) {
        event(t, p, arrow_of(dir), "reply %s: nothing came in %.3f ms", how, ms(t - x->t_request));
        set_last(p, dir, "nothing, %s", how);
    } else {
        event(t, p, arrow_of(dir),
              "reply %s %.3f ms after the last byte: %u chars, no ETB%s%s  '%s'  %s", how,
              ms(t - x->t_last), chars, first, over, g, h);
        set_last(p, dir, "%u chars, %s", chars, how);
    }
    if (!etb && !strcmp(how, "time-out"))
        T.s.timeouts++;
}

static void exchange_start(port_trace *p, int64_t t) {
    memset(&p->ex, 0, sizeof p->ex);
    p->ex.open = true;
    p->ex.t_request = p->ex.t_nothing = t;
    T.s.exchanges++;
}

// One byte to the display.
static void to_display(port_trace *p, uint8_t dir, const record &r) {
    fd_event ev[2];
    int n = r.kind == REC_GARBLED ? fd_garbled(&p->dec, r.byte, ev) : fd_push(&p->dec, r.byte, ev);
    // The other end goes on: a reply it was giving is over.
    if (p->ex.open && p->ex.count > 0 && T.s.to_display == TR_RECEIVED)
        exchange_end(p, "cut off", r.t);
    for (int i = 0; i < n; i++) {
        const fd_event &e = ev[i];
        // The first of two events is the held byte's.
        int64_t t = n == 2 && i == 0 ? p->held_t : r.t;
        frame_acc *f = &p->fr;
        switch (e.kind) {
        case FD_HELD:
            p->held_t = r.t;
            break;
        case FD_TEXT:
            run_add(p, &p->to, dir, RUN_TEXT, e.byte, t);
            break;
        case FD_PRINTED:
            run_add(p, &p->to, dir, RUN_PRINTED, e.byte, t);
            break;
        case FD_GARBLED:
            run_add(p, &p->to, dir, RUN_GARBLED, e.byte, t);
            break;
        case FD_SWITCH:
            run_close(p, &p->to, dir);
            event(p->held_t, p, arrow_of(dir), "ESC %c %s  1B %02X  gap %.3f ms", e.byte,
                  e.byte == 'G' ? "printer on" : "display on", e.byte, ms(r.t - p->held_t));
            set_last(p, dir, "ESC %c  1B %02X", e.byte, e.byte);
            break;
        case FD_FRAME_START:
            run_close(p, &p->to, dir);
            memset(f, 0, sizeof *f);
            f->open = true;
            frame_add(f, EOT, p->held_t);
            frame_add(f, SOH, r.t);
            break;
        case FD_FRAME_BYTE:
            frame_add(f, e.byte, r.t);
            break;
        case FD_FRAME:
            frame_add(f, e.byte, r.t);
            frame_done(p, dir);
            if (f->bytes[2] == 'T') {
                run_close(p, &p->back, back_dir());
                exchange_start(p, r.t);
            }
            break;
        case FD_BROKEN:
            if (e.reason != FD_NEW_FRAME)
                frame_add(f, e.byte, r.t);
            f->broken = true;
            f->reason = e.reason;
            if (e.ends)
                frame_dropped(p, dir);
            break;
        case FD_DROPPED:
            frame_add(f, e.byte, r.t);
            if (e.ends)
                frame_dropped(p, dir);
            break;
        case FD_CUT:
            frame_dropped(p, dir);
            break;
        }
    }
}

// One byte from the display.
static void from_display(port_trace *p, uint8_t dir, const record &r) {
    exchange *x = &p->ex;
    if (!x->open) {
        run_add(p, &p->back, dir, RUN_RECEIVED, r.byte, r.t);
        return;
    }
    if (x->count == 0)
        x->t_first = r.t;
    x->t_last = r.t;
    if (x->n < REPLY_KEEP)
        x->bytes[x->n++] = r.byte;
    x->count++;
    if (r.byte == ETB)
        exchange_end(p, "ETB", r.t);
}

static void decode(void) {
    for (int i = 0; i < T.s.nrec; i++) {
        const record &r = T.rec[i];
        port_trace *p = &T.s.port[r.port];
        if (r.kind == REC_NOTHING) {
            p->ex.t_nothing = r.t;
            continue;
        }
        if (r.kind == REC_REPLY_OVER) {
            // The program gave up on the reply (or the device went): what comes later is not
            // part of it.
            static const char *const how[] = {"ETB", "time-out", "overflow", "device gone"};
            if (p->ex.open)
                exchange_end(p, how[r.byte < 4 ? r.byte : 1], r.t);
            continue;
        }
        T.s.bytes[r.dir]++;
        if (r.dir == T.s.to_display)
            to_display(p, r.dir, r);
        else
            from_display(p, r.dir, r);
    }
    T.s.nrec = 0;
}

static void record_one(int port, uint8_t kind, uint8_t dir, uint8_t b, int64_t t) {
    if (!traced(port))
        return;
    if (T.s.nrec == RECORDS)
        decode();
    T.rec[T.s.nrec++] = {t, kind, (uint8_t)port, dir, b};
}

// The interface.

void tr_start(const tr_setup *s) {
    // Only the bins between the shortest and the longest gap were counted in.
    for (int k = 0; k < 2; k++)
        if (T.s.ngaps[k]) {
            long lo = gap_bin(T.s.gap_min[k]), hi = gap_bin(T.s.gap_max[k]);
            memset(&T.gaps[k][lo], 0, (size_t)(hi - lo + 1) * sizeof T.gaps[k][0]);
        }
    T.s = {};
    T.s.started = true;
    tt_start(s->text);
    T.s.t0 = s->t0_ns;
    T.s.to_display = s->to_display;
    for (int i = 0; i < TR_PORTS; i++) {
        T.s.port[i].name = s->port_names[i];
        fd_start(&T.s.port[i].dec);
    }
    tt_add("%s", s->header);
}

void tr_byte(int port, uint8_t dir, uint8_t b, int64_t t_ns) {
    record_one(port, REC_BYTE, dir, b, t_ns);
}

void tr_garbled(int port, uint8_t b, int64_t t_ns) {
    record_one(port, REC_GARBLED, T.s.to_display, b, t_ns);
}

void tr_nothing_came(int port, int64_t t_ns) {
    port_trace *p = traced(port);
    if (p && p->ex.open)
        record_one(port, REC_NOTHING, 0, 0, t_ns);
}

void tr_reply_over(int port, uint8_t how, int64_t t_ns) {
    record_one(port, REC_REPLY_OVER, 0, how, t_ns);
}

void tr_note(int port, int64_t t_ns, const char *fmt, ...) {
    port_trace *p = traced(port);
    if (!p)
        return;
    // What came before it stands before it, and a run open across it ends there: the bytes
    // after it go out after it in a replay.
    decode();
    close_runs(p);
    char what[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    event(t_ns, p, "·", "%s", what);
}

void tr_catch_up(int64_t now_ns, bool key_wait) {
    if (!T.s.started)
        return;
    decode();
    for (int i = 0; i < TR_PORTS; i++) {
        port_trace *p = &T.s.port[i];
        if (!p->name)
            continue;
        if (key_wait && p->ex.open)
            exchange_end(p, "time-out", p->ex.t_nothing);
        for (int d = 0; d < 2; d++) {
            run *r = d == T.s.to_display ? &p->to : &p->back;
            if (r->n > 0 && now_ns - r->t[r->n - 1] >= QUIET_NS)
                run_close(p, r, (uint8_t)d);
        }
    }
}

// The gap of rank i (from 0) in ms, to the µs, from the bins; the longest one kept exact.
static double gap_rank(int kind, unsigned i) {
    unsigned seen = 0;
    for (long us = 0; us < GAP_BINS; us++) {
        seen += T.gaps[kind][us];
        if (seen > i)
            return us == GAP_BINS - 1 ? T.s.gap_max[kind] : (double)us / 1000;
    }
    return T.s.gap_max[kind];
}

void tr_finish(int64_t now_ns) {
    if (!T.s.started)
        return;
    decode();
    for (int i = 0; i < TR_PORTS; i++) {
        port_trace *p = &T.s.port[i];
        if (!p->name)
            continue;
        if (p->ex.open)
            exchange_end(p, "not finished", now_ns);
        if (p->fr.open) {
            p->fr.reason = FD_NO_ETB;
            frame_dropped(p, T.s.to_display);
        }
        close_runs(p);
    }
    tt_release_all();
    tt_summary(true);
    tt_add("# summary after %.3f s\n", (double)(now_ns - T.s.t0) / 1e9);
    char list[512] = "";
    size_t len = 0;
    unsigned long all = 0;
    for (int c = 0; c < 256; c++)
        if (T.s.frames[c] && len < sizeof list) {
            len += (size_t)snprintf(list + len, sizeof list - len, "%s%c %lu", len ? ", " : "", c,
                                    T.s.frames[c]);
            all += T.s.frames[c];
        }
    tt_add("# frames to the display: %s%s%lu in all, %lu dropped\n", list, len ? "; " : "", all,
           T.s.dropped);
    tt_add("# bytes sent %lu, received %lu\n", T.s.bytes[TR_SENT], T.s.bytes[TR_RECEIVED]);
    static const char *const gap_name[2] = {"10 ms", "100 ms"};
    for (int k = 0; k < 2; k++) {
        unsigned n = T.s.ngaps[k];
        if (n == 0) {
            tt_add("# %s gaps: none\n", gap_name[k]);
            continue;
        }
        double median = (gap_rank(k, (n - 1) / 2) + gap_rank(k, n / 2)) / 2;
        tt_add("# %s gaps (n=%u): min %.3f, median %.3f, max %.3f ms\n", gap_name[k], T.s.ngaps[k],
               T.s.gap_min[k], median, T.s.gap_max[k]);
    }
    tt_add("# view-data exchanges %u: %u answered, %u time-outs, %u overflows\n", T.s.exchanges,
           T.s.answered, T.s.timeouts, T.s.overflows);
    if (tr_not_written())
        tt_add("# events not written (the reader was slow): %lu\n", tr_not_written());
    tt_summary(false);
    T.s.started = false;
}

void tr_settle(void) {
    if (!T.s.started)
        return;
    decode();
    for (port_trace &p : T.s.port)
        if (p.name)
            close_runs(&p);
    tt_release(open_since());
}

void tr_comment(const char *fmt, ...) {
    if (!T.s.started)
        return;
    va_list ap;
    va_start(ap, fmt);
    tt_vadd(fmt, ap);
    va_end(ap);
}

const char *tr_last(int port, uint8_t dir) {
    if (port < 0 || port >= TR_PORTS || dir > 1)
        return "";
    return T.s.port[port].last[dir];
}

void tr_forget_last(int port) {
    port_trace *p = traced(port);
    if (!p)
        return;
    decode();
    close_runs(p);
    p->last[TR_SENT][0] = p->last[TR_RECEIVED][0] = 0;
    T.s.version++;
}

uint32_t tr_version(void) {
    return T.s.version;
}
