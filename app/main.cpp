// dspdemo: demonstrates and tests a 40-position serial character display from one text menu.
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "app/check_run.h"
#include "app/displays.h"
#include "app/judge.h"
#include "app/look_term.h"
#include "app/replay.h"
#include "app/runner.h"
#include "app/soak.h"
#include "console/console.h"
#include "cli/cli.h"
#include "pc/start.h"
#include "serial/list.h"
#include "serial/serial.h"

// Options without a short letter take a code of their own from CLI_LONG_ONLY up.
enum {
    // The codes share one switch in read_options with the short letters, so each must differ from
    // the others and from any letter in the table. Only the first value is set and the rest count
    // up from it, which leaves the order free. A new option needs a code here unless it has a
    // letter, a row in options[] and a case in read_options.
    OPT_COM1 = CLI_LONG_ONLY,
    OPT_COM2,
    OPT_CHECK,
    OPT_JUNIT,
    OPT_TRACE,
    OPT_REPLAY,
    OPT_COMPARE,
    OPT_FIND,
    OPT_RESET,
    OPT_LOOK,
    OPT_LOOK_TIMEOUT,
    OPT_REPEAT,
    OPT_FOR,
    OPT_JUDGE,
    OPT_JUDGE_TIMEOUT,
    OPT_UNIT,
    OPT_DISPLAYS,
    OPT_JSON
};

// How long a look waits for the operator's key unless --look-timeout says otherwise.
const int LOOK_TIMEOUT_S = 120;

// A row holds the code cli_next gives back, the long name, the name of its argument (nullptr for a
// plain flag) and the help text, broken by hand with \n. The defaults quoted in the texts, 120 and
// 30 seconds, are typed in: they must be changed together with LOOK_TIMEOUT_S and JUDGE_TIMEOUT_S.
static const struct cli_option options[] = {
    {OPT_COM1, "com1", "DEV",
     "the device behind COM1: a tty path, rfc2217://HOST:PORT\n"
     "or socket://HOST:PORT on a serial server, virtual or\n"
     "none (over DSPDEMO_COM1)"},
    {OPT_COM2, "com2", "DEV", "the device behind COM2 (over DSPDEMO_COM2)"},
    {'l', "list", nullptr,
     "list the local serial ports, and whether each is free\n"
     "(not a serial server's)"},
    {OPT_CHECK, "check", nullptr,
     "check the displays on the devices named after the\n"
     "options (none: the one behind COM2) without the menu,\n"
     "each at the same time, and report; see below"},
    {OPT_FIND, "find", nullptr,
     "only look for the rate at which each display named\n"
     "after the options (none: the one behind COM2)\n"
     "answers, all at the same time; see below"},
    {OPT_RESET, "reset", nullptr,
     "with --find: also set each display found back to\n"
     "9600 baud"},
    {OPT_LOOK, "look", nullptr,
     "with --check: then show what the display's glass\n"
     "should show and ask the operator, y, n or s; see below"},
    {OPT_LOOK_TIMEOUT, "look-timeout", "SECONDS",
     "with --look: a look not answered in SECONDS is\n"
     "skipped (default 120)"},
    {OPT_JUDGE, "judge", "CMD",
     "with --check: after each step that changes the glass\n"
     "run CMD by the shell to judge it; see below"},
    {OPT_JUDGE_TIMEOUT, "judge-timeout", "SECONDS",
     "with --judge: a judge still running after SECONDS is\n"
     "killed and could not judge (default 30)"},
    {'v', "verbose", nullptr,
     "with --check: the report also shows the glass each\n"
     "step must show after it"},
    {OPT_UNIT, "unit", "ID",
     "with --check or --replay: the unit under test (a\n"
     "serial number), named in the report, the JUnit XML,\n"
     "the results file and to the judge"},
    {OPT_DISPLAYS, "displays", "FILE",
     "the displays to check, find or replay to, from FILE:\n"
     "NAME DEVICE [unit=ID] a line, # a comment; in place\n"
     "of the devices after the options"},
    {OPT_JSON, "json", "FILE",
     "with --check or --replay --compare: also write the\n"
     "results as one JSON document; see dspdemo-json(5)"},
    {OPT_REPEAT, "repeat", "N",
     "with --check: a soak, N rounds of the check on each\n"
     "display, with a live line and a summary; see below"},
    {OPT_FOR, "for", "DURATION",
     "with --check: a soak of rounds for DURATION (8h, 90m,\n"
     "1h30m, 45s, or seconds)"},
    {OPT_JUNIT, "junit", "FILE",
     "with --check or --replay --compare: also write the\n"
     "report as JUnit XML"},
    {OPT_REPLAY, "replay", "TRACE",
     "send the bytes a trace recorded going to the display\n"
     "again, with their times, to the devices named after\n"
     "the options (none: the one behind COM2); see below"},
    {OPT_COMPARE, "compare", nullptr,
     "with --replay: judge each reply against the recorded\n"
     "one and report as --check does"},
    {OPT_TRACE, "trace", "FILE",
     "every byte on the ports with its time, decoded,\n"
     "to FILE (truncated; a FIFO is followed live)"},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version, and the commit it was built from"},
};
// The help: what the program is, then its options from the table above, then the rest.
static const char help_head[] =
    "Usage: dspdemo [OPTION]...\n"
    "\n"
    "Demonstrates and tests a 40-position serial character display from one menu.\n"
    "\n";
