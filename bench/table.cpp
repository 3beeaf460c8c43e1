/*
 * Turns the results of a run into text rows and prints them as a Markdown table. build_table walks
 * the row descriptions, reduces each one's samples to a single figure, formats it and judges it
 * against its target. print_table only lays out those finished strings, measuring every cell
 * before it prints the first line. print_confirmation reads the results directly and needs no
 * table.
 */
#include "bench/table.h"

#include <math.h>

#include <algorithm>
#include <optional>

#include "bench/table_rows.h"
#include "text/utf8.h"

namespace bench {

namespace {

// A missing figure (NaN) or an ideal of zero or less gives a dash, so nothing is divided by zero;
// 1.5 against 1.2 gives 1.250×.
std::string ratio(double got, double ideal) {
    if (std::isnan(got) || std::isnan(ideal) || ideal <= 0)
        return "—";
    return fmt("%.3f×", got / ideal);
}

// Only the first {n} is replaced; text without one comes back unchanged.
std::string replace_n(std::string s, size_t n) {
    size_t at = s.find("{n}");
    if (at != std::string::npos)
        s.replace(at, 3, std::to_string(n));
    return s;
}

// Columns rather than bytes: the dash takes three bytes in UTF-8, so padding by size() would push
// the borders out of line.
size_t width(const std::string &s) {
    return (size_t)utf8_columns(s.c_str());
}

} // namespace

table build_table(const results &res) {
    table t;
    for (const row_desc &d : descriptions(res)) {
        if (d.when && !d.when(res))
            continue;
        std::vector<double> v = d.samples(res);
        row r;
        r.figure = replace_n(d.figure.of(res), v.size());
        // NAN stands for "no samples" and turns into a dash in ratio().
        double got = v.empty() ? NAN : d.take(v);
        if (v.empty())
            r.measured = d.absent.of(res);
        else if (d.also == extent::max)
            r.measured = fmt("%.*f %s (max %.*f)", d.decimals, got, d.unit, d.decimals, max_of(v));
        else if (d.also == extent::range)
            r.measured = fmt("%.*f %s (%.*f–%.*f)", d.decimals, got, d.unit, d.decimals, min_of(v),
                             d.decimals, max_of(v));
        else
            r.measured = fmt("%.*f %s", d.decimals, got, d.unit);
        r.ideal = d.ideal_text.of(res);
        r.target = d.target.of(res);
        // d.ratio gives a finished ratio; dividing it by 1.0 just borrows the formatting and the
        // NaN check.
        r.ratio =
            d.ratio ? ratio(v.empty() ? NAN : d.ratio(res), 1.0) : ratio(got, d.ideal.of(res));
        // Stays unset without samples or without a criterion, which shows a dash and leaves
        // target_missed alone. A numeric limit is inclusive and takes precedence over d.meets.
        std::optional<bool> ok;
        if (!v.empty() && !std::isnan(d.at_most))
            ok = got <= d.at_most;
        else if (!v.empty() && d.meets)
            ok = d.meets(res, got);
        r.result = !ok ? "—" : *ok ? "pass" : "FAIL";
        if (ok && !*ok)
            t.target_missed = true;
        t.rows.push_back(r);
    }
    return t;
}

void print_table(const table &t, FILE *f) {
    const row head = {"figure", "measured", "ideal", "target", "ratio to ideal", "result"};
    // The pointers refer into r, so the row must outlive their use.
    auto cells = [](const row &r) {
        return std::vector<const std::string *>{&r.figure, &r.measured, &r.ideal,
                                                &r.target, &r.ratio,    &r.result};
    };
    std::vector<size_t> w(6, 0);
    for (size_t i = 0; i < 6; i++)
        w[i] = width(*cells(head)[i]);
    for (auto &r : t.rows)
        for (size_t i = 0; i < 6; i++)
            w[i] = std::max(w[i], width(*cells(r)[i]));
    auto line = [&](const row &r) {
        auto c = cells(r);
        fputs("|", f);
        // printf counts a field's width in bytes, so the padding is an empty string widened to the
        // columns left over: a 6-column cell in a column of 8 gets 2 spaces.
        for (size_t i = 0; i < 6; i++)
            fprintf(f, " %s%*s |", c[i]->c_str(), (int)(w[i] - width(*c[i])), "");
        fputs("\n", f);
    };
    line(head);
    fputs("|", f);
    // The 2 covers the space on either side of a cell.
    for (size_t i = 0; i < 6; i++)
        fprintf(f, "%s|", std::string(w[i] + 2, '-').c_str());
    fputs("\n", f);
    for (auto &r : t.rows)
        line(r);
}

void print_confirmation(const results &res, FILE *f) {
    auto &c = res.confirm;
    if (!c.ran)
        return;
    fprintf(f, "\nShorter than mandated beyond the receive jitter at first (%zu):\n",
            c.first.size());
    // Lists ten at most; with 12 gaps the line after them says "and 2 more".
    for (size_t i = 0; i < c.first.size() && i < 10; i++)
        fprintf(f, "- %s\n", c.first[i].c_str());
    if (c.first.size() > 10)
        fprintf(f, "- and %zu more\n", c.first.size() - 10);
    std::string kinds;
    for (auto &k : c.kinds)
        kinds += (kinds.empty() ? "" : ", ") + k;
    if (c.still_short.empty())
        fprintf(f,
                "Measured again (%s; %zu gaps, receive jitter %.3f ms): none short. A byte was "
                "held up on its way here, not sent early.\n",
                kinds.c_str(), c.gaps.size(), spread(c.jitter_ms));
    else
        fprintf(f, "Measured again (%s): %zu gaps short again.\n", kinds.c_str(),
                c.still_short.size());
}

} // namespace bench
