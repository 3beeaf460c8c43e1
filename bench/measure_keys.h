// The measurements of the keys, beside the terminals to compare with (bench/measure_keys.cpp).
#pragma once

#include <memory>
#include <vector>

#include "bench/measure.h"

namespace bench {

// Starts the terminals to compare with that are installed, and files the state of each.
std::vector<std::unique_ptr<session>> start_terminals(results &res);
// tio's own 10 ms output delay between characters: how close a plain sleep between two writes
// comes to 10 ms on this machine, the anchor of the 10 ms gap.
void measure_tio_delay(results &res, int bursts);
// dspdemo and the terminals to compare with, idle side by side and then key by key; the traced
// dspdemo takes its keys in the same turns. Then the same keys again, without the traced one,
// while every other processor is kept busy.
void measure_idle_and_keys(results &res, session &demo, session *traced,
                           const std::vector<std::unique_ptr<session>> &terms, const plan &pl);

} // namespace bench
