#include "cli/cli.h"

#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dsp_version.h"
#include "text/dumb_term.h"

enum { MAX_OPTIONS = 32, HELP_COLUMN = 24 };

static const struct cli_option *find(const struct cli *c, int val) {
    for (int i = 0; i < c->count; i++)
        if (c->opts[i].val == val)
            return &c->opts[i];
    return nullptr;
}

static void complain(const struct cli *c, const char *fmt, va_list ap) {
    fprintf(stderr, "%s: ", c->prog);
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, " (try '%s --help')\n", c->prog);
}

int cli_usage_error(const struct cli *c, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    complain(c, fmt, ap);
    va_end(ap);
    return 2;
}

// The long options that `arg` (as typed, "--co" or "--co=x") is a prefix of.
static int prefix_matches(const struct cli *c, const char *arg, char *names, size_t size) {
    const char *word = arg + 2;
    size_t len = strcspn(word, "=");
    int n = 0;
    names[0] = 0;
    for (int i = 0; i < c->count; i++) {
        if (strncmp(c->opts[i].name, word, len) != 0)
            continue;
        size_t used = strlen(names);
        snprintf(names + used, size - used, "%s--%s", n ? ", " : "", c->opts[i].name);
        n++;
    }
    return n;
}

// getopt_long's own messages name no way out, so it stays quiet and the fault is named here.
static int bad_option(const struct cli *c, int r, char **argv) {
    // A long option is always consumed whole, so it is the argument before optind; a short one
    // may sit inside a cluster, and only its letter is known.
    const char *arg = argv[optind - 1];
    bool is_long = strncmp(arg, "--", 2) == 0;
    const struct cli_option *o = optopt ? find(c, optopt) : nullptr;
    if (r == ':' && o) {
        if (is_long)
            cli_usage_error(c, "option '--%s' is missing its %s", o->name, o->arg);
        else
            cli_usage_error(c, "option '-%c' is missing its %s", o->val, o->arg);
    } else if (o && is_long) {
        cli_usage_error(c, "option '--%s' takes no argument", o->name);
    } else if (optopt) {
        cli_usage_error(c, "unknown option '-%c'", optopt);
    } else {
        char names[512];
        if (is_long && arg[2] != '=' && prefix_matches(c, arg, names, sizeof names) > 1)
            cli_usage_error(c, "option '%s' is ambiguous: %s", arg, names);
        else
            cli_usage_error(c, "unknown option '%s'", arg);
    }
    return 2;
}

const char *cli_version(void) {
    static char v[128];
    if (DSP_GIT_DESCRIBE[0])
        snprintf(v, sizeof v, "%s (git %s)", DSP_VERSION, DSP_GIT_DESCRIBE);
    else
        snprintf(v, sizeof v, "%s", DSP_VERSION);
    return v;
}

static void print_version(const struct cli *c) {
    printf("%s %s\n", c->prog, cli_version());
}

// After --help and --version: a text that could not be written (a full disk, a closed pipe) is
// a failure.
static int stdout_status(const struct cli *c) {
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    fprintf(stderr, "%s: cannot write to standard output: %s\n", c->prog, strerror(errno));
    return 1;
}

// The option lines of the help, within 80 columns.
static void print_options(const struct cli *c, FILE *out) {
    for (int i = 0; i < c->count; i++) {
        const struct cli_option *o = &c->opts[i];
        char head[64];
        int len;
        if (o->val > 0 && o->val < CLI_LONG_ONLY)
            len = snprintf(head, sizeof head, "  -%c, --%s", o->val, o->name);
        else
            len = snprintf(head, sizeof head, "      --%s", o->name);
        if (o->arg)
            len += snprintf(head + len, sizeof head - (size_t)len, " %s", o->arg);
        if (len + 2 > HELP_COLUMN)
            fprintf(out, "%s\n%*s", head, HELP_COLUMN, "");
        else
            fprintf(out, "%-*s", HELP_COLUMN, head);
        for (const char *h = o->help; *h;) {
            size_t line = strcspn(h, "\n");
            fprintf(out, "%.*s\n", (int)line, h);
            h += line;
            if (*h == '\n' && *++h)
                fprintf(out, "%*s", HELP_COLUMN, "");
        }
    }
}

static void print_help(const struct cli *c) {
    fputs(c->help_head, stdout);
    print_options(c, stdout);
    fputs(c->help_tail, stdout);
}

int cli_next(const struct cli *c, int argc, char **argv, int *status) {
    struct option longopts[MAX_OPTIONS + 1];
    char shortopts[2 * MAX_OPTIONS + 2] = ":"; // ':' tells a missing argument from the rest
    size_t s = 1;
    int n = c->count < MAX_OPTIONS ? c->count : MAX_OPTIONS;
    for (int i = 0; i < n; i++) {
        const struct cli_option *o = &c->opts[i];
        longopts[i] = {o->name, o->arg ? required_argument : no_argument, nullptr, o->val};
        if (o->val > 0 && o->val < CLI_LONG_ONLY) {
            shortopts[s++] = (char)o->val;
            if (o->arg)
                shortopts[s++] = ':';
        }
    }
    longopts[n] = {nullptr, 0, nullptr, 0};
    shortopts[s] = 0;
    opterr = 0;
    int r = getopt_long(argc, argv, shortopts, longopts, nullptr);
    if (r == -1)
        return CLI_END;
    if (r == '?' || r == ':') {
        *status = bad_option(c, r, argv);
        return CLI_EXIT;
    }
    // "--link=" or --link "": no option here has a use for an empty argument.
    if (optarg && !*optarg) {
        const struct cli_option *o = find(c, r);
        *status = cli_usage_error(c, "option '--%s' has an empty %s", o->name, o->arg);
        return CLI_EXIT;
    }
    if (r == 'h' || r == 'V') {
        if (r == 'h')
            print_help(c);
        else
            print_version(c);
        *status = stdout_status(c);
        return CLI_EXIT;
    }
    return r;
}

bool cli_colour(int fd) {
    const char *no_colour = getenv("NO_COLOR");
    return isatty(fd) && !term_is_dumb() && !(no_colour && *no_colour);
}