// Plain text, with nothing in it computed: the rates, the step numbers and the exit statuses are
// promises to scripts and operators. A change to what a run returns or to which options go
// together has to be made here as well.
static const char help_tail[] =
    "\n"
    "Keys at the menu:\n"
    "  F1   PC port (COM1/COM2) and baud rate   F6   clear a range of positions\n"
    "  F2   display baud rate (PC follows)      F7   demo by layer and mode\n"
    "  F3   international character set         F8   display / printer switch\n"
    "  F4   save demo view data into a layer    F9   read the display's contents back\n"
    "  F5   display cursor position             F10  fill all 40 positions\n"
    "  ESC  quit; any other key is echoed and sent to the display as it is\n"
    "\n"
    "Serial ports:\n"
    "  --com1/--com2, or else DSPDEMO_COM1/DSPDEMO_COM2, name the device behind each:\n"
    "    a tty path   /dev/ttyUSB0, /dev/ttyS1, a pseudo-terminal, a symlink to one\n"
    "    virtual      the built-in virtual display, shown below the menu\n"
    "    none         not connected: bytes go nowhere, nothing is received\n"
    "  Defaults: COM1 none, COM2 virtual.\n"
    "  The program starts on COM2 at 9600 baud, 8 data bits, no parity, 1 stop bit;\n"
    "  F1 and F2 change the rate. No flow control. A port is held exclusively while\n"
    "  the program runs; one that cannot be opened is named on the status line and\n"
    "  tried again at every menu draw.\n"
    "\n"
    "Examples:\n"
    "  dspdemo                          the virtual display on COM2\n"
    "  dspdemo --com2 /dev/ttyUSB0      a display on a USB serial adapter\n"
    "  dspdemo --com1 /dev/ttyUSB0 --com2 none\n"
    "\n"
    "Unattended check (--check [DEV]...):\n"
    "  Without the menu and without a terminal, each display is put through nine\n"
    "  steps on the same frames, gaps and exchange as the menu's: start-up and an\n"
    "  answer, clear 1-40, 40 characters, HELLO at 21, clear 5-8 and 40 to 31, the\n"
    "  fill, each international set, the rate sweep 4800 to 150 and back, printer\n"
    "  on and off. Each step's result rests on the display's read-back, which is\n"
    "  assumed to be its 40 positions in order and ETB, as the virtual display\n"
    "  answers; an answer of another length is \"read-back not comparable\". The\n"
    "  display should be at 9600 baud; one that does not answer there is looked for\n"
    "  at the other rates and set back to 9600. It is left at 9600, set 0, cleared.\n"
    "  Exit status: 0 all passed, 1 a step failed, 2 bad usage, a port that\n"
    "  cannot be opened, a device gone or an output that cannot be written, 3 a\n"
    "  read-back not comparable, 128+n stopped by signal n (the report is written).\n"
    "  dspdemo --check                          the display behind COM2\n"
    "  dspdemo --check --junit r.xml /dev/ttyUSB0 /dev/ttyUSB1\n"
    "\n"
    "Finding a display's rate (--find [--reset] [DEV]...):\n"
    "  Asks each display for its view data at 9600 baud, then at 150, 300, 600,\n"
    "  1200, 2400 and 4800, the PC following, and prints the rate at which it\n"
    "  answers twice with 40 positions and ETB, or \"no answer at any rate\". With\n"
    "  --reset the rate command to 9600 goes out at that rate, and the line says\n"
    "  whether the display answers at 9600 then. At most about 8 s a display.\n"
    "  Exit status: 0 every display found (and set back), 1 one not found (or not\n"
    "  answering at 9600 once set back), 2 bad usage or a port that cannot be opened.\n"
    "  dspdemo --find --reset /dev/ttyUSB0\n"
    "\n"
    "The operator's look (--check --look [DEV]):\n"
    "  After the nine steps, what no read-back can tell: all 40 positions lit (the\n"
    "  fill), every other position lit, the cursor at 27, and for each international\n"
    "  set the 12 characters the sets differ in. The terminal draws what the glass\n"
    "  should show and the operator answers with one key: y as shown, n not as\n"
    "  shown (then a one-line note, Enter ends it), s skip. Each answer is a step\n"
    "  of the report of its own, with its time; a look without a key within the\n"
    "  time-out is skipped. Needs a terminal; one display at a time.\n"
    "  dspdemo --check --look --junit r.xml /dev/ttyUSB0\n"
    "\n"
    "The judge of the glass (--check --judge CMD [--unit ID] [DEV]...):\n"
    "  After each step that changes what the glass shows (2 to 6, and each set of\n"
    "  step 7) CMD is run by the shell while the display shows it, with the step's\n"
    "  facts in its environment: DSPDEMO_EXPECT (the 40 positions the glass must\n"
    "  show, in UTF-8), DSPDEMO_EXPECT_HEX, DSPDEMO_STEP, DSPDEMO_SET, DSPDEMO_DEVICE\n"
    "  and DSPDEMO_UNIT. Exit status 0 is as expected, 1 not as expected, anything\n"
    "  else, a signal or the time-out could not judge. Its first line may say\n"
    "  confidence=0.97 image=PATH note=TEXT (each optional); the rest is kept as its\n"
    "  output. Each judgement is a step of the report, and a testcase in JUnit with\n"
    "  the image as [[ATTACHMENT|PATH]]. dspsim --glass FILE stands in for a camera.\n"
    "  dspdemo --check --judge ./camera-judge --unit SN0042 /dev/ttyUSB0\n"
    "\n"
    "Soak (--check --repeat N or --for DURATION):\n"
    "  The check's rounds again and again on each display, with a live line per\n"
    "  display (rounds, wrong answers per 1,000 exchanges, reply time p50/p99 of\n"
    "  the last 10 s, reconnects): on the terminal, or a line per 10 s otherwise.\n"
    "  A display that goes away is waited for and taken again. At the end a table\n"
    "  per display and a summary; with --junit a testcase for the rounds and one\n"
    "  per step with the failure counts. A soak with no exchange at all fails.\n"
    "  dspdemo --check --for 8h --junit soak.xml /dev/ttyUSB0\n"
    "\n"
    "Replay (--replay TRACE [--compare] [DEV]...):\n"
    "  Plays the bytes to the display of a trace written by --trace, by the check or\n"
    "  by dspsim again, each with its recorded gap (never shorter than a frame\n"
    "  needs), following its rate changes and repeating its view-data exchanges.\n"
    "  Without --compare the replies are shown; with it each is judged against the\n"
    "  recorded one, with the exit statuses of the check. A trace that is not one of\n"
    "  ours, of another trace format or cut short is refused; nothing is sent.\n"
    "  dspdemo --replay session.txt --compare /dev/ttyUSB0\n"
    "\n"
    "Opening /dev/ttyS* or /dev/ttyUSB* needs membership of the dialout group:\n"
    "  sudo usermod -aG dialout $USER   (then log in again)\n";

