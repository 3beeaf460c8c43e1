// dspdemo: demonstrates and tests a 40-position serial character display from one text menu.
#include <stdio.h>
#include <string.h>

#include "console/console.h"
#include "pc/start.h"

static const char usage[] =
    "Usage: dspdemo [--help]\n"
    "\n"
    "Demonstrates and tests a 40-position serial character display from one menu.\n"
    "\n"
    "Keys at the menu:\n"
    "  F1   PC port (COM1/COM2) and baud rate     F6   clear a range of positions\n"
    "  F2   display baud rate (PC follows)        F7   demo by layer and mode\n"
    "  F3   display international character set   F8   display / printer switch\n"
    "  F4   save demo view data into a layer      F9   read the display's contents back\n"
    "  F5   display cursor position               F10  fill all 40 positions\n"
    "  ESC  quit; any other key is echoed and sent to the display as it is\n"
    "\n"
    "Serial ports:\n"
    "  DSPDEMO_COM1, DSPDEMO_COM2 name the device behind each port:\n"
    "    a tty path   /dev/ttyUSB0, /dev/ttyS1, a pseudo-terminal, a symlink to one\n"
    "    virtual      the built-in virtual display, shown below the menu\n"
    "    none         not connected: bytes go nowhere, nothing is received\n"
    "  Defaults: DSPDEMO_COM1=none, DSPDEMO_COM2=virtual.\n"
    "  The program starts on COM2 at 9600 baud, 8 data bits, no parity, 1 stop bit;\n"
    "  F1 and F2 change the rate. No flow control. A port is held exclusively while\n"
    "  the program runs; one that cannot be opened is named on the status line and\n"
    "  tried again at every menu draw.\n"
    "\n"
    "Examples:\n"
    "  dspdemo                                  the virtual display on COM2\n"
    "  DSPDEMO_COM2=/dev/ttyUSB0 dspdemo        a display on a USB serial adapter\n"
    "  DSPDEMO_COM1=/dev/ttyS0 DSPDEMO_COM2=none dspdemo\n"
    "\n"
    "Opening /dev/ttyS* or /dev/ttyUSB* needs membership of the dialout group:\n"
    "  sudo usermod -aG dialout $USER   (then log in again)\n";

int main(int argc, char **argv) {
    if (argc > 1) {
        if (argc == 2 && strcmp(argv[1], "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        fprintf(stderr, "dspdemo: unexpected argument '%s' (try 'dspdemo --help')\n", argv[1]);
        return 2;
    }
    pc_start();
    main_run();
    pc_exit(0);
}
