// The unattended check's time: `dspdemo --check` against one dspsim and against four at once.
#pragma once

#include <string>

#include "bench/results.h"

namespace bench {

// `rounds` checks of one display and as many of four, in turns.
void measure_check(const std::string &bin, results &res, int rounds);

} // namespace bench
