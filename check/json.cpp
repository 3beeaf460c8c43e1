// The results file: each display's check, its steps, bytes, glasses and judgements, as JSON.
#include "check/json.h"

#include <string.h>
#include <time.h>

namespace {

// Indexed directly by a step's verdict in json_step, with no range check, so the order here has to
// follow the numbering of the verdict enum.
const char *const verdict_name[] = {"pass", "fail", "not comparable", "skipped", "device gone"};
const char *const judge_name[] = {"", "command", "operator"};

// Six decimals keep a microsecond count whole once it is divided by 1e6: 1234567 us is written as
// 1.234567.
std::string number(double v) {
    char t[32];
    snprintf(t, sizeof t, "%.6f", v);
    return t;
}

// The value goes in as it stands, so it must already be JSON: text passed through str, a number,
// an array or the word null. The name is not escaped either.
std::string member(const char *name, const std::string &json) {
    return std::string("\"") + name + "\": " + json;
}

std::string str(const char *text) {
    return json_string(text);
}

// The glasses step `number` must show after it.
std::string glasses(const check_device &d, int number) {
    std::string a;
    for (int i = 0; i < d.glasses; i++) {
        const check_glass &g = d.glass[i];
        if (g.step != number)
            continue;
        // The set is a single character, so it is made a string of one before quoting. A set of 0
        // means the step shows one glass with no set to name, and becomes null.
        char set[2] = {g.set, 0};
        a += std::string(a.empty() ? "" : ", ") + "{" + member("set", g.set ? str(set) : "null") +
             ", " + member("glyphs", str(g.utf8)) + ", " +
             member("hex", str(check_hex(g.cells, CHECK_POSITIONS).c_str())) + "}";
    }
    return "[" + a + "]";
}

// A judgement speaks of the glass, so it has its own words for the verdict instead of
// verdict_name; whatever is not pass, fail or skipped ends as "could not judge". A negative
// confidence stands for none given and is written as null, as is an empty image.
std::string judgement(const check_step &s) {
    return std::string("{") + member("by", str(judge_name[s.judged_by])) + ", " +
           member("verdict", str(s.verdict == VERDICT_PASS      ? "as expected"
                                 : s.verdict == VERDICT_FAIL    ? "not as expected"
                                 : s.verdict == VERDICT_SKIPPED ? "skipped"
                                                                : "could not judge")) +
           ", " + member("glass", str(s.expect)) + ", " +
           member("confidence", s.confidence >= 0 ? number(s.confidence) : "null") + ", " +
           member("image", s.image[0] ? str(s.image) : "null") + ", " +
           member("output", str(s.output)) + "}";
}

// The judgements of step i: its own, for a judgement, or those of the glasses it left.
std::string judgements(const check_device &d, int i, const check_step &s) {
    if (s.judged_by)
        return std::string("[") + judgement(s) + "]";
    std::string a;
    // Judgement k belongs to glass k, so both counts bound the loop. The glasses count steps from
    // 1 and i counts from 0, hence i + 1; a row past CHECK_STEPS gets an empty array here.
    for (int k = 0; k < d.judges && k < d.glasses; k++)
        if (i < CHECK_STEPS && d.glass[k].step == i + 1)
            a += (a.empty() ? "" : ", ") + judgement(d.judge[k]);
    return "[" + a + "]";
}

// i counts from 0, as check_step_at and judgements take it, while the number written and the one
// glasses compares with count from 1.
std::string step(const check_device &d, int i) {
    const check_step &s = *check_step_at(&d, i);
    return json_step(i + 1, check_step_name(&d, i), s, glasses(d, i + 1), judgements(d, i, s));
}

// Looks that were all skipped prove nothing of the glass, as the report and the JUnit say.
bool not_judged(const check_device &d) {
    return !d.duplicate && !d.interrupted && check_status(&d) == CHECK_NOT_COMPARABLE &&
           check_looks_unanswered(&d);
}

// The order matters: a duplicate or an interrupted check is named as such before its status is
// looked at, since the status alone would not tell them apart from a finished check.
const char *display_verdict(const check_device &d) {
    if (d.duplicate)
        return "not checked";
    if (d.interrupted)
        return "interrupted";
    switch (check_status(&d)) {
    case CHECK_ALL_PASS:
        return "pass";
    case CHECK_FAILED:
        return "fail";
    case CHECK_NOT_COMPARABLE:
        return not_judged(d) ? "not judged" : "not comparable";
    }
    // Reached for a status outside the three cases above; whether the port could be used at all
    // then decides the word.
    return d.unusable ? "cannot check" : "device gone";
}

} // namespace

std::string json_now(void) {
    time_t now = time(nullptr);
    struct tm local;
    // Starts empty, so that a time that cannot be converted or formatted gives an empty string.
    char t[40] = "";
    if (localtime_r(&now, &local) && strftime(t, sizeof t, "%Y-%m-%dT%H:%M:%S%z", &local)) {
        // ISO 8601's offset has a colon: +0100 is +01:00.
        size_t n = strlen(t);
        // Moves the two minute digits and the terminating zero one place right, which opens the
        // gap for the colon. With 2027-01-01T15:10:00+0100, n is 24: the bytes at 22 to 24 go to
        // 23 to 25 and the colon lands at 22. The ranges overlap, so memcpy would not do.
        memmove(t + n - 1, t + n - 2, 3);
        t[n - 2] = ':';
    }
    return t;
}

