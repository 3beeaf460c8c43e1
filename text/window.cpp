/*
 * Turns output bytes into a grid of cells with a cursor, and works out which grid rows a terminal
 * shows. Writing returns flags that tell a mirroring caller what changed. win_init must come
 * first, because clamping and scrolling rely on its row count.
 */
#include "text/window.h"

#include <string.h>

void win_init(struct window *w, int rows) {
    w->rows = rows < 1 ? 1 : rows > WIN_MAX_ROWS ? WIN_MAX_ROWS : rows;
    win_clear(w);
}

void win_clear(struct window *w) {
    memset(w->cell, ' ', sizeof w->cell);
    w->x = 1;
    w->y = 1;
}

void win_goto(struct window *w, int x, int y) {
    w->x = x < 1 ? 1 : x > WIN_COLS ? WIN_COLS : x;
    w->y = y < 1 ? 1 : y > w->rows ? w->rows : y;
}

static int new_line(struct window *w) {
    w->x = 1;
    if (w->y < w->rows) {
        w->y++;
        return 0;
    }
    // The cursor stays on the last row; with one row this moves nothing.
    memmove(w->cell[0], w->cell[1], (size_t)(w->rows - 1) * WIN_COLS);
    memset(w->cell[w->rows - 1], ' ', WIN_COLS);
    return WIN_SCROLLED;
}

int win_put(struct window *w, uint8_t b) {
    switch (b) {
    case '\n':
        return new_line(w);
    case '\r':
        w->x = 1;
        return 0;
    case '\b':
        if (w->x > 1)
            w->x--;
        return 0;
    case '\a':
        return WIN_BEEP;
    case '\t':
        // Column 1 goes to 9; columns 73 to 80 give 81, which wraps.
        w->x = ((w->x - 1) / 8 + 1) * 8 + 1;
        return w->x > WIN_COLS ? new_line(w) : 0;
    }
    w->cell[w->y - 1][w->x - 1] = b;
    // Wrapping at once keeps x within 1..80 for the next write.
    if (++w->x > WIN_COLS)
        return WIN_DREW | new_line(w);
    return WIN_DREW;
}

struct win_layout win_layout_for(int term_rows, int win_rows, int status_needed, int status_most) {
    struct win_layout l = {0, 0, term_rows < WIN_MENU_ROWS + 1};
    if (l.too_small)
        return l;
    int status =
        status_needed < term_rows - WIN_MENU_ROWS ? status_needed : term_rows - WIN_MENU_ROWS;
    if (status < 0)
        status = 0;
    l.view_rows = term_rows - status < win_rows ? term_rows - status : win_rows;
    l.status_rows = term_rows - l.view_rows;
    // With 30 terminal rows, 25 window rows, 2 needed and 3 at most, 5 left over become 3.
    if (l.status_rows > status_most)
        l.status_rows = status_most > status ? status_most : status;
    return l;
}

void view_home(struct win_view *v) {
    v->top = 1;
}

int view_follow(struct win_view *v, int y) {
    int top = v->top;
    if (y < v->top)
        v->top = y;
    else if (y >= v->top + v->rows)
        v->top = y - v->rows + 1;
    return v->top - top;
}

void view_resize(struct win_view *v, int rows, int y) {
    v->rows = rows < 1 ? 1 : rows;
    // From the top, following row 20 with 10 rows gives top 11.
    v->top = 1;
    view_follow(v, y);
}
