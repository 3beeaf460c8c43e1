// The start of every logic test: a fresh scripted machine and the settings of a new run.
#pragma once

#include <string>
#include <vector>

#include "link/link.h"
#include "tests/scripted_pc.h"

inline void fresh() {
    script::reset();
    settings_start();
}

// A reply whose bytes come 1 ms apart.
inline std::vector<script::timed_byte> quick(const std::string &s) {
    std::vector<script::timed_byte> v;
    for (unsigned char c : s)
        v.push_back({1000, c});
    return v;
}
