// A JSON reader of the tests' own (RFC 8259), so that a results file is read as a line's
// systems read it and not as its writer thinks it is.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace harness {

struct json {
    enum kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } k = NUL;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<json> a;
    std::map<std::string, json> o;
    const json &operator[](const std::string &name) const {
        static const json none;
        auto it = o.find(name);
        return it == o.end() ? none : it->second;
    }
    const json &operator[](size_t i) const { return a.at(i); }
};

// The document, and whether it is one JSON value with nothing after it.
json read_json(const std::string &text, bool *whole);

} // namespace harness
