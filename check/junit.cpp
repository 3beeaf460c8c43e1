// The check as JUnit XML, for CI servers and test-line dashboards.
#include <string.h>

#include <string>

#include "check/check.h"
#include "text/cp437.h"

namespace {

// Length of the valid UTF-8 sequence at s (of at most n bytes) that XML allows, or 0.
int xml_char_len(const unsigned char *s, size_t n) {
    unsigned c = s[0];
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || (size_t)len > n)
        return 0;
    unsigned cp = c & (0x7F >> len);
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    bool shortest = cp >= (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u);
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
    std::string s;
    for (int i = 0; i < n; i++)
        s += cp437_utf8[b[i]];
    return s;
}

std::string hex(const uint8_t *b, int n) {
    std::string s;
    char h[4];
    for (int i = 0; i < n; i++) {
        snprintf(h, sizeof h, "%s%02X", i ? " " : "", b[i]);
        s += h;
    }
    return s;
}

std::string seconds(int64_t us) {
    char t[32];
    snprintf(t, sizeof t, "%.3f", (double)us / 1e6);
    return t;
}

// What a failed or not comparable step shows: expected and received positions, or the answer.
std::string details(const check_step &s) {
    std::string d;
    if (s.looked) {
        d += std::string("shown    ") + s.glass[0] + "\n";
        d += std::string("         ") + s.glass[1] + "\n";
        d += std::string("the operator: ") + s.note + "\n";
    } else if (s.compared) {
        std::string marks;
        for (int i = 0; i < CHECK_POSITIONS; i++)
            marks += s.expected[i] != s.got[i] ? '^' : ' ';
        marks.erase(marks.find_last_not_of(' ') + 1);
        d += "expected |" + glyphs(s.expected, CHECK_POSITIONS) + "|\n";
        d += "received |" + glyphs(s.got, CHECK_POSITIONS) + "|\n";
        d += "differs   " + marks + "\n";
        d += "expected  " + hex(s.expected, CHECK_POSITIONS) + "\n";
        d += "received  " + hex(s.got, CHECK_POSITIONS) + "\n";
    } else if (s.answer.len > 0) {
        d += "expected  40 positions and ETB\n";
        d += "received |" + glyphs(s.answer.bytes, s.answer.len) + "|\n";
        d += "received  " + hex(s.answer.bytes, s.answer.len) + "\n";
    } else {
        d += "expected  40 positions and ETB\nreceived  nothing\n";
    }
    return d;
}

int count(const check_device &d, int verdict) {
    int n = 0;
    for (int i = 0; i < check_step_count(&d); i++)
        n += check_step_at(&d, i)->verdict == verdict;
    return n;
}

void suite(std::string &x, const check_device &d) {
    std::string name = esc(d.name);
    if (d.duplicate) {
        x += "  <testsuite name=\"" + name + "\" tests=\"1\" failures=\"0\" errors=\"0\" " +
             "skipped=\"1\" time=\"0\" timestamp=\"" + esc(d.started) + "\">\n";
        x += "    <testcase classname=\"dspdemo.check\" name=\"open the port\" time=\"0\">\n";
        x += "      <skipped message=\"" + esc(d.why) + "\"/>\n";
        x += "    </testcase>\n  </testsuite>\n";
        return;
    }
    if (d.unusable) {
        x += "  <testsuite name=\"" + name + "\" tests=\"1\" failures=\"0\" errors=\"1\" " +
             "skipped=\"0\" time=\"0\" timestamp=\"" + esc(d.started) + "\">\n";
        x += "    <testcase classname=\"dspdemo.check\" name=\"open the port\" time=\"0\">\n";
        x += "      <error message=\"" + esc(d.why) + "\" type=\"port\"/>\n";
        x += "    </testcase>\n  </testsuite>\n";
        return;
    }
    x += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(check_step_count(&d)) +
         "\" failures=\"" + std::to_string(count(d, VERDICT_FAIL)) + "\" errors=\"" +
         std::to_string(count(d, VERDICT_NOT_COMPARABLE) + count(d, VERDICT_GONE)) +
         "\" skipped=\"" + std::to_string(count(d, VERDICT_SKIPPED)) + "\" time=\"" +
         seconds(d.time_us) + "\" timestamp=\"" + esc(d.started) + "\">\n";
    x += "    <properties>\n";
    x += "      <property name=\"device\" value=\"" + name + "\"/>\n";
    x += "      <property name=\"frames_s\" value=\"" + seconds(d.frames_us) + "\"/>\n";
    x += "      <property name=\"answers_s\" value=\"" + seconds(d.replies_us) + "\"/>\n";
    x += "      <property name=\"rate_sweep_s\" value=\"" + seconds(d.sweep_us) + "\"/>\n";
    x += "      <property name=\"frames\" value=\"" + std::to_string(d.frames) + "\"/>\n";
    x += "      <property name=\"frames_with_two_parameters\" value=\"" +
         std::to_string(d.long_frames) + "\"/>\n";
    x += "      <property name=\"rate_switches\" value=\"" + std::to_string(d.rate_switches) +
         "\"/>\n";
    x += "      <property name=\"left\" value=\"" + esc(d.left) + "\"/>\n";
    x += "    </properties>\n";
    for (int i = 0; i < check_step_count(&d); i++)
        check_junit_testcase(x, *check_step_at(&d, i), "dspdemo.check",
                             (std::to_string(i + 1) + " " + check_step_name(&d, i)).c_str(),
                             check_glass_lines(d, i + 1));
    x += "  </testsuite>\n";
}

} // namespace

