/*
 * Prints the run's messages on standard error and takes the statistics of its samples; a gross
 * fault is also kept in the results.
 */
#include "bench/results.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

namespace bench {

void gross_fault(results &res, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fprintf(stderr, "dspbench: %s\n", buf);
    res.gross.push_back(buf);
}

void progress(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("dspbench: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// `v` is a copy, so sorting leaves the caller's samples in order. For 1, 2, 3, 4 and q 0.5, pos is
// 1.5 and the result 2 + 1 * 0.5 = 2.5.
double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    double pos = q * (double)(v.size() - 1);
    size_t lo = (size_t)pos;
    // At q = 1, or with a single sample, there is no upper neighbour to interpolate towards.
    if (lo + 1 >= v.size())
        return v.back();
    return v[lo] + (v[lo + 1] - v[lo]) * (pos - (double)lo);
}

double min_of(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

double max_of(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

double spread(const std::vector<double> &delays) {
    return delays.empty() ? 0.0 : max_of(delays) - min_of(delays);
}

// The pointers lead into `gaps`, which must outlive them unchanged. With 10 ms needed and a jitter
// of 0.3, 9.6 is listed and 9.8 is not.
std::vector<const gap *> too_short(const std::vector<gap> &gaps, double jitter) {
    std::vector<const gap *> out;
    for (auto &g : gaps)
        if (g.got_ms < g.need_ms - jitter)
            out.push_back(&g);
    return out;
}

} // namespace bench
