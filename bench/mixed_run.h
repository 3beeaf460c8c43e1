// A long run of the mix an operator's day brings: typed keys, window resizes, exchanges with the
// display, and a display that is unplugged and plugged back in, while the program writes a
// trace. What it measures is the program's resident memory over the run: a program meant to sit
// at a bench all day stays flat.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct mixed_run {
    long start_kb = -1; // VmRSS once every part of the mix has run once
    long end_kb = -1;   // VmRSS at the end of the run
    struct sample {
        double s;
        long rss_kb;
    };
    std::vector<sample> samples; // every 10 s from the start
    int keys = 0, resizes = 0, replies = 0, replugs = 0;
    std::vector<std::string> faults; // what did not come as it should
};

// Runs `bin` with --trace for `seconds`; `on_sample` sees each sample as it is taken.
mixed_run run_mixed(const std::string &bin, int seconds,
                    const std::function<void(const mixed_run::sample &)> &on_sample = nullptr);

} // namespace bench
