// The environment that gives a program a serial driver which does not take one rate
// (tests/harness/refuse_rate.cpp): the tests that include this are given REFUSE_RATE_LIB.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

namespace harness {

inline std::vector<std::string> refusing_driver(unsigned baud) {
    // The sanitizers' runtime wants to come first among the libraries; the driver has none.
    const char *asan = getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + REFUSE_RATE_LIB, "REFUSED_BAUD=" + std::to_string(baud),
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

} // namespace harness
