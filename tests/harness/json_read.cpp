// The tests' JSON reader: a value at a time, from the text as it stands.
#include "tests/harness/json_read.h"

#include <string.h>

namespace harness {

namespace {

// A recursive descent over t: at moves only forward, and once ok is false nothing sets it back, so
// it can be looked at once, at the end.
struct json_reader {
    const std::string &t;
    size_t at = 0;
    bool ok = true;
    void space() {
        while (at < t.size() && strchr(" \t\r\n", t[at]))
            at++;
    }
    // Skips white space even when c does not follow; only a match moves past c.
    bool take(char c) {
        space();
        if (at < t.size() && t[at] == c)
            return ++at, true;
        return false;
    }
    void utf8(unsigned cp, std::string &out) {
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            // Three bytes: 0x25B8 gives E2 96 B8.
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | (cp >> 6 & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    std::string string() {
        std::string out;
        if (!take('"'))
            return ok = false, out;
        while (at < t.size() && t[at] != '"') {
            unsigned char c = (unsigned char)t[at++];
            if (c < 0x20)
                return ok = false, out; // a raw control byte is not JSON
            if (c != '\\') {
                out += (char)c;
                continue;
            }
            char e = t[at++];
            // The two strings run in parallel: 'n' is at index 5 in from, and index 5 in to is the
            // line feed.
            const char *from = "\"\\/bfnrt", *to = "\"\\/\b\f\n\r\t";
            if (e == 'u') {
                utf8((unsigned)std::stoul(t.substr(at, 4), nullptr, 16), out);
                at += 4;
            } else if (const char *p = strchr(from, e)) {
                out += to[p - from];
            } else {
                return ok = false, out;
            }
        }
        // The loop also ends where the text does; take() then fails and marks the unclosed string.
        ok = ok && take('"');
        return out;
    }
    json value() {
        json v;
        space();
        if (at >= t.size())
            return ok = false, v;
        char c = t[at];
        if (c == '{') {
            v.k = json::OBJECT;
            at++;
            if (take('}'))
                return v;
            // An empty object has returned already, so a name must follow here and after each
            // comma: {"a":1,} fails in string().
            do {
                space();
                std::string name = string();
                ok = ok && take(':');
                // A name given twice keeps its last value.
                v.o[name] = value();
            } while (ok && take(','));
            ok = ok && take('}');
        } else if (c == '[') {
            v.k = json::ARRAY;
            at++;
            if (take(']'))
                return v;
            do
                v.a.push_back(value());
            while (ok && take(','));
            ok = ok && take(']');
        } else if (c == '"') {
            v.k = json::STRING;
            v.s = string();
        } else if (t.compare(at, 4, "null") == 0) {
            // v is NUL from the start, so only the position moves.
            at += 4;
        } else if (t.compare(at, 4, "true") == 0 || t.compare(at, 5, "false") == 0) {
            v.k = json::BOOL;
            v.b = t[at] == 't';
            at += v.b ? 4 : 5;
        } else {
            v.k = json::NUMBER;
            size_t used = 0;
            // used is how many characters stod took: 3 for 1.5 before a comma.
            v.n = std::stod(t.substr(at), &used);
            at += used;
        }
        return v;
    }
};

} // namespace

json read_json(const std::string &text, bool *whole) {
    json_reader r{text};
    json v = r.value();
    // White space may follow the value, a final newline for one; anything else leaves at short of
    // the size and *whole false.
    r.space();
    *whole = r.ok && r.at == text.size();
    return v;
}

} // namespace harness
