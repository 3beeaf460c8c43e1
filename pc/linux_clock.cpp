// The monotonic clock, and where it stands in the tick count.
#include <time.h>

#include "pc/linux_clock.h"
#include "pc/tick.h"

int64_t mono_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t ns_to_next_tick(void) {
    int64_t now = mono_ns();
    return tick_start_ns(tick_at_ns(now) + 1) - now;
}