// The number of rows is taken from the array itself, so a row added to options[] is counted
// without a change here.
static const struct cli cli = {"dspdemo", options, sizeof options / sizeof options[0], help_head,
                               help_tail};

// What the command line asks for.
struct options_given {
    // False, null and 0 stand for "not given" throughout, and run_devices and take_line_options
    // rely on that to tell an option left out from one named. The strings are optarg's own
    // pointers and not copies; an option given twice keeps its last value.
    bool list = false;
    // The two ports have already gone to serial_choose when these are set. They are kept so that
    // the later code knows whether the line named them: com1 makes --check and --find refuse, com2
    // is passed on to the runs.
    const char *com1 = nullptr, *com2 = nullptr, *junit = nullptr, *trace = nullptr;
    bool check = false, compare = false, find = false, reset = false;
    const char *replay = nullptr;
    bool look = false;
    // In seconds. 0 cannot be a value the user gave, since read_options ends on it, so it is free
    // to mean "use the default".
    int look_timeout = 0;
    const char *judge = nullptr, *unit = nullptr, *displays = nullptr, *json = nullptr;
    int judge_timeout = 0;
    bool verbose = false;
    long repeat = 0;
    // In microseconds, as soak_duration_us gives it. It may be set together with repeat; soak_run
    // then gets both.
    int64_t for_us = 0;
};

