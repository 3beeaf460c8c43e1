// The text window on the terminal and the status area below it. The screen draws what it is
// given and asks no other part of the machine for anything; it implements the text window of
// pc/pc.h (scr_clear, scr_goto, scr_printf).
#pragma once

#include "text/status_fit.h"

// Lays out the window's view and the status area below it: the status area gets the lines it
// needs as far as the view keeps the menu's rows, and up to status_most where the terminal has
// lines left below the whole window.
void screen_start(int status_needed, int status_most);
void screen_relayout(int status_needed, int status_most); // after a resize or a stop: repaint
int screen_status_rows(void); // lines the status area has (fewer in a short terminal)
// The status area's lines, the rest blank.
void screen_status(const char lines[][STATUS_LINE_BYTES], int n);
void screen_flush(void); // everything written so far goes to the terminal, as far as it takes it
// Output waits for the terminal: the fd to wait on for room, -1 when nothing waits.
int screen_output_waiting(void);
// The terminal has room: more of the output is written. True when output was dropped while the
// terminal took none and the screen must now be repainted (term_redraw).
bool screen_output_ready(void);
void screen_restore(void); // the terminal's modes back as they were; cursor below everything
void screen_size(int *rows, int *cols); // the window's size; 25x80 when it is not a terminal
