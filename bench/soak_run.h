// A soak of the check (`dspdemo --check --for`) against dspsim: the resident memory and the open
// descriptors of its processes after its first line of live figures (some 12 s) and near the end,
// which stay flat however long it runs. `seconds` is more than 14.
#pragma once

#include <string>

#include "bench/results.h"

namespace bench {

void measure_soak(const std::string &bin, results &res, int seconds);

} // namespace bench
