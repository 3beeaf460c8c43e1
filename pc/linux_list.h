// --list: the serial ports of the machine, and whether each is free.
#pragma once

int list_ports(void); // prints them; gives the exit status
