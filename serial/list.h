// --list: the serial ports of the machine, and whether each is free.
#pragma once

int list_ports(void); // prints them; gives the exit status

// A device named by its adapter's identity, which survives a re-plug into another socket:
// "serial:NUMBER", the USB serial number, through /dev/serial/by-id; "path:1-2.3", the USB port
// (bus 1, port 2 of the root hub, port 3 of the hub there), through /dev/serial/by-path.
bool list_is_identity(const char *name);
// The path of the one device that identity names, into path; false with why when it names
// none or more than one ("serial:A5 matches 2 devices: ...").
bool list_identity_path(const char *name, char *path, size_t path_size, char *why, size_t why_size);
