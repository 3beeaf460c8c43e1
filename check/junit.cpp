// The check as JUnit XML, for CI servers and test-line dashboards.
#include <string.h>

#include <string>

#include "check/junit.h"
#include "text/cp437.h"

namespace {

// Length of the valid UTF-8 sequence at s (of at most n bytes) that XML allows, or 0.
int xml_char_len(const unsigned char *s, size_t n) {
    unsigned c = s[0];
    // Tab, newline and carriage return are the control characters XML 1.0 allows below 20 hex.
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || (size_t)len > n)
        return 0;
    // Strips the length marker from the lead byte; each continuation byte then adds six bits. E2
    // 82 AC gives 2, then 82, then 20AC hex, the euro sign.
    unsigned cp = c & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // A code point must need the length it was written in: under 80 hex in two bytes, 800 in three
    // or 10000 in four, it is an overlong form.
    bool shortest = cp >= (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u);
    // Surrogates, FFFE and FFFF are outside XML's character range even when their bytes are well
    // formed.
    bool allowed =
        cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    return shortest && allowed ? len : 0;
}

// Text as XML character data or attribute value: markup escaped, and every byte XML cannot
// carry (control bytes, broken UTF-8) written as \xNN.
std::string esc(const char *text) {
    std::string s;
    const unsigned char *p = (const unsigned char *)text;
    size_t n = strlen(text);
    for (size_t i = 0; i < n;) {
        // The continue statements belong to the for loop, so an escaped character skips the length
        // test below. Both kinds of quote are escaped, which lets one function serve attributes
        // and character data.
        switch (p[i]) {
        case '&':
            s += "&amp;";
            i++;
            continue;
        case '<':
            s += "&lt;";
            i++;
            continue;
        case '>':
            s += "&gt;";
            i++;
            continue;
        case '"':
            s += "&quot;";
            i++;
            continue;
        case '\'':
            s += "&apos;";
            i++;
            continue;
        }
        int len = xml_char_len(p + i, n - i);
        if (len == 0) {
            char hex[8];
            // A byte of 1B comes out as the four characters \x1B: readable text, not an XML
            // character reference, which XML 1.0 would refuse for it as well.
            snprintf(hex, sizeof hex, "\\x%02X", p[i]);
            s += hex;
            i++;
            continue;
        }
        s.append(text + i, (size_t)len);
        i += (size_t)len;
    }
    return s;
}

// Display bytes as their glyphs: every one of them is a character XML allows.
std::string glyphs(const uint8_t *b, int n) {
    // One glyph per byte, so that the rows in details line up position by position.
    std::string s;
    for (int i = 0; i < n; i++)
        s += cp437_utf8[b[i]];
    return s;
}

// Milliseconds are enough for the report: 1234567 us is written as 1.235.
std::string seconds(int64_t us) {
    char t[32];
    snprintf(t, sizeof t, "%.3f", (double)us / 1e6);
    return t;
}

// What a failed or not comparable step shows: expected and received positions, or the answer.
std::string details(const check_step &s) {
    // Tries the most telling evidence first: a look has the glass and the operator's words, a
    // comparison both sets of positions; failing those, there is the raw answer or nothing. The
    // text is escaped later, in testcase.
    std::string d;
    if (s.looked) {
        d += std::string("shown    ") + s.glass[0] + "\n";
        d += std::string("         ") + s.glass[1] + "\n";
        d += std::string("the operator: ") + s.note + "\n";
    } else if (s.compared) {
        std::string marks;
        // A caret under each position that differs. The label "differs" is padded to ten
        // characters, the width of "expected |", so the carets stand below their glyphs.
        for (int i = 0; i < CHECK_POSITIONS; i++)
            marks += s.expected[i] != s.got[i] ? '^' : ' ';
        // Drops the trailing blanks. If no position differs, find_last_not_of gives npos, which
        // plus one wraps to 0, and the whole string is erased.
        marks.erase(marks.find_last_not_of(' ') + 1);
        d += "expected |" + glyphs(s.expected, CHECK_POSITIONS) + "|\n";
        d += "received |" + glyphs(s.got, CHECK_POSITIONS) + "|\n";
        d += "differs   " + marks + "\n";
        d += "expected  " + check_hex(s.expected, CHECK_POSITIONS) + "\n";
        d += "received  " + check_hex(s.got, CHECK_POSITIONS) + "\n";
    } else if (s.answer.len > 0) {
        d += "expected  40 positions and ETB\n";
        d += "received |" + glyphs(s.answer.bytes, s.answer.len) + "|\n";
        d += "received  " + check_hex(s.answer.bytes, s.answer.len) + "\n";
    } else {
        d += "expected  40 positions and ETB\nreceived  nothing\n";
    }
    return d;
}

