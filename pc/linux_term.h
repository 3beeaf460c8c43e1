// The terminal's modes: raw while the program runs, given back while it is stopped and at the
// end; and what a stop, a continue or a resize does to the terminal.
#pragma once

// Standard input is a terminal (decided at the start, while it surely is there): its modes
// are saved and it is put in raw mode.
void term_take(bool keys_from_terminal);
void term_give_back(void); // the modes as they were
bool term_keys_from_terminal(void);

// Stopped from outside: the terminal given back while stopped, taken again afterwards.
void term_stop(void);
void term_continued(void); // continued after a stop that could not be caught: modes again
void term_redraw(void);    // after a resize: the window and the status area laid out and repainted
