// The rows of the table, described: what a row takes, shows and is held against. The rows of the
// keys are in bench/table_keys.cpp, the others in bench/table_rows.cpp; bench/table.cpp writes
// them out.
#pragma once

#include <math.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/results.h"

namespace bench {

// A cell's text: fixed, or made from the results of the run.
struct text {
    std::function<std::string(const results &)> of;
    text(const char *s) : text(std::string(s)) {}
    text(std::string s) : of([s = std::move(s)](const results &) { return s; }) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F, const results &>>>
    text(F f) : of(std::move(f)) {}
};

// A number of the run (an ideal), fixed or made from the results; NAN: none.
struct number {
    std::function<double(const results &)> of;
    number(double v) : of([v](const results &) { return v; }) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F, const results &>>>
    number(F f) : of(std::move(f)) {}
};

inline double median(const std::vector<double> &v) {
    return quantile(v, 0.5);
}

inline double p99(const std::vector<double> &v) {
    return quantile(v, 0.99);
}

inline std::vector<double> one(double v) {
    return std::isnan(v) ? std::vector<double>{} : std::vector<double>{v};
}

using samples_of = std::function<std::vector<double>(const results &)>;

// What the measured cell adds to the figure: nothing, the largest sample, or the range.
enum class extent { none, max, range };

// One row of the table, described: which samples it takes, the figure it shows of them and
// what that figure is held against. Everything but `figure` and `samples` may be left out.
struct row_desc {
    text figure;        // the first column; "{n}" becomes the number of samples
    samples_of samples; // none: the measured cell says `absent`, the row gives no verdict
    double (*take)(const std::vector<double> &) = median;
    int decimals = 3;
    const char *unit = "ms";
    extent also = extent::none;
    text absent = "not measured";
    number ideal = NAN; // the ratio column is the figure over it
    text ideal_text = "—";
    text target = "—";
    double at_most = NAN; // the target as a bound: the row passes when the figure is no more
    // Any other target: pass or FAIL, or nullopt when it cannot be judged. Neither this nor
    // at_most: the row has no target.
    std::function<std::optional<bool>(const results &, double)> meets = nullptr;
    std::function<double(const results &)> ratio = nullptr; // in place of figure / ideal
    std::function<bool(const results &)> when = nullptr;    // shown only when it holds
};

// The keys: each pass, the terminals to compare with first, then dspdemo against the faster.
std::vector<row_desc> keystroke_rows(const results &res);
// Every row of the table, in order.
std::vector<row_desc> descriptions(const results &res);

} // namespace bench
