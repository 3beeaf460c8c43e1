// The control bytes on the line to the display. A command frame is EOT SOH, a command letter,
// its parameters and ETB; ESC starts the display/printer switch; the display ends the text it
// sends back with ETB.
#pragma once

enum { EOT = 0x04, SOH = 0x01, ETB = 0x17, ESC = 0x1B };
