// The start of every logic test: a fresh scripted machine and the settings of a new run.
#pragma once

#include "link/link.h"
#include "tests/scripted_pc.h"

inline void fresh() {
    script::reset();
    com = 2;
    f1_ref = 0xE0;
    f1_refp = 0;
    f3_ref = '0';
    f = '0';
    f8_ref = 0;
}