// The check of one display as a suite.
junit_suite check_suite(const check_device &d, const std::string &trace) {
    junit_suite u;
    junit_identity(u, d.name, d.display, d.unit);
    u.timestamp = d.started;
    u.trace = trace;
    // A display that was not checked leaves here with a reason and no rows; suite and count then
    // put a single row in their place. The identity and the trace are set before, so that row has
    // them too.
    if (d.duplicate) {
        u.not_used = d.why;
        return u;
    }
    if (d.unusable) {
        u.port_error = d.why;
        return u;
    }
    u.time_us = d.time_us;
    // Appended, because junit_identity has already put the device and unit in front.
    u.properties.insert(u.properties.end(),
                        {{"frames_s", seconds(d.frames_us)},
                         {"answers_s", seconds(d.replies_us)},
                         {"rate_sweep_s", seconds(d.sweep_us)},
                         {"frames", std::to_string(d.frames)},
                         {"frames_with_two_parameters", std::to_string(d.long_frames)},
                         {"rate_switches", std::to_string(d.rate_switches)},
                         {"left", d.left}});
    // Where the check stopped is preferred; without that text, the name of the signal stands in.
    // The string must not be empty, or closing_rows would leave out its error row.
    if (d.interrupted)
        u.interrupted = d.left[0] ? d.left : strsignal(d.interrupted);
    if (check_looks_unanswered(&d))
        u.unjudged = check_unjudged_why;
    for (int i = 0; i < check_step_count(&d); i++)
        u.cases.push_back(junit_step(*check_step_at(&d, i),
                                     std::to_string(i + 1) + " " + check_step_name(&d, i),
                                     check_glass_lines(d, i + 1)));
    return u;
}

// The rows after the steps: what the steps alone do not show went wrong, each an error.
std::vector<junit_case> closing_rows(const junit_suite &u) {
    // Derived from the suite on each call and not stored in its cases. count and suite both call
    // it, so the totals and the rows written agree.
    std::vector<junit_case> rows;
    auto error = [&](const char *name, const char *type, const std::string &message) {
        junit_case k;
        k.name = name;
        k.result = junit_case::ERROR;
        k.type = type;
        k.message = message;
        rows.push_back(k);
    };
    // A run cut short proves nothing of what it did not come to: a row that says so.
    if (!u.interrupted.empty())
        error("the run to its end", "interrupted", u.interrupted);
    // Looks all skipped prove nothing of the glass: never green on a CI server.
    if (!u.unjudged.empty())
        error("the glass judged by a look", "not-judged", u.unjudged);
    return rows;
}

struct counts {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
};

// Must mirror what suite writes, or the totals in the attributes would disagree with the rows.
counts count(const junit_suite &u) {
    counts c;
    // Stands for the single "open the port" row: an error if the port failed, otherwise a skip.
    if (!u.port_error.empty() || !u.not_used.empty()) {
        c.tests = 1;
        (u.port_error.empty() ? c.skipped : c.errors)++;
        return c;
    }
    for (const junit_case &k : u.cases) {
        c.tests++;
        c.failures += k.result == junit_case::FAILURE;
        c.errors += k.result == junit_case::ERROR;
        c.skipped += k.result == junit_case::SKIPPED;
    }
    for (const junit_case &k : closing_rows(u)) {
        c.tests++;
        c.errors += k.result == junit_case::ERROR;
    }
    return c;
}

// Brings its own leading space, so attributes can be chained straight after a tag name. The value
// is escaped here and must be passed in plain; the name is not escaped.
std::string attr(const char *name, const std::string &value) {
    return std::string(" ") + name + "=\"" + esc(value.c_str()) + "\"";
}