// A time-out of 1 to 86400 seconds as given, or 0 for anything else.
static int timeout_seconds(const char *arg) {
    // strtol leaves here the first character it did not use: for "90" that is the closing NUL, for
    // "90s" the 's', which makes the argument invalid.
    char *end;
    // strtol sets errno on overflow but never clears it, so an error left by an earlier call would
    // otherwise refuse a good number.
    errno = 0;
    long t = strtol(arg, &end, 10);
    // The first character must be a digit because strtol itself would take leading blanks and a
    // sign: "+5" and " 5" give 0, and so does an empty argument, whose first character is the NUL.
    // "86400" gives 86400 and "86401" gives 0. The upper bound also means the result fits an int.
    return *arg < '0' || *arg > '9' || *end || errno || t < 1 || t > 86400 ? 0 : (int)t;
}

// A number of rounds from 1; 0 for anything else.
static long rounds_of(const char *arg) {
    char *end;
    errno = 0;
    long n = strtol(arg, &end, 10);
    // The same tests as for a time-out, but with no upper limit except that of a long: a number
    // too large for one sets errno and gives 0.
    return *arg < '0' || *arg > '9' || *end || errno || n < 1 ? 0 : n;
}

// The options into o (the ports and the trace set up as they come); gives the exit status when
// the program is to end now, or -1.
static int read_options(options_given *o, int argc, char **argv) {
    // cli_next gives one code per turn until CLI_END, and status is read only for CLI_EXIT. A bad
    // value returns from inside the loop, so the options after it are not looked at. Which options
    // go together is left to the later functions, since here the rest of the line is not known
    // yet.
    for (int c, status; (c = cli_next(&cli, argc, argv, &status)) != CLI_END;) {
        switch (c) {
        case OPT_COM1:
        case OPT_COM2:
            // The port is chosen at once and not after the loop, whatever run the line turns out
            // to ask for. Whether that run accepts the option is decided in run_devices from the
            // pointer kept below.
            serial_choose(c == OPT_COM1 ? 1 : 2, optarg, c == OPT_COM1 ? "--com1" : "--com2");
            (c == OPT_COM1 ? o->com1 : o->com2) = optarg;
            break;
        case OPT_CHECK:
            o->check = true;
            break;
        case OPT_FIND:
            o->find = true;
            break;
        case OPT_RESET:
            o->reset = true;
            break;
        case OPT_REPLAY:
            o->replay = optarg;
            break;
        case OPT_COMPARE:
            o->compare = true;
            break;
        case OPT_REPEAT:
            // A refused number ends the program here, so a repeat of 0 further on can only mean
            // that the option was not given.
            if ((o->repeat = rounds_of(optarg)) < 1)
                return cli_usage_error(&cli, "--repeat takes a number of rounds from 1, not '%s'",
                                       optarg);
            break;
        case OPT_FOR:
            // A negative result is the refusal; the text itself is taken apart in
            // soak_duration_us.
            o->for_us = soak_duration_us(optarg);
            if (o->for_us < 0)
                return cli_usage_error(&cli,
                                       "--for takes a duration such as 8h, 90m, 1h30m, 45s or "
                                       "a number of seconds, not '%s'",
                                       optarg);
            break;
        case OPT_JUNIT:
            o->junit = optarg;
            break;
        case OPT_LOOK:
            o->look = true;
            break;
        case OPT_LOOK_TIMEOUT:
            if ((o->look_timeout = timeout_seconds(optarg)) == 0)
                return cli_usage_error(
                    &cli, "--look-timeout takes seconds from 1 to 86400, not '%s'", optarg);
            break;
        case OPT_JUDGE:
            o->judge = optarg;
            break;
        case OPT_JUDGE_TIMEOUT:
            if ((o->judge_timeout = timeout_seconds(optarg)) == 0)
                return cli_usage_error(
                    &cli, "--judge-timeout takes seconds from 1 to 86400, not '%s'", optarg);
            break;
        case 'v':
            o->verbose = true;
            break;
        case OPT_UNIT:
            o->unit = optarg;
            break;
        case OPT_DISPLAYS:
            o->displays = optarg;
            break;
        case OPT_JSON:
            o->json = optarg;
            break;
        case 'l':
            o->list = true;
            break;
        case OPT_TRACE:
            // The trace is set up while the options are still being read, before any port is used.
            // The name is kept too, because run_devices tests whether it can be written and the
            // runs take it as an argument.
            pc_trace(optarg, cli_version());
            o->trace = optarg;
            break;
        // cli_next has settled the matter itself and left the exit status in status. That may be
        // 0, which is why going on is told by -1 and not by 0.
        case CLI_EXIT:
            return status;
        }
    }
    return -1;
}

