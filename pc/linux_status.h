// The status area below the window: a line for each port, drawn from the ports' records, the
// line monitor, a trace that had to stop, and a hint about glyphs.
#pragma once

// hint: in the plain C locale the glyphs are ASCII stand-ins, though the terminal could likely
// show them: until the first key, the last status line says how to get them.
void status_start(bool hint);
int status_rows_wanted(void); // lines the ports' status would like
int status_rows_most(void);   // and one more, for a trace that had to stop, where there is room
// Hands the status area to the screen when it has changed since it was last shown.
void status_show(void);
void status_repaint(void);   // the next status_show hands it over whether it changed or not
void status_key_taken(void); // a key was read: the hint has been seen
