// The rows of the keys: dspdemo's figures of each pass against the terminals it is compared with.
#include "bench/table_rows.h"

#include "bench/measure.h"

namespace bench {

namespace {

const results::terminal *terminal(const results &r, const std::string &name) {
    for (auto &t : r.terminals)
        if (t.name == name && !t.keys.line_ms.empty())
            return &t;
    return nullptr;
}

// What a pass of keys measured: from the key to the line (ms), inside the program (µs), or one
// of the two hops outside it (µs).
enum class stretch { line, inside, to_read, from_write };

std::vector<double> key_samples(const key_times &k, stretch s) {
    switch (s) {
    case stretch::line:
        return k.line_ms;
    case stretch::inside:
        return k.inside_us;
    case stretch::to_read:
        return k.to_read_us;
    case stretch::from_write:
        return k.from_write_us;
    }
    return {};
}

// A program's keys in the idle pass or in the loaded one; empty when it was not measured.
std::vector<double> keys_of(const results &r, const std::string &name, bool loaded, stretch s) {
    if (name == "dspdemo")
        return key_samples(loaded ? r.keys_loaded : r.keys, s);
    const results::terminal *t = terminal(r, name);
    return t ? key_samples(loaded ? t->keys_loaded : t->keys, s) : std::vector<double>{};
}

// The faster of the terminals to compare with at quantile q: the smaller figure of those
// measured, and whose it is; NAN and "" without any.
struct peer_figure {
    double v = NAN;
    std::string name;
};

peer_figure faster_peer(const results &r, bool loaded, stretch s, double q) {
    peer_figure best;
    for (auto &t : r.terminals) {
        std::vector<double> v = keys_of(r, t.name, loaded, s);
        double f = quantile(v, q);
        if (!v.empty() && (std::isnan(best.v) || f < best.v))
            best = {f, t.name};
    }
    return best;
}

const char *unit_of(stretch s) {
    return s == stretch::line ? "ms" : "µs";
}

int decimals_of(stretch s) {
    return s == stretch::line ? 3 : s == stretch::inside ? 2 : 1;
}

std::string loaded_text(const results &r, bool loaded) {
    return loaded ? fmt(", %d processors busy", r.load_workers) : std::string();
}

std::string stretch_text(stretch s) {
    switch (s) {
    case stretch::line:
        return "key → line";
    case stretch::inside:
        return "read → line write inside";
    case stretch::to_read:
        return "of it outside: key → its read";
    case stretch::from_write:
        return "of it outside: line write → here";
    }
    return "";
}

// "key → line p50, tio, 14 processors busy (n=2000)", indented as an anchor or a hop.
std::string key_figure(const results &r, const std::string &name, bool loaded, stretch s, double q,
                       bool anchor) {
    bool hop = s == stretch::to_read || s == stretch::from_write;
    std::string f = fmt("%s%s %s, %s%s",
                        hop      ? "    "
                        : anchor ? "  anchor: "
                                 : "",
                        stretch_text(s).c_str(), q == 0.5 ? "p50" : "p99", name.c_str(),
                        loaded_text(r, loaded).c_str());
    return q == 0.5 && !hop ? f + " (n={n})" : f;
}

// A terminal to compare with: its figure of one pass at p50 and p99.
std::vector<row_desc> peer_rows(const std::string &name, bool loaded, stretch s) {
    std::vector<row_desc> rows;
    for (double q : {0.5, 0.99})
        rows.push_back({
            .figure = [=](const results &r) { return key_figure(r, name, loaded, s, q, true); },
            .samples = [=](const results &r) { return keys_of(r, name, loaded, s); },
            .take = q == 0.5 ? median : p99,
            .decimals = decimals_of(s),
            .unit = unit_of(s),
            .absent = s == stretch::line ? "not measured" : "not stamped",
            .when = [name](const results &r) { return terminal(r, name) != nullptr; },
        });
    return rows;
}

// dspdemo's figure of one pass at p50 and p99, held to the faster peer's (`judged`) or only
// set beside it.
std::vector<row_desc> demo_rows(bool loaded, stretch s, bool judged) {
    std::vector<row_desc> rows;
    for (double q : {0.5, 0.99}) {
        auto peer = [=](const results &r) { return faster_peer(r, loaded, s, q); };
        rows.push_back({
            .figure =
                [=](const results &r) { return key_figure(r, "dspdemo", loaded, s, q, false); },
            .samples = [=](const results &r) { return keys_of(r, "dspdemo", loaded, s); },
            .take = q == 0.5 ? median : p99,
            .decimals = decimals_of(s),
            .unit = unit_of(s),
            .absent = s == stretch::line ? "not measured" : "not stamped",
            .ideal = [=](const results &r) { return peer(r).v; },
            .ideal_text =
                [=](const results &r) {
                    peer_figure p = peer(r);
                    return p.name.empty() ? std::string("— (no peer)")
                                          : fmt("%.*f %s (%s)", decimals_of(s), p.v, unit_of(s),
                                                p.name.c_str());
                },
            .target = judged ? "≤ the faster peer's" : "—",
            .meets = !judged ? nullptr
                             : std::function<std::optional<bool>(const results &, double)>(
                                   [=](const results &r, double v) -> std::optional<bool> {
                                       peer_figure p = peer(r);
                                       if (p.name.empty())
                                           return std::nullopt;
                                       return v <= p.v;
                                   }),
        });
    }
    return rows;
}

} // namespace

std::vector<row_desc> keystroke_rows(const results &res) {
    std::vector<row_desc> d;
    for (auto &t : res.terminals)
        if (!terminal(res, t.name))
            d.push_back({
                .figure = "  anchor: key → line, " + t.name,
                .samples = [](const results &) { return std::vector<double>{}; },
                .absent = t.state,
            });
    struct {
        bool loaded;
        stretch s;
        bool judged;
    } passes[] = {
        {false, stretch::line, true},
        {false, stretch::inside, true},
        {true, stretch::line, true},
        {true, stretch::inside, false},
    };
    for (auto &p : passes) {
        if (p.loaded && p.s == stretch::line && res.keys_loaded.line_ms.empty())
            continue;
        if (!(p.loaded && p.s == stretch::inside))
            for (auto &t : res.terminals)
                for (auto &r : peer_rows(t.name, p.loaded, p.s))
                    d.push_back(r);
        for (auto &r : demo_rows(p.loaded, p.s, p.judged))
            d.push_back(r);
        if (p.s != stretch::inside)
            continue;
        // Each pass's two hops outside the programs, at p50: what is left of key → line.
        for (stretch hop : {stretch::to_read, stretch::from_write}) {
            for (auto &t : res.terminals) {
                row_desc r = peer_rows(t.name, p.loaded, hop)[0];
                d.push_back(r);
            }
            d.push_back(demo_rows(p.loaded, hop, false)[0]);
        }
    }
    return d;
}

} // namespace bench
