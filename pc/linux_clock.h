// The monotonic clock every wait, stamp and bound of the machine is measured on.
#pragma once

#include <stdint.h>

int64_t mono_ns(void);
inline int64_t mono_us(void) {
    return mono_ns() / 1000;
}
int64_t ns_to_next_tick(void); // until the tick count next changes