std::string counted(const counts &c) {
    return attr("tests", std::to_string(c.tests)) + attr("failures", std::to_string(c.failures)) +
           attr("errors", std::to_string(c.errors)) + attr("skipped", std::to_string(c.skipped));
}

void testcase(std::string &x, const junit_suite &u, const junit_case &k) {
    x += "    <testcase" + attr("classname", u.classname.empty() ? u.name : u.classname) +
         attr("name", k.name) + attr("time", seconds(k.time_us)) + ">\n";
    // Indexed by junit_case::outcome, so the order must match that enum. The entry for a pass is a
    // placeholder, as a passed row gets no such element.
    static const char *const tag[] = {"", "failure", "error", "skipped"};
    if (k.result == junit_case::SKIPPED) {
        x += "      <skipped" + attr("message", k.message) + "/>\n";
    } else if (k.result != junit_case::PASS) {
        x += std::string("      <") + tag[k.result] + attr("message", k.message) +
             attr("type", k.type);
        // Without details the element closes itself; otherwise they become its body and the
        // closing tag repeats the same name.
        if (k.details.empty())
            x += "/>\n";
        else
            x += ">" + esc(k.details.c_str()) + "</" + tag[k.result] + ">\n";
    }
    // A copy, since the row is const and the attachment line may have to be added. Rows from
    // closing_rows are errors, so they carry the trace as well.
    std::string out = k.out;
    // What failed carries the display's trace, in the form GitLab and Jenkins attach.
    if (k.result == junit_case::FAILURE || k.result == junit_case::ERROR)
        if (!u.trace.empty())
            out += "[[ATTACHMENT|" + u.trace + "]]\n";
    // A skipped row has no output element, even if its out is filled.
    if (k.result != junit_case::SKIPPED && !out.empty())
        x += "      <system-out>" + esc(out.c_str()) + "</system-out>\n";
    x += "    </testcase>\n";
}

void suite(std::string &x, const junit_suite &u) {
    x += "  <testsuite" + attr("name", u.name) + counted(count(u)) +
         attr("time", seconds(u.time_us));
    if (!u.timestamp.empty())
        x += attr("timestamp", u.timestamp);
    x += ">\n";
    // The reason replaces the rows, and the early return leaves out the properties too. When both
    // reasons are set, the port error wins, as it does in count.
    if (!u.port_error.empty() || !u.not_used.empty()) {
        junit_case k;
        k.name = "open the port";
        k.result = u.port_error.empty() ? junit_case::SKIPPED : junit_case::ERROR;
        k.type = "port";
        k.message = u.port_error.empty() ? u.not_used : u.port_error;
        testcase(x, u, k);
        x += "  </testsuite>\n";
        return;
    }
    if (!u.properties.empty()) {
        x += "    <properties>\n";
        for (const auto &p : u.properties)
            x += "      <property" + attr("name", p.first) + attr("value", p.second) + "/>\n";
        x += "    </properties>\n";
    }
    for (const junit_case &k : u.cases)
        testcase(x, u, k);
    // Written after the steps' own rows; count has already included these in the totals above.
    for (const junit_case &k : closing_rows(u))
        testcase(x, u, k);
    x += "  </testsuite>\n";
}

} // namespace

std::string junit_xml(const char *text) {
    return esc(text);
}

std::string check_glass_lines(const check_device &d, int number) {
    std::string lines;
    for (int i = 0; i < d.glasses; i++) {
        const check_glass &g = d.glass[i];
        if (g.step != number)
            continue;
        // A step can leave several glasses, one line for each; the set is named where there is
        // one, as in "glass with set 3 |...|".
        lines += g.set ? std::string("glass with set ") + g.set + " |" : std::string("glass |");
        lines += std::string(g.utf8) + "|\n";
    }
    return lines;
}

