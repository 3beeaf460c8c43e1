// What the line lost: the bytes meant for it that never went out, named as the operator knows
// them: a frame by its letter, the printer switch, the fill, typed characters.
//
// Every byte meant for the line passes through here, sent or not, in order, so that a byte is
// known as part of the frame or the sequence around it. The losses add up until a byte goes out
// whole: one that does not belong to something already broken.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "protocol/frames.h"

enum { LL_LETTERS = 6 }; // frame letters named; more are counted

// Frames, printer switches, fills and typed characters lost.
struct ll_tally {
    uint8_t letters[LL_LETTERS];
    int frames, switches, fills, typed;
};

struct line_loss {
    fd_decoder dec; // the stream as the program meant it
    // What is being sent now, and whether a byte of it was lost.
    uint8_t unit; // ll_unit of the current byte's unit
    uint8_t letter;
    bool unit_lost;
    int fill_len;          // fill bytes so far in the current fill
    struct ll_tally since; // lost since the last byte that went out whole
    struct ll_tally run;   // lost in the whole run: what was lost stays lost
    char just_lost[32];    // what the last byte ended that was lost ("frame P"), or ""
};

void ll_start(struct line_loss *l);
// The next byte meant for the line, and whether it went out.
void ll_byte(struct line_loss *l, uint8_t byte, bool sent);
// Whether anything is lost since the last byte that went out whole.
bool ll_any(const struct line_loss *l);
// Whether the bytes so far leave a frame or a sequence open, so that the next byte would only
// continue it: a port that failed is not opened again in the middle of one.
bool ll_in_unit(const struct line_loss *l);
// "frame P", "frames P, C, fill, 3 typed characters", "printer switch": what was lost since the
// last byte that went out whole, in buf.
const char *ll_text(const struct line_loss *l, char *buf, size_t size);
// The same for the whole run, though bytes went out whole since.
bool ll_any_run(const struct line_loss *l);
const char *ll_text_run(const struct line_loss *l, char *buf, size_t size);
// What the last byte given to ll_byte ended that was lost, one at a time, for the trace: "frame
// P", "printer switch", "fill", "typed character 41"; "" when it ended nothing lost.
const char *ll_just_lost(const struct line_loss *l);
