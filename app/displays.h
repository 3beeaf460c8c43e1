// --displays FILE: a line's displays, one a line: NAME DEVICE [unit=ID], '#' starts a comment.
// NAME names the display in the reports (its testsuite and class in JUnit), DEVICE is named as
// after the options (a tty, serial:NUMBER, path:1-2.3, rfc2217://...), ID is the unit under test.
#pragma once

#include <string>
#include <vector>

struct display_entry {
    std::string name, device, unit;
    int line; // in the file, from 1
};

// The list in path, from now on the run's (displays_at); false once the first fault is said on
// standard error as "dspdemo: FILE:LINE: what".
bool displays_read(const char *path);
// How many the list holds (0: no list), the devices in its order for the modes that take them,
// and entry i.
int displays_count(void);
char *const *displays_devices(void);
const display_entry *displays_at(int i);
