// The table of a run: one row per figure, with its ideal, its target, the ratio of the two and
// pass or fail.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "bench/results.h"

namespace bench {

struct row {
    std::string figure, measured, ideal, target, ratio, result;
};

struct table {
    std::vector<row> rows;
    bool target_missed = false; // a row says FAIL
};

table build_table(const results &res);
// As a Markdown table, each column as wide as its widest cell.
void print_table(const table &t, FILE *f);
// What the second look at short gaps found, when there was one.
void print_confirmation(const results &res, FILE *f);

} // namespace bench
