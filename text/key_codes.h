// PC key codes as the keyboard service gives them: the scan code in the high byte, the character
// in the low byte (0 for function and cursor keys).
#pragma once

#include <stdint.h>

// ESC leaves every screen and, at the menu, the program; the keyboard gives it at end of input.
enum : uint16_t { KEY_ESC = 0x011B };
