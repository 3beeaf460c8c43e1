// The command-line conventions both programs share: one table per program gives getopt_long its
// options and the help its option lines; a bad option is named on one line with a pointer to
// --help and exit status 2.
#pragma once

#include <stdio.h>

struct cli_option {
    int val;          // a letter for a short option as well, or a code from CLI_LONG_ONLY up
    const char *name; // the long name, without "--"
    const char *arg;  // the argument's name in the help ("DEV"), nullptr for none
    const char *help; // one line; '\n' continues it on the next line, indented
};

enum { CLI_LONG_ONLY = 256, CLI_END = -1, CLI_EXIT = -2 };

struct cli {
    const char *prog;
    const struct cli_option *opts; // with 'h' "help" and 'V' "version" among them
    int count;
    const char *help_head; // the help before the option lines
    const char *help_tail; // and after them
};

// The next option of argv (getopt_long's order and state: optind, optarg), its val; CLI_END
// when only operands are left (from optind on). CLI_EXIT when the program is to end with
// *status: 0 after -h or -V were answered here, 1 if that text could not be written, 2 after a
// bad option or a missing argument was named on stderr.
int cli_next(const struct cli *c, int argc, char **argv, int *status);

// Names an unexpected operand, an empty argument, or anything else wrong with the command line
// as cli_next does: one line on stderr ending in the pointer to --help. Returns 2.
int cli_usage_error(const struct cli *c, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// "0.1.0", and the commit in a build from a git checkout: "0.1.0 (git v0.1.0-3-gabc1234)".
const char *cli_version(void);

// Whether a report written to fd is in colour: only when fd is a terminal, and not when NO_COLOR
// is set and not empty (no-color.org).
bool cli_colour(int fd);
