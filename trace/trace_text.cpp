// The text of a trace on its way out: held event lines, and the text waiting for the file.
#include "trace/trace_text.h"

#include "trace/trace.h"

#include <stdio.h>
#include <string.h>

enum {
    TEXT_BYTES = 1 << 16, // text not yet written out; beyond it events are counted as lost
    // (of it, TR_SUMMARY_ROOM is kept for the end)
    HELD_LINES = 32,   // event lines waiting for an earlier event that is still open
    HELD_TEXT = 16384, // and their text
};

// The text on its way out. The large buffers stand apart from the state each trace starts
// afresh, so that starting a trace touches none of their pages: a program that never fills them
// never has them in memory.
static struct {
    char out[TEXT_BYTES];
    char held_text[HELD_TEXT];
    struct {
        bool text;
        size_t out_len;
        bool mid_line; // what was written out ends inside a line
        bool summary;  // the summary is being made: it may use the room kept for it
        unsigned long lost, not_written; // since the last note of it, and in all
        // An event is written when it is over, with the time it began: a text run after the frame
        // that ended it, a reply at its ETB. Lines of later events wait here, in the order of their
        // times, until every event that began before them is written, so that the times in the
        // file never go back.
        struct {
            int n;
            size_t used;
            struct {
                int64_t t;
                size_t len;
            } line[HELD_LINES];
        } held;
    } s;
} X;

void tt_start(bool on) {
    X.s = {};
    X.s.text = on;
}

bool tt_on(void) {
    return X.s.text;
}

void tt_summary(bool on) {
    X.s.summary = on;
}

void tt_vadd(const char *fmt, va_list ap) {
    if (!X.s.text)
        return;
    char line[1024];
    int n = vsnprintf(line, sizeof line, fmt, ap);
    if (n < 0)
        return;
    size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
    size_t room = (size_t)TEXT_BYTES - (X.s.summary ? 0 : (size_t)TR_SUMMARY_ROOM);
    if (X.s.lost && !X.s.summary && X.s.out_len + 80 + len <= room) {
        X.s.out_len +=
            (size_t)snprintf(X.out + X.s.out_len, 80,
                             "# %lu events not written here: the reader is slow\n", X.s.lost);
        X.s.lost = 0;
    }
    if (X.s.out_len + len > room) {
        X.s.lost++;
        X.s.not_written++;
        return;
    }
    memcpy(X.out + X.s.out_len, line, len);
    X.s.out_len += len;
}

void tt_add(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tt_vadd(fmt, ap);
    va_end(ap);
}

static void write_first_held(void) {
    size_t len = X.s.held.line[0].len;
    tt_add("%.*s", (int)len, X.held_text);
    memmove(X.held_text, X.held_text + len, X.s.held.used - len);
    X.s.held.used -= len;
    memmove(&X.s.held.line[0], &X.s.held.line[1],
            (size_t)(X.s.held.n - 1) * sizeof X.s.held.line[0]);
    X.s.held.n--;
}

void tt_release(int64_t open) {
    while (X.s.held.n > 0 && X.s.held.line[0].t <= open)
        write_first_held();
}

void tt_release_all(void) {
    while (X.s.held.n > 0)
        write_first_held();
}

bool tt_held_full(size_t len) {
    return X.s.held.n > 0 && (X.s.held.n == HELD_LINES || X.s.held.used + len > (size_t)HELD_TEXT);
}

void tt_hold(int64_t t, const char *line, size_t len, int64_t open) {
    // Only a line that still has no room goes out ahead, the oldest first, held or this one.
    while (tt_held_full(len)) {
        if (t < X.s.held.line[0].t) {
            tt_add("%.*s", (int)len, line);
            tt_release(open);
            return;
        }
        write_first_held();
    }
    int at = X.s.held.n;
    size_t off = X.s.held.used;
    while (at > 0 && X.s.held.line[at - 1].t > t) {
        at--;
        off -= X.s.held.line[at].len;
    }
    memmove(X.held_text + off + len, X.held_text + off, X.s.held.used - off);
    memcpy(X.held_text + off, line, len);
    memmove(&X.s.held.line[at + 1], &X.s.held.line[at],
            (size_t)(X.s.held.n - at) * sizeof X.s.held.line[0]);
    X.s.held.line[at] = {t, len};
    X.s.held.n++;
    X.s.held.used += len;
    tt_release(open);
}

const char *tr_text(size_t *len) {
    *len = X.s.out_len;
    return X.out;
}

void tr_written(size_t n) {
    if (n > 0 && n <= X.s.out_len)
        X.s.mid_line = X.out[n - 1] != '\n';
    if (n >= X.s.out_len) {
        X.s.out_len = 0;
        return;
    }
    memmove(X.out, X.out + n, X.s.out_len - n);
    X.s.out_len -= n;
}

void tr_drop_unwritten(void) {
    size_t keep = 0;
    if (X.s.mid_line) {
        // The rest of the line the reader has begun, so that what it has stays whole lines.
        const char *nl = (const char *)memchr(X.out, '\n', X.s.out_len);
        keep = nl ? (size_t)(nl - X.out) + 1 : X.s.out_len;
    }
    for (size_t at = keep; at < X.s.out_len;) {
        const char *nl = (const char *)memchr(X.out + at, '\n', X.s.out_len - at);
        // An event line; the notes among them (# ...) are none.
        if (X.out[at] != '#')
            X.s.not_written++;
        at = nl ? (size_t)(nl - X.out) + 1 : X.s.out_len;
    }
    X.s.out_len = keep;
}

unsigned long tr_not_written(void) {
    return X.s.not_written;
}

void tr_stop_text(void) {
    X.s.text = false;
    X.s.out_len = 0;
}
