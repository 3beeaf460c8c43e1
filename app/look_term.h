// The operator's terminal for the check's looks: the controlling terminal, whatever standard
// output is (the report may go to a file). Single keys while a look waits, a line for a note,
// and its modes given back on every way out: the end, an ending signal, a stop (Ctrl-Z).
#pragma once

#include "check/look.h"

// Whether the program has a terminal to ask on; why not (the system's words) otherwise.
bool look_term_there(const char **why);
// In the parent, before the check: the terminal opened and its modes saved, each look to wait
// timeout_s for a key.
void look_term_start(int timeout_s);
// In the parent, after the check: its modes as they were, whatever became of the check.
void look_term_restore(void);
// The check_look_ask of a check run on this terminal.
void look_term_ask(const check_look_prompt *prompt, check_look_answer *answer);
