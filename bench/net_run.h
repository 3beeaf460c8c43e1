// Displays behind a serial server: Debian's ser2net on 127.0.0.1 in front of pseudo-terminals the
// bench reads, and figures printed, not judged by the main table: key -> line through ser2net
// for dspdemo over rfc2217:// beside pyserial's miniterm (rfc2217://) and socat (its raw port),
// the 10 ms gaps of frames through it, and the check through it against the check on the line.
#pragma once

#include <string>

namespace bench {

// `keys` keys to each program, `frames` F5 frames; prints the rows; gives 0, or 1 when a
// program could not be measured (ser2net missing, a key that reached no line).
int measure_serial_server(const std::string &dspdemo, int keys, int frames, int checks);

} // namespace bench
