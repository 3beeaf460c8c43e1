// The search for the rate a display is on, shared by --find and the check's rate sweep.
#include <stdio.h>
#include <string.h>

#include "check/rate_search.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"

unsigned rate_baud(int choice) {
    return line_baud((uint8_t)(rate_bits_of_choice(choice) | 3));
}

namespace {

void add_tried(check_found *f, int choice) {
    size_t len = strlen(f->tried);
    snprintf(f->tried + len, sizeof f->tried - len, "%s%u", len ? ", " : "", rate_baud(choice));
}

// What came at a rate that was not an answer, the first time it did.
void note_odd(check_found *f, int choice, const check_answer *a) {
    if (f->odd[0] || a->len == 0)
        return;
    if (a->ended)
        snprintf(f->odd, sizeof f->odd, "at %u baud %d bytes to ETB, not 40 positions and ETB",
                 rate_baud(choice), a->len);
    else
        snprintf(f->odd, sizeof f->odd, "at %u baud %d bytes without ETB", rate_baud(choice),
                 a->len);
}

} // namespace

bool rate_answer_whole(const check_answer *a) {
    return a->ended && a->len == CHECK_POSITIONS + 1;
}

bool rate_search(rate_ask ask, void *ctx, int first, int skip, check_found *found) {
    found->choice = 0;
    found->tried[0] = 0;
    if (skip)
        add_tried(found, skip);
    // The slowest rates first: an answer at 150 baud takes 2.7 s, twice over, and at 300 half
    // that, so they are asked for before the time-outs of the faster rates add up. Found at any
    // rate, the search then takes less than 8 s.
    int order[RATE_CHOICES + 1], n = 0;
    if (first && first != skip)
        order[n++] = first;
    for (int c = RATE_CHOICES; c >= 1; c--)
        if (c != first && c != skip)
            order[n++] = c;
    for (int i = 0; i < n; i++) {
        int c = order[i];
        add_tried(found, c);
        check_answer a;
        if (!ask(ctx, c, &a))
            return false;
        if (!rate_answer_whole(&a)) {
            note_odd(found, c, &a);
            continue;
        }
        // Twice: one answer could be a chance; two in a row are the display's.
        if (!ask(ctx, c, &a))
            return false;
        if (rate_answer_whole(&a)) {
            found->choice = c;
            return true;
        }
        note_odd(found, c, &a);
    }
    return true;
}
