// The terminal: raw mode while the program runs, and back to the user's modes while it is
// stopped and at the end.
#include <termios.h>
#include <unistd.h>

#include "pc/linux_screen.h"
#include "pc/linux_signals.h"
#include "pc/linux_status.h"
#include "pc/linux_term.h"

static struct {
    struct termios saved;
    bool have_saved;
    bool raw_now;
    bool keys_from_tty;
} term;

static void enter_raw(void) {
    if (!term.have_saved)
        return;
    struct termios t = term.saved;
    // No echo, no line editing, no signal keys: Ctrl-C and Ctrl-Z are keys for the display.
    t.c_iflag &=
        ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0)
        term.raw_now = true;
}

static void leave_raw(void) {
    if (term.raw_now)
        tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    term.raw_now = false;
}

void term_take(bool keys_from_terminal) {
    term.keys_from_tty = keys_from_terminal;
    if (keys_from_terminal && tcgetattr(STDIN_FILENO, &term.saved) == 0)
        term.have_saved = true;
    enter_raw();
}

void term_give_back(void) {
    leave_raw();
}

bool term_keys_from_terminal(void) {
    return term.keys_from_tty;
}

void term_redraw(void) {
    screen_relayout(status_rows_wanted(), status_rows_most());
    status_repaint();
    status_show();
    screen_flush();
}

void term_stop(void) {
    status_show();
    screen_restore();
    leave_raw();
    sig_stop_self();
    enter_raw();
    term_redraw();
}

void term_continued(void) {
    enter_raw();
    term_redraw();
}
