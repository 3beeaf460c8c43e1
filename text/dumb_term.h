// A terminal that takes no sequences: TERM unset, empty or "dumb" (an editor's shell buffer, a
// serial console logged plain). It gets text only: no colour, no cursor moves, no status line.
#pragma once

#include <stdlib.h>
#include <string.h>

inline bool term_is_dumb(void) {
    const char *term = getenv("TERM");
    return !term || !*term || strcmp(term, "dumb") == 0;
}
