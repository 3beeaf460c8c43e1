// The text window on the terminal and the status area below it. The screen draws what it is
// given and asks no other part of the machine for anything; it implements the text window of
// pc/pc.h (scr_clear, scr_goto, scr_printf).
#pragma once

#include "text/status_fit.h"

void screen_start(int status_rows);    // lay out the window and a status area of so many lines
void screen_relayout(int status_rows); // after a resize or a return from a stop: lay out, repaint
int screen_status_rows(void);          // lines the status area has (fewer in a short terminal)
// The status area's lines, the rest blank.
void screen_status(const char lines[][STATUS_LINE_BYTES], int n);
void screen_flush(void);   // everything written so far reaches the terminal
void screen_restore(void); // the terminal's modes back as they were; cursor below everything
void screen_size(int *rows, int *cols); // the window's size; 25x80 when it is not a terminal