// The options that do not go together refused, then the run asked for; gives its exit status.
static int run_devices(const options_given *o, int argc, char **argv);

// A list of displays stands for the devices after the options.
static int run(const options_given *o, int argc, char **argv) {
    if (!o->displays)
        return run_devices(o, argc, argv);
    // After the options optind is the index of the first operand, so a smaller optind than argc
    // means devices were named as well. Refusing them here also guarantees below that argv up to
    // optind is the whole line.
    if (optind < argc)
        return cli_usage_error(&cli,
                               "--displays names the devices; name none after the options "
                               "('%s')",
                               argv[optind]);
    if (!o->check && !o->find && !o->replay)
        return cli_usage_error(&cli, "--displays goes with --check, --find or --replay");
    // One unit cannot stand for several displays. It is refused before the list is read, so
    // take_line_options never sees --unit together with a list.
    if (o->unit)
        return cli_usage_error(&cli, "--unit does not go with --displays; give each display "
                                     "its unit=ID in the list");
    // Status 2 is the one the help gives for bad usage.
    if (!displays_read(o->displays))
        return 2;
    // The devices of the list in place of the operands: argv[0] and the list.
    static std::vector<char *> args;
    // Everything up to optind is copied so that optind, which getopt set for the real line, still
    // points at the first device. With `dspdemo --check --displays f` optind is 4; three displays
    // in f make indexes 4 to 6 the devices and argc 7, so argc - optind is 3 as if they had been
    // typed. The vector is static so that the array stays in place after this function has
    // returned.
    args.assign(argv, argv + optind);
    for (int i = 0; i < displays_count(); i++)
        args.push_back(displays_devices()[i]);
    // An argument vector ends with a null pointer that argc does not count, hence the size less
    // one below.
    args.push_back(nullptr);
    return run_devices(o, (int)args.size() - 1, args.data());
}

