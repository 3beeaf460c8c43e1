// The start of every logic test: a fresh scripted machine and the settings of a new run.
#pragma once

#include "link/link.h"
#include "tests/scripted_pc.h"

inline void fresh() {
    script::reset();
    settings_start();
}
