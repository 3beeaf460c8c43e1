// What the check's steps and its looks share: their clock, and a frame sent as the menu sends it.
#pragma once

#include <stdint.h>

#include <chrono>

#include "check/check.h"

// A steady clock, in microseconds.
inline int64_t check_now_us(void) {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
// A frame through sent_code (the menu's bytes and gaps), its time and kind counted in dev, and
// named in step->sent as the trace names it.
void check_frame(check_device *dev, check_step *step, char q1, char q2, char q3);