// The line's options of the check (a judge, the verbose form, the unit, the results file),
// checked and handed on; 0, or the status of a usage error.
static int take_line_options(const options_given *o, int ndev) {
    // A time-out that was given is at least 1, so testing for non-zero is testing whether the
    // option was there.
    if (o->judge_timeout && !o->judge)
        return cli_usage_error(&cli, "--judge-timeout goes with --judge");
    if ((o->judge || o->verbose) && !o->check)
        return cli_usage_error(&cli, "--judge and --verbose go with --check");
    if (o->unit && !o->check && !o->replay)
        return cli_usage_error(&cli, "--unit goes with --check or --replay");
    // A judgement belongs to a step of a single check; the rounds of a soak are run by soak_run,
    // which is handed no judge.
    if (o->judge && (o->repeat || o->for_us))
        return cli_usage_error(&cli, "--judge does not go with --repeat or --for");
    // ndev counts only the devices named. None at all is accepted, as the run then takes the one
    // display behind COM2.
    if (o->unit && ndev > 1)
        return cli_usage_error(&cli, "--unit names one unit; name one device (or give each "
                                     "display its unit in a list of displays)");
    // Registered only once the refusals that concern the judge are past. `--judge-timeout 45`
    // gives each judgement 45 seconds, and without the option the 0 is replaced by
    // JUDGE_TIMEOUT_S, 30.
    if (o->judge)
        judge_command_use(o->judge, o->judge_timeout ? o->judge_timeout : JUDGE_TIMEOUT_S);
    if (o->json && !o->check && !o->compare)
        return cli_usage_error(&cli, "--json goes with --check or --replay --compare");
    // Which run follows is decided later in run_devices, so the check, the replay and the soak are
    // all told the name, null when no file is wanted. A new kind of run that writes results needs
    // its own line here.
    check_run_json(o->json);
    replay_run_json(o->json);
    soak_run_json(o->json);
    check_run_verbose(o->verbose);
    check_run_unit(o->unit);
    runner_unit(o->unit);
    return 0;
}

