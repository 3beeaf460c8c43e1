// The unattended check's time: `dspdemo --check` against one dspsim and against four at once;
// `dspdemo --find` against a display at each rate.
#pragma once

#include <string>

#include "bench/results.h"

namespace bench {

// `rounds` checks of one display and as many of four, in turns.
void measure_check(const std::string &bin, results &res, int rounds);
// `rounds` rounds of --find, each of a display at every rate and of a silent one, all at once.
void measure_find(const std::string &bin, results &res, int rounds);
// A property of the first testsuite of the check's JUnit report, NAN when it is not there.
double junit_property(const std::string &xml, const std::string &name);
// The start rates --find is measured at, as dspsim --baud takes them.
extern const char *const find_rates[FIND_RATES];

} // namespace bench