std::string check_xml(const char *text) {
    return esc(text);
}

std::string check_glass_lines(const check_device &d, int number) {
    std::string lines;
    for (int i = 0; i < d.glasses; i++) {
        const check_glass &g = d.glass[i];
        if (g.step != number)
            continue;
        lines += g.set ? std::string("glass with set ") + g.set + " |" : std::string("glass |");
        lines += std::string(g.utf8) + "|\n";
    }
    return lines;
}

void check_junit_testcase(std::string &x, const check_step &s, const char *classname,
                          const char *name, const std::string &more_out) {
    x += "    <testcase classname=\"" + esc(classname) + "\" name=\"" + esc(name) + "\" time=\"" +
         seconds(s.time_us) + "\">\n";
    switch (s.verdict) {
    case VERDICT_FAIL:
        x += "      <failure message=\"" + esc(s.note) + "\" type=\"" +
             (s.looked ? "not-as-shown" : "mismatch") + "\">" + esc(details(s).c_str()) +
             "</failure>\n";
        break;
    case VERDICT_NOT_COMPARABLE:
        x += "      <error message=\"" + esc(s.note) + "\" type=\"not-comparable\">" +
             esc(details(s).c_str()) + "</error>\n";
        break;
    case VERDICT_GONE:
        x += "      <error message=\"" + esc(s.note) + "\" type=\"device-gone\"/>\n";
        break;
    case VERDICT_SKIPPED:
        x += "      <skipped message=\"" + esc(s.note) + "\"/>\n";
        break;
    }
    if (s.verdict != VERDICT_SKIPPED) {
        std::string out = "sent: " + std::string(s.sent) + "\nreceived: " + s.received + "\n";
        if (s.verdict == VERDICT_PASS && s.note[0])
            out += std::string("note: ") + s.note + "\n";
        if (s.unasked)
            out += std::to_string(s.unasked) + " bytes came unasked before the request: |" +
                   glyphs(s.unasked_bytes.bytes, s.unasked_bytes.len) + "| " +
                   hex(s.unasked_bytes.bytes, s.unasked_bytes.len) + "\n";
        out += more_out;
        // A judgement: the glass it judged, what it said, and its picture for the CI server.
        if (s.judged_by == JUDGED_BY_COMMAND) {
            out += std::string("glass expected |") + s.expect + "|\n";
            if (s.confidence >= 0) {
                char c[32];
                snprintf(c, sizeof c, "confidence: %.2f\n", (double)s.confidence);
                out += c;
            }
            if (s.output[0])
                out += std::string("output:\n") + s.output +
                       (strchr(s.output, 0)[-1] == '\n' ? "" : "\n");
            if (s.image[0])
                out += std::string("[[ATTACHMENT|") + s.image + "]]\n";
        }
        x += "      <system-out>" + esc(out.c_str()) + "</system-out>\n";
    }
    x += "    </testcase>\n";
}

bool check_junit(FILE *out, const check_device *devs, int n) {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    int64_t time_us = 0;
    for (int i = 0; i < n; i++) {
        const check_device &d = devs[i];
        if (d.duplicate) {
            tests++;
            skipped++;
            continue;
        }
        tests += d.unusable ? 1 : check_step_count(&d);
        failures += d.unusable ? 0 : count(d, VERDICT_FAIL);
        errors += d.unusable ? 1 : count(d, VERDICT_NOT_COMPARABLE) + count(d, VERDICT_GONE);
        skipped += d.unusable ? 0 : count(d, VERDICT_SKIPPED);
        // The devices are checked at the same time: the run takes as long as the longest.
        if (d.time_us > time_us)
            time_us = d.time_us;
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"dspdemo --check\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(time_us) + "\">\n";
    for (int i = 0; i < n; i++)
        suite(x, devs[i]);
    x += "</testsuites>\n";
    return fwrite(x.data(), 1, x.size(), out) == x.size() && fflush(out) == 0 && !ferror(out);
}
