// A production line's check: `dspdemo --check` of 64 dspsims at once against one, with and
// without a judge of the glass; the wall time, the processor time per display and the peak
// memory of the whole run (every process of it at once).
#pragma once

#include <string>

namespace bench {

// `rounds` of each of the four runs, in turns; prints the rows. Gives 0, or 1 when a run did
// not pass.
int measure_line(const std::string &bin, int rounds);

} // namespace bench
