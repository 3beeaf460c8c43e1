// Signals. A handler only notes its signal and wakes any wait through a pipe; what the signal
// means is done outside the handler, by the wait that sees it (pc/linux_wait.h).
#pragma once

// The pipe, SIGPIPE ignored, and the ending signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT) caught.
// end is the program's one way out, given from above so that a wait at any level can take it;
// it is called with 128 + the signal and does not return. Null: an ending signal ends nothing,
// and sig_ending gives it to whoever asks.
void sig_start(void (*end)(int status));
int sig_ending(void);             // the ending signal that came, or 0
void sig_catch_job_control(void); // SIGTSTP, SIGCONT and SIGWINCH as well
int sig_fd(void);                 // readable while a signal waits to be handled

// Ends the program on a waiting ending signal and leaves the others waiting: for waits that
// must not draw, such as output waiting for the terminal.
void sig_end_if_ending(void);
// False when no signal waits. Otherwise ends the program on an ending signal, and the others
// are then taken one by one with sig_take.
bool sig_handle_begin(void);
bool sig_take(int sig); // whether sig was waiting; it is not any more
// Stops the program as SIGTSTP's default action does; returns once it is continued.
void sig_stop_self(void);
