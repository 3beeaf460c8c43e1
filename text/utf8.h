// The columns a UTF-8 text takes on the terminal.
#pragma once

// One column for every character: every glyph the program shows (code page 437's, the box and
// block drawing, "…", "·", "→") is one column wide, and a continuation byte adds none.
int utf8_columns(const char *s);
