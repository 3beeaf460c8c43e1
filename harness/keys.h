// Keys as a terminal with TERM=screen sends them, the terminal every test runs the programs in:
// application keypad mode on (the program asks for it), cursor keys in normal mode.
#pragma once

#include <string>

namespace keys {

inline const std::string F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR", F4 = "\x1bOS";
inline const std::string F5 = "\x1b[15~", F6 = "\x1b[17~", F7 = "\x1b[18~", F8 = "\x1b[19~",
                         F9 = "\x1b[20~", F10 = "\x1b[21~";
inline const std::string ESC = "\x1b", ENTER = "\r", BACKSPACE = "\x7f";
inline const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
// The keypad's digits; they are not the digits of the main keys.
inline std::string keypad(char digit) {
    return std::string("\x1bO") + (char)('p' + (digit - '0'));
}

} // namespace keys