// Turns the verdict into a row. A pass has no case in the switch and keeps the default result; the
// evidence from details goes to failures and to steps that could not be compared.
junit_case junit_step(const check_step &s, const std::string &name, const std::string &more_out) {
    junit_case k;
    k.name = name;
    k.time_us = s.time_us;
    k.message = s.note;
    switch (s.verdict) {
    case VERDICT_FAIL:
        k.result = junit_case::FAILURE;
        k.type = s.looked ? "not-as-shown" : "mismatch";
        k.details = details(s);
        break;
    case VERDICT_NOT_COMPARABLE:
        k.result = junit_case::ERROR;
        k.type = "not-comparable";
        k.details = details(s);
        break;
    case VERDICT_GONE:
        k.result = junit_case::ERROR;
        k.type = "device-gone";
        break;
    case VERDICT_SKIPPED:
        // Returns before any output is gathered: a skipped row has its note as the message and
        // nothing more.
        k.result = junit_case::SKIPPED;
        return k;
    }
    k.out = "sent: " + std::string(s.sent) + "\nreceived: " + s.received + "\n";
    // testcase writes no message for a passed row, so its note would be lost if it were not put in
    // the output.
    if (s.verdict == VERDICT_PASS && s.note[0])
        k.out += std::string("note: ") + s.note + "\n";
    if (s.unasked)
        k.out += std::to_string(s.unasked) + " bytes came unasked " + check_unasked_when(s) +
                 ": |" + glyphs(s.unasked_bytes.bytes, s.unasked_bytes.len) + "| " +
                 check_hex(s.unasked_bytes.bytes, s.unasked_bytes.len) + "\n";
    k.out += more_out;
    // A judgement: the glass it judged, what it said, and its picture for the CI server.
    if (s.judged_by == JUDGED_BY_COMMAND) {
        k.out += std::string("glass expected |") + s.expect + "|\n";
        // A negative confidence means that none was given, so the line is left out.
        if (s.confidence >= 0) {
            char c[32];
            snprintf(c, sizeof c, "confidence: %.2f\n", (double)s.confidence);
            k.out += c;
        }
        // strchr for 0 finds the terminator, and the character before it tells whether a newline
        // is still needed. The test for empty output must come first, or this would read before
        // the start of the array.
        if (s.output[0])
            k.out +=
                std::string("output:\n") + s.output + (strchr(s.output, 0)[-1] == '\n' ? "" : "\n");
        if (s.image[0])
            k.out += std::string("[[ATTACHMENT|") + s.image + "]]\n";
    }
    return k;
}

void junit_identity(junit_suite &u, const std::string &device, const std::string &display,
                    const std::string &unit) {
    // The name in the line's list is preferred over the device for the class. The unit is added to
    // the suite's name alone: a display "left" with unit 42 gives class "left" and suite "left
    // unit=42".
    u.classname = display.empty() ? device : display;
    u.name = unit.empty() ? u.classname : u.classname + " unit=" + unit;
    // Inserted at the front, so the two lead whatever properties are there already. The device has
    // to go in first, since the unit is placed right behind it.
    u.properties.insert(u.properties.begin(), {"device", device});
    if (!unit.empty())
        u.properties.insert(u.properties.begin() + 1, {"unit", unit});
}

bool junit_write(FILE *out, const char *name, const std::vector<junit_suite> &suites) {
    counts all;
    int64_t time_us = 0;
    // The totals belong in the opening tag, so the suites are counted in a pass of their own
    // before any is written.
    for (const junit_suite &u : suites) {
        counts c = count(u);
        all.tests += c.tests;
        all.failures += c.failures;
        all.errors += c.errors;
        all.skipped += c.skipped;
        // The displays run at the same time: the run takes as long as the longest.
        if (u.time_us > time_us)
            time_us = u.time_us;
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += std::string("<testsuites") + attr("name", name) + counted(all) +
         attr("time", seconds(time_us)) + ">\n";
    for (const junit_suite &u : suites)
        suite(x, u);
    x += "</testsuites>\n";
    // The report is built in memory and written in one go; the flush brings out a write error
    // while it can still be returned. The stream is not closed here.
    return fwrite(x.data(), 1, x.size(), out) == x.size() && fflush(out) == 0 && !ferror(out);
}

bool check_junit(FILE *out, const check_device *devs, int n,
                 const std::vector<std::string> *traces) {
    std::vector<junit_suite> suites;
    // traces runs parallel to devs and needs at least n entries; a null pointer means no traces,
    // and the empty string given instead attaches nothing.
    for (int i = 0; i < n; i++)
        suites.push_back(check_suite(devs[i], traces ? (*traces)[(size_t)i] : ""));
    return junit_write(out, "dspdemo --check", suites);
}
