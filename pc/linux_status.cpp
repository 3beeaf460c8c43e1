// The status area, rendered from the ports' records and the trace, and handed to the screen.
#include <stdio.h>
#include <string.h>

#include "pc/linux_ports.h"
#include "pc/linux_screen.h"
#include "pc/linux_status.h"
#include "pc/linux_trace.h"
#include "protocol/line_format.h"
#include "protocol/line_loss.h"
#include "trace/trace.h"
#include "text/status_fit.h"
#include "text/utf8.h"
#include "vdisplay/vdisplay.h"

// The virtual display's framed view takes five lines; every other port one.
enum { VIEW_ROWS = 5, MAX_ROWS = 16 };

static struct {
    // The status area shows the ports as of the last wait; redrawn only when it changed.
    bool shown;
    uint32_t shown_version;
    bool hint;
} status;

static const char hint_text[] =
    "Glyphs shown as ASCII in the C locale; for the PC glyphs use LC_ALL=C.UTF-8";

void status_start(bool hint) {
    status.hint = hint;
}

int status_rows_wanted(void) {
    int rows = 0;
    for (auto &p : ports_records()->port)
        rows += p.kind == PORT_VIRTUAL ? VIEW_ROWS : 1;
    return rows;
}

int status_rows_most(void) {
    return status_rows_wanted() + 1;
}

// The line monitor: the last traffic each way after a tty port's state, as far as the window
// has room for it: "│ → P 12  04 01 50 3C 17 │ ← 40 chars + ETB in 43 ms". Its texts are
// glyphs already, every byte of the line shown as one.
static void add_monitor(char *l, size_t size, int cols, int port) {
    for (int dir = TR_SENT; dir <= TR_RECEIVED; dir++) {
        const char *last = tr_last(port, (uint8_t)dir);
        if (!*last)
            continue;
        char piece[200];
        snprintf(piece, sizeof piece, " │ %s %s", dir == TR_SENT ? "→" : "←", last);
        size_t len = strlen(l);
        if (utf8_columns(l) + utf8_columns(piece) <= cols && len + strlen(piece) < size)
            memcpy(l + len, piece, strlen(piece) + 1);
    }
}

// A tty port's line: its state, what went nowhere, the remedy, and the monitor.
static void tty_line(char line[STATUS_LINE_BYTES], int cols, int i, const struct port_record *p,
                     const char *label) {
    char text[256], fmt[16];
    const char *remedy = nullptr;
    switch (p->state) {
    case ST_UNUSED:
        snprintf(text, sizeof text, "opened when chosen with F1");
        break;
    case ST_OPEN:
        // A rate the driver refused is not the rate of the line, nor one the PC does not set.
        snprintf(text, sizeof text, "%s%s",
                 *p->notice          ? p->notice
                 : *p->refused       ? p->refused
                 : p->rate_elsewhere ? p->rate_elsewhere
                                     : line_format_name(p->init, fmt),
                 p->stalled ? ", stalled" : "");
        if (p->stalled)
            remedy = "the far end takes no bytes";
        break;
    default:
        snprintf(text, sizeof text, "%s", p->why);
        remedy = p->remedy;
        break;
    }
    // What went nowhere comes before the remedy: the remedy gives way first.
    size_t len = strlen(text);
    char lost[96];
    if (ll_any(p->loss))
        len += (size_t)snprintf(text + len, sizeof text - len, "; not sent: %s",
                                ll_text(p->loss, lost, sizeof lost));
    if (remedy && len < sizeof text)
        snprintf(text + len, sizeof text - len, "; %s", remedy);
    status_fit(line, STATUS_LINE_BYTES, cols, label, p->name, text);
    if (p->state == ST_OPEN)
        add_monitor(line, STATUS_LINE_BYTES, cols, i);
}

// The ports' status lines; each at most cols columns on screen (UTF-8, may carry SGR
// attributes). Gives the number of lines written.
static int port_lines(char lines[][STATUS_LINE_BYTES], int max_lines, int cols) {
    const struct port_records *r = ports_records();
    // Short of rows, the port in use keeps its line first, then a trace that had to stop its
    // own, then the other port; a virtual display gets what is left, down to its one-line form.
    int budget[2] = {0, 0}, left = max_lines;
    const int order[2] = {r->in_use, 1 - r->in_use};
    const char *problem = trace_problem();
    bool trace_line = false;
    for (int i : order) {
        if (left > 0) {
            budget[i] = 1;
            left--;
        }
        if (problem && !trace_line && left > 0) {
            trace_line = true;
            left--;
        }
    }
    for (int i : order)
        if (r->port[i].kind == PORT_VIRTUAL && budget[i] > 0) {
            int more = left < VIEW_ROWS - 1 ? left : VIEW_ROWS - 1;
            budget[i] += more;
            left -= more;
        }
    int n = 0;
    for (int i = 0; i < 2; i++) {
        const struct port_record *p = &r->port[i];
        if (budget[i] == 0)
            continue;
        char label[8];
        snprintf(label, sizeof label, "COM%d", i + 1);
        if (p->kind == PORT_VIRTUAL)
            n += vd_view(p->vd, label, p->init, lines + n, budget[i]);
        else if (p->kind == PORT_NONE)
            status_fit(lines[n++], STATUS_LINE_BYTES, cols, label, nullptr, p->why);
        else
            tty_line(lines[n++], cols, i, p, label);
    }
    // A trace that had to stop says so on the last line, once there is a line for it.
    if (trace_line) {
        status_fit(lines[n++], STATUS_LINE_BYTES, cols, "trace", nullptr, problem);
        trace_problem_shown();
    }
    return n;
}

void status_show(void) {
    uint32_t v = ports_records()->version + trace_version();
    if (status.shown && v == status.shown_version)
        return;
    char lines[MAX_ROWS][STATUS_LINE_BYTES];
    int rows = screen_status_rows(), term_rows, term_cols;
    screen_size(&term_rows, &term_cols);
    if (rows > MAX_ROWS)
        rows = MAX_ROWS;
    bool with_hint = status.hint && rows > 1;
    int n = port_lines(lines, with_hint ? rows - 1 : rows, term_cols);
    if (with_hint)
        snprintf(lines[n++], sizeof lines[0], "%s", hint_text);
    screen_status(lines, n);
    status.shown = true;
    status.shown_version = v;
}

void status_repaint(void) {
    status.shown = false;
}

void status_key_taken(void) {
    if (!status.hint)
        return;
    status.hint = false;
    status.shown = false;
}