// Walks the bytes once; an escaped or replaced byte advances i by one, a whole UTF-8 sequence by
// its length. The text must not be null.
std::string json_string(const char *text) {
    std::string s = "\"";
    const unsigned char *p = (const unsigned char *)text;
    for (size_t i = 0; p[i];) {
        unsigned c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += (char)c;
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            s += u;
            i++;
        } else if (c < 0x80) {
            s += (char)c;
            i++;
        } else {
            // The length the lead byte promises. A stray continuation byte (80 to BF), C0, C1 and
            // F5 upwards can begin no sequence and get 0.
            int len = c >= 0xF0 && c < 0xF5   ? 4
                      : c >= 0xE0 && c < 0xF0 ? 3
                      : c >= 0xC2 && c < 0xE0 ? 2
                                              : 0;
            bool whole = len > 0;
            // Stops at the first byte that is not a continuation. The terminating zero is such a
            // byte, so a sequence cut off by the end of the text is not read past it.
            for (int k = 1; whole && k < len; k++)
                whole = (p[i + k] & 0xC0) == 0x80;
            // Overlong forms and surrogates are not UTF-8 either.
            if (whole && len == 3 &&
                ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0)))
                whole = false;
            // After F0 a second byte below 90 is an overlong form; after F4 one from 90 up would
            // pass U+10FFFF, the last code point.
            if (whole && len == 4 &&
                ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)))
                whole = false;
            if (whole) {
                s.append(text + i, (size_t)len);
                i += (size_t)len;
            } else {
                // Replaces this one byte and tries again at the next: E2 82 41 becomes two
                // replacement characters and then A.
                s += "\\ufffd";
                i++;
            }
        }
    }
    return s + "\"";
}

std::string json_step(int step_number, const char *title, const check_step &s,
                      const std::string &glass, const std::string &judged) {
    // The counts can exceed what a step keeps of its bytes, so the hex stops at the limit while
    // sent_bytes and received_bytes still report the full counts.
    int sent = s.sent_n < CHECK_STEP_SENT ? s.sent_n : CHECK_STEP_SENT;
    int back = s.back_n < CHECK_STEP_BACK ? s.back_n : CHECK_STEP_BACK;
    return std::string("{") + member("number", std::to_string(step_number)) + ", " +
           member("title", str(title)) + ", " + member("verdict", str(verdict_name[s.verdict])) +
           ", " + member("time_s", number((double)s.time_us / 1e6)) + ", " +
           member("sent", str(s.sent)) + ", " + member("received", str(s.received)) + ", " +
           member("sent_hex", str(check_hex(s.sent_bytes, sent).c_str())) + ", " +
           member("sent_bytes", std::to_string(s.sent_n)) + ", " +
           member("received_hex", str(check_hex(s.back_bytes, back).c_str())) + ", " +
           member("received_bytes", std::to_string(s.back_n)) + ", " + member("glass", glass) +
           ", " + member("judgements", judged) + ", " + member("note", str(s.note)) + "}";
}

// The text of more is placed straight after the "left" member, so it has to bring its own leading
// comma. The steps must be finished objects; they are joined here one to a line.
std::string json_display_of(const json_display_facts &facts, const std::vector<std::string> &steps,
                            const std::string &more) {
    std::string a;
    for (size_t i = 0; i < steps.size(); i++)
        a += std::string(i ? ",\n        " : "\n        ") + steps[i];
    return std::string("{") + member("name", str(facts.name.c_str())) + ", " +
           member("device", str(facts.device.c_str())) + ", " +
           member("unit", facts.unit.empty() ? "null" : str(facts.unit.c_str())) + ", " +
           member("verdict", str(facts.verdict.c_str())) + ", " +
           member("exit_status", std::to_string(facts.exit_status)) + ", " +
           member("started", facts.started.empty() ? "null" : str(facts.started.c_str())) + ", " +
           member("time_s", number((double)facts.time_us / 1e6)) + ", " +
           member("why", str(facts.why.c_str())) + ", " + member("left", str(facts.left.c_str())) +
           more + ",\n      " + member("steps", "[" + a + "]") + "}";
}

std::string json_display(const check_device &d, const std::string &more) {
    std::vector<std::string> steps;
    // With no check made there are no steps to tell, and the array stays empty.
    if (!d.unusable && !d.duplicate)
        for (int i = 0; i < check_step_count(&d); i++)
            steps.push_back(step(d, i));
    // Filled by position, so this list must keep the field order of json_display_facts. The start
    // time is stored without an offset and is UTC, which the suffix states.
    json_display_facts facts = {d.display[0] ? d.display : d.name,
                                d.name,
                                d.unit,
                                display_verdict(d),
                                d.started[0] ? std::string(d.started) + "+00:00" : "",
                                not_judged(d) ? check_unjudged_why : d.why,
                                d.left,
                                check_status(&d),
                                d.time_us};
    return json_display_of(facts, steps, more);
}

// displays_array is inserted unescaped and must be a complete JSON array, brackets included.
bool json_write(FILE *out, const json_run &run, const std::string &displays_array) {
    std::string x = "{\n  " + member("format", std::to_string(JSON_FORMAT)) + ",\n  " +
                    member("program", str("dspdemo")) + ",\n  " +
                    member("version", str(run.version)) + ",\n  " + member("mode", str(run.mode)) +
                    ",\n  " + member("started", str(run.started.c_str())) + ",\n  " +
                    member("ended", str(run.ended.c_str())) + ",\n  " +
                    member("exit_status", std::to_string(run.exit_status)) + ",\n  " +
                    member("displays", displays_array) + "\n}\n";
    // Flushing here makes an error that stdio's buffer would hide, such as a full disk, show in
    // the result. The stream stays open for the caller.
    return fwrite(x.data(), 1, x.size(), out) == x.size() && fflush(out) == 0 && !ferror(out);
}
