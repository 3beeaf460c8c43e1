// The view on dspsim's own terminal: the display as it stands, redrawn as it changes, written
// without ever waiting for a terminal that lags (sim/view.cpp).
#pragma once

#include "sim/sim.h"

// Output goes through a non-blocking description of dspsim's own where it can.
void open_screen(sim *s);
void screen_add_str(sim *s, const char *t);
// Whether the terminal has not yet taken all that was written to it.
bool screen_pending(const sim *s);
// The view composed again when it changed and the terminal took the last one.
void redraw(sim *s);
// Takes the terminal, in the foreground only; gives it back as it was.
void take_terminal(sim *s);
void give_terminal_back(sim *s);
// What gives the terminal back its cursor and wrapping; a fault's handler writes it as it is.
inline const char give_modes[] = "\x1b[?7h\x1b[?25h";
