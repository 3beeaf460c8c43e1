// The bytes the display is sent and answers, as a test expects to see them on the line. Written
// out here rather than taken from the program, so that a fault in the program's own frames shows.
#pragma once

#include <string>

namespace frames {

inline const char EOT = '\x04', SOH = '\x01', ETB = '\x17';
inline const char fill_byte = '\xB2'; // what F10 sends 40 times

// EOT SOH, the command letter and its parameters, ETB.
inline std::string frame(const std::string &command) {
    return std::string{EOT, SOH} + command + ETB;
}
// The same from the letter and one or two parameter bytes as they go on the line:
// frame('P', 0x3C).
inline std::string frame(char letter, int p1, int p2 = 0) {
    std::string command = {letter, (char)p1};
    if (p2)
        command += (char)p2;
    return frame(command);
}
// A position or a count of the display (1-40) as a parameter byte.
inline char number(int n) {
    return (char)(0x30 + n);
}

inline const std::string start = frame({'L', '\x01'});    // sent once at start-up
inline const std::string view_data_request = frame("T0"); // F9
inline std::string cursor(int position) {                 // F5
    return frame({'P', number(position)});
}
inline std::string clear(int from, int to) { // F6, the positions as typed
    return frame({'C', number(from), number(to)});
}
inline std::string demo(int layer, int mode) { // F7
    return frame({'D', number(layer), number(mode)});
}
inline std::string baud(char rate_digit) { // F2: the rate digit as chosen, 8N1
    return frame({'B', rate_digit, 'N'});
}
// The display's answer to the view-data request: its 40 positions, then ETB.
inline std::string view_data(const std::string &text) {
    return text + std::string(40 - text.size(), ' ') + ETB;
}

} // namespace frames
