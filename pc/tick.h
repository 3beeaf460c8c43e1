// The tick the program counts time in: the PC timer's 18.2065 ticks a second, counted from the
// zero of a monotonic clock. The real machine, the scripted one and the benchmark all use this.
#pragma once

#include <stdint.h>

// One tick, 1e9 / 18.2065 ns, times 10 for precision.
constexpr int64_t TICK_NS_X10 = 549254387;
// One tick in whole microseconds, for bounds and gaps in tests (54925).
constexpr int64_t TICK_US = TICK_NS_X10 / 10000;

// The tick a moment falls in.
constexpr int64_t tick_at_ns(int64_t ns) {
    return (int64_t)((__int128)ns * 10 / TICK_NS_X10);
}
// The first whole nanosecond of a tick.
constexpr int64_t tick_start_ns(int64_t tick) {
    return (int64_t)(((__int128)tick * TICK_NS_X10 + 9) / 10);
}
