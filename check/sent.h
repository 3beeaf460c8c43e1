// What the check's steps and its looks share: their clock, and a frame sent as the menu sends it.
#pragma once

#include <stdint.h>

#include "check/check.h"
#include "pc/linux_clock.h" // the check's clock: mono_us

// A frame through sent_code (the menu's bytes and gaps), its time and kind counted in dev, and
// named in step->sent as the trace names it.
void check_frame(check_device *dev, check_step *step, char q1, char q2, char q3);
