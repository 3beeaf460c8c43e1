// dspdemo: demonstrates and tests a 40-position serial character display from one text menu.
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "core/cli.h"
#include "pc/start.h"

// Options without a short letter take a code of their own from CLI_LONG_ONLY up.
enum { OPT_COM1 = CLI_LONG_ONLY, OPT_COM2 };

static const struct cli_option options[] = {
    {OPT_COM1, "com1", "DEV",
     "the device behind COM1: a tty path, virtual or none\n"
     "(over DSPDEMO_COM1)"},
    {OPT_COM2, "com2", "DEV", "the device behind COM2 (over DSPDEMO_COM2)"},
    {'l', "list", nullptr, "list the serial ports, and whether each is free"},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version, and the commit it was built from"},
};
static void print_help(void);
static const struct cli cli = {"dspdemo", options, sizeof options / sizeof options[0], print_help};

static void print_help(void) {
    fputs("Usage: dspdemo [OPTION]...\n"
          "\n"
          "Demonstrates and tests a 40-position serial character display from one menu.\n"
          "\n",
          stdout);
    cli_print_options(&cli, stdout);
    fputs("\n"
          "Keys at the menu:\n"
          "  F1   PC port (COM1/COM2) and baud rate   F6   clear a range of positions\n"
          "  F2   display baud rate (PC follows)      F7   demo by layer and mode\n"
          "  F3   international character set     F8   display / printer switch\n"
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
          "  dspdemo --com1 /dev/ttyS0 --com2 none\n"
          "\n"
          "Opening /dev/ttyS* or /dev/ttyUSB* needs membership of the dialout group:\n"
          "  sudo usermod -aG dialout $USER   (then log in again)\n",
          stdout);
}

int main(int argc, char **argv) {
    bool list = false;
    for (int c, status; (c = cli_next(&cli, argc, argv, &status)) != CLI_END;) {
        switch (c) {
        case OPT_COM1:
        case OPT_COM2:
            pc_set_port(c == OPT_COM1 ? 1 : 2, optarg);
            break;
        case 'l':
            list = true;
            break;
        case CLI_EXIT:
            return status;
        }
    }
    if (optind < argc)
        return cli_usage_error(&cli, "unexpected argument '%s'", argv[optind]);
    if (list)
        return pc_list_ports();
    pc_start();
    main_run();
    pc_exit(0);
}