// Tests and dispatch are mixed on purpose of order: --find, --replay, the soak and the check each
// return from their own branch, and what is left is --list or the menu. A test placed after a
// branch is not reached by that kind of run, so a new rule has to stand before the branch it
// concerns. argv may be the real line or the one run() built from a list; optind fits both.
static int run_devices(const options_given *o, int argc, char **argv) {
    if (o->look_timeout && !o->look)
        return cli_usage_error(&cli, "--look-timeout goes with --look");
    // Any status but 0 is a usage error already reported. This comes before the dispatch because
    // the check, the replay and the soak read the settings it hands on.
    if (int status = take_line_options(o, argc - optind))
        return status;
    if (o->look && !o->check)
        return cli_usage_error(&cli, "--look goes with --check");
    if (o->reset && !o->find)
        return cli_usage_error(&cli, "--reset goes with --find");
    // --junit is refused here, which is why the call for --find below can pass nullptr for the
    // report.
    if (o->find && (o->check || o->list || o->replay || o->junit))
        return cli_usage_error(&cli, "--find goes with none of --check, --list, --replay, --junit");
    // Only COM2's display is looked for: a COM1 named for it would be ignored.
    if (o->find && o->com1)
        return cli_usage_error(&cli, "--com1 does not go with --find; name the devices after the "
                                     "options");
    // An unattended run refuses a trace it cannot write before anything is sent, as it does a
    // report; the menu says so on its screen and goes on.
    char unwritable[PATH_MAX + 64];
    // The test is made only for the three runs that work without the menu. When the trace cannot
    // be written, unwritable receives the text to print, and the run ends before a port is opened.
    if (o->trace && (o->check || o->find || o->replay) &&
        !pc_trace_writable(o->trace, unwritable, sizeof unwritable)) {
        fprintf(stderr, "dspdemo: --trace: %s\n", unwritable);
        return 2;
    }
    // Finding a rate goes through check_run like the check itself, and the job tells them apart.
    // With no device named the count is 0, and com2 is passed for that case.
    if (o->find)
        return check_run(argc - optind, argv + optind, o->com2, nullptr, o->trace,
                         o->reset ? JOB_FIND_RESET : JOB_FIND);
    if (o->replay && (o->check || o->list))
        return cli_usage_error(&cli, "--replay goes with neither --check nor --list");
    if (o->compare && !o->replay)
        return cli_usage_error(&cli, "--compare goes with --replay");
    if (o->junit && !o->check && !o->compare)
        return cli_usage_error(&cli, "--junit goes with --check or --replay --compare");
    // From here on --replay is out of the way, so the tests below deal with the check, the soak,
    // the list and the menu.
    if (o->replay)
        return replay_run(o->replay, o->compare, argc - optind, argv + optind, o->com2, o->junit,
                          o->trace);
    if (o->check && o->list)
        return cli_usage_error(&cli, "--check and --list do not go together");
    // The check talks to COM2's display only: a COM1 named for it would be ignored.
    if (o->check && o->com1)
        return cli_usage_error(&cli, "--com1 does not go with --check; name the devices to check "
                                     "after the options");
    if (o->look && (o->repeat || o->for_us))
        return cli_usage_error(&cli, "--look does not go with --repeat or --for");
    // The count includes displays that came from a list: --displays with two lines is refused here
    // just as two devices typed on the line are.
    if (o->look && argc - optind > 1)
        return cli_usage_error(&cli, "--look asks about one display at a time; name one device");
    if (o->look) {
        const char *why;
        // The controlling terminal is tried, not standard output, so a report sent to a file does
        // not prevent the look. Trying it now ends the program before anything has gone to the
        // display, and why holds the system's reason.
        if (!look_term_there(&why))
            return cli_usage_error(
                &cli, "--look needs a terminal for the operator to answer on (%s)", why);
        // Only switches the looks on for the check_run further down; no question is asked yet. A
        // look_timeout of 0 means the option was left out and gives LOOK_TIMEOUT_S, 120 seconds.
        check_run_look(o->look_timeout ? o->look_timeout : LOOK_TIMEOUT_S);
    }
    if ((o->repeat || o->for_us) && !o->check)
        return cli_usage_error(&cli, "--repeat and --for go with --check");
    // Must come before the plain check: a soak has check set too, and the branch below would run
    // it as a single round. Either limit is enough to ask for a soak, and the one not given is
    // passed as 0.
    if (o->check && (o->repeat || o->for_us))
        return soak_run(argc - optind, argv + optind, o->com2, o->junit, o->trace, o->repeat,
                        o->for_us);
    if (o->check)
        return check_run(argc - optind, argv + optind, o->com2, o->junit, o->trace, JOB_CHECK);
    // Devices after the options mean something only to the runs that have returned by now. With
    // --list or the menu a leftover word is an error, so a device typed without --check is
    // reported and not ignored.
    if (optind < argc)
        return cli_usage_error(&cli, "unexpected argument '%s'", argv[optind]);
    if (o->list)
        return list_ports();
    // At the menu a server that does not answer must not hold the keys.
    serial_connect_in_background();
    // The ports and the trace need no arguments here: read_options has already handed them on. The
    // background setting above has to come first, before pc_start is given the serial line.
    pc_start(&serial_line);
    main_run();
    // Ends the process with status 0 once the menu has been left. Nothing follows it in a function
    // that must give an int, so it must not return.
    pc_exit(0);
}

int main(int argc, char **argv) {
    options_given o;
    int done = read_options(&o, argc, argv);
    // A status of 0 ends the program as well, so the test is for not negative; -1 alone means that
    // there is a run to start.
    if (done >= 0)
        return done;
    return run(&o, argc, argv);
}
