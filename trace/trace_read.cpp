// A trace read back for a replay.
#include "trace/trace_read.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "protocol/control_bytes.h"
#include "text/cp437.h"
#include "protocol/frames.h"
#include "protocol/line_format.h"

namespace {

// What one trace_read carries from line to line. The header sets the two arrows and r.from, the
// event lines add to r.items and bytes_to_display, and the summary's count is checked against that
// sum at the end.
struct reader {
    trace_read_result r;
    // Counted from 1 and raised before a line is looked at, so that refuse can name the line;
    // still 0 after the loop when the text was empty.
    int line = 0;
    const char *to_display = nullptr; // the arrow of bytes to the display
    const char *from_display = nullptr;
    // Set at the line that begins the summary; no line after it is read as an event.
    bool summary = false;
    unsigned long bytes_to_display = 0;
    int64_t last_t = 0; // of the event line before
};

// Records why and on which line the reading failed, and returns false so that a caller can end
// with "return refuse(...)". A reason longer than 511 bytes is cut.
bool refuse(reader &rd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool refuse(reader &rd, const char *fmt, ...) {
    char why[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    rd.r.ok = false;
    rd.r.line = rd.line;
    rd.r.why = why;
    return false;
}

// compare clips the count to what s has, so an s shorter than the prefix is simply unequal and
// needs no length check before the call.
bool starts(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The bytes as the UTF-8 text a trace shows between quotes. One byte may become several here, so
// lengths of the result are not byte counts.
std::string glyphs(const std::vector<uint8_t> &b) {
    std::string s;
    for (uint8_t c : b)
        s += cp437_utf8[c];
    return s;
}

// Used to write a value back in the trace's own form and compare it with what was read, which
// turns away spellings that sscanf and strtod would let through. The result holds at most 255
// bytes.
std::string printf_string(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Bytes in hex as the trace writes them, "04 01 50 3C 17", and the count of those left out
// (" …+12"). False when it is not that.
bool parse_hex(const std::string &s, std::vector<uint8_t> &out, unsigned *more) {
    out.clear();
    *more = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (i > 0) {
            if (s[i] != ' ')
                return false;
            i++;
        }
        // The count of bytes left out must be the last thing in s, and at least one byte must
        // stand before it. "04 01 …+12" gives two bytes and more = 12.
        if (s.compare(i, strlen("…+"), "…+") == 0) {
            char *end;
            unsigned long n = strtoul(s.c_str() + i + strlen("…+"), &end, 10);
            if (*end || n == 0)
                return false;
            *more = (unsigned)n;
            return !out.empty();
        }
        unsigned v;
        int used = 0;
        // %2X alone would also take lower case or a blank before a single digit. Printing the
        // value back settles it: "3c" reads as 3C, is written "3C", and so is refused.
        if (i + 2 > s.size() || sscanf(s.c_str() + i, "%2X%n", &v, &used) != 1 || used != 2 ||
            s.substr(i, 2) != printf_string("%02X", v))
            return false;
        out.push_back((uint8_t)v);
        i += 2;
    }
    return !out.empty();
}

// A time in ms within the bounds, so that it adds to the others without overflow.
bool ms_in_range(double ms) {
    // A NaN, which strtod can return, fails both comparisons and so is out of range too.
    return ms >= 0 && ms <= (double)(TRACE_READ_MAX_US / 1000);
}

// "%.3f ms" at the end of s after prefix, as the trace writes times.
bool parse_ms(const std::string &s, double *ms) {
    char *end;
    *ms = strtod(s.c_str(), &end);
    // The range is checked before the value is printed back. Only the exact form passes: "259.352
    // ms" does, "259.35 ms" comes back as "259.350 ms" and is refused.
    return end != s.c_str() && strcmp(end, " ms") == 0 && ms_in_range(*ms) &&
           printf_string("%.3f ms", *ms) == s;
}

// Rounds to the nearest microsecond. A decimal such as 10.182 has no exact double, and a bare cast
// could lose a microsecond when the product falls just below the whole number.
int64_t us_of(double ms) {
    return (int64_t)(ms * 1000 + (ms >= 0 ? 0.5 : -0.5));
}

// Splits "head  tail" at its last double space.
bool split_last(const std::string &s, std::string *head, std::string *tail) {
    // Lines are taken apart from the end because the quoted text in front may itself hold double
    // spaces, while the hex and the times behind it do not.
    size_t at = s.rfind("  ");
    if (at == std::string::npos)
        return false;
    *head = s.substr(0, at);
    *tail = s.substr(at + 2);
    return true;
}

// Bytes that went out one after the other over span_ms: the trace keeps the first byte's time
// and the span, so they are spread evenly across it.
void spread(trace_item &it, double span_ms) {
    // Needs t_us and the bytes set. Multiplying before dividing keeps the last byte exactly at the
    // span's end: 4 bytes over 100 µs go at 0, 33, 66 and 100. A single byte gets t_us, with no
    // division by zero.
    size_t n = it.bytes.size();
    int64_t span = us_of(span_ms);
    for (size_t i = 0; i < n; i++)
        it.at_us.push_back(it.t_us + (n > 1 ? span * (int64_t)i / (int64_t)(n - 1) : 0));
}

// "text 'Hi'  48 69  over 259.352 ms", "printer 'ok'  6F 6B", and the like: a run of bytes
// whose head is rebuilt from them.
bool run_event(reader &rd, const std::string &what, trace_item &it) {
    std::string body = what, span_text;
    double span = 0;
    // The last "  over " is the span's, since the text of the run could contain the same words.
    size_t over = what.rfind("  over ");
    if (over != std::string::npos) {
        body = what.substr(0, over);
        span_text = what.substr(over + strlen("  over "));
        if (!parse_ms(span_text, &span))
            return refuse(rd, "the span of the run is not a time: '%s'", span_text.c_str());
    }
    std::string head, tail;
    unsigned more;
    // A run with bytes left out is refused, because its head could not be rebuilt nor its bytes
    // sent again.
    if (!split_last(body, &head, &tail) || !parse_hex(tail, it.bytes, &more) || more)
        return refuse(rd, "the run's bytes are not in hex as a trace writes them");
    // A span belongs to two bytes or more; a single byte has only its time.
    if ((it.bytes.size() > 1) != (over != std::string::npos))
        return refuse(rd, "a run of %zu bytes %s a span", it.bytes.size(),
                      it.bytes.size() > 1 ? "without" : "with");
    // Appended rather than "'" + glyphs + "'": in that operator+ gcc 12 at -O2 warns of an
    // overlap that cannot happen (-Wrestrict), which stops a release build with -Werror.
    std::string g = "'";
    g += glyphs(it.bytes);
    g += "'";
    std::string n = printf_string("%zu byte%s not understood (line format)", it.bytes.size(),
                                  it.bytes.size() > 1 ? "s" : "");
    // The bytes 48 69 must stand behind 'Hi', or behind "2 bytes not understood (line format)". An
    // edited line whose text and hex disagree is caught here.
    if (head != "text " + g && head != "printer " + g && head != "received " + g && head != n)
        return refuse(rd, "the run's text does not match its bytes");
    spread(it, span);
    return true;
}

bool fill_event(reader &rd, const std::string &what, trace_item &it) {
    // The line gives the byte and a count instead of listing the bytes, so both must be this
    // program's own FD_FILL and FD_POSITIONS before the whole run is made from them.
    std::string head = printf_string("fill %d × '%s'  %02X × %d  over ", FD_POSITIONS,
                                     cp437_utf8[FD_FILL], FD_FILL, FD_POSITIONS);
    double span;
    if (!starts(what, head.c_str()) || !parse_ms(what.substr(head.size()), &span))
        return refuse(rd, "not a fill as a trace writes it");
    it.bytes.assign(FD_POSITIONS, FD_FILL);
    spread(it, span);
    return true;
}

bool switch_event(reader &rd, const std::string &what, trace_item &it) {
    // The letter after "ESC "; 0 for a line too short to have one, which the next test refuses.
    char which = what.size() > 4 ? what[4] : 0;
    if (which != 'G' && which != 'S')
        return refuse(rd, "an ESC sequence other than ESC G and ESC S");
    std::string head = printf_string("ESC %c %s  1B %02X  gap ", which,
                                     which == 'G' ? "printer on" : "display on", which);
    double gap;
    if (!starts(what, head.c_str()) || !parse_ms(what.substr(head.size()), &gap))
        return refuse(rd, "not a printer switch as a trace writes it");
    it.bytes = {ESC, (uint8_t)which};
    // ESC goes at the event's time and the letter one gap later.
    it.at_us = {it.t_us, it.t_us + us_of(gap)};
    return true;
}

// "gaps 10.182 10.140 10.174 10.167 ms": each byte's time after the first.
bool frame_times(reader &rd, const std::string &gaps, trace_item &it) {
    if (!starts(gaps, "gaps"))
        return refuse(rd, "the frame's gaps are missing");
    std::string rebuilt = "gaps";
    // Past the word "gaps". The loop takes one number for each blank and stops at "ms", where
    // strtod reads nothing.
    const char *p = gaps.c_str() + 4;
    int64_t t = it.t_us;
    it.at_us = {t};
    while (*p == ' ') {
        char *end;
        double g = strtod(p + 1, &end);
        if (end == p + 1)
            break;
        if (!ms_in_range(g))
            return refuse(rd, "a gap of the frame out of range: %.3f ms", g);
        rebuilt += printf_string(" %.3f", g);
        // Gaps are added as whole microseconds: from 1000, gaps of 10.182 and 10.140 ms put the
        // next bytes at 11182 and 21322. There is one time more than there are gaps.
        t += us_of(g);
        it.at_us.push_back(t);
        p = end;
    }
    rebuilt += " ms";
    // The loop stops at whatever is not a number, so this comparison is what finds a wrong ending
    // or a number in another form.
    if (rebuilt != gaps)
        return refuse(rd, "the frame's gaps are not as a trace writes them");
    return true;
}

// A whole frame, or one the display dropped: "P cursor 12  04 01 50 3C 17  gaps ... ms".
bool frame_event(reader &rd, const std::string &what, trace_item &it) {
    std::string rest, gaps, head, h;
    unsigned more;
    // Two cuts from the end: first the gaps, then the hex, which leaves the words in head.
    if (!split_last(what, &rest, &gaps) || !split_last(rest, &head, &h) ||
        !parse_hex(h, it.bytes, &more))
        return refuse(rd, "not an event a trace writes");
    if (more)
        return refuse(rd, "a broken frame of %u bytes more than the trace holds", more);
    if (!frame_times(rd, gaps, it))
        return false;
    size_t timed = it.at_us.size();
    // Fewer times than bytes are accepted only from FD_FRAME_MAX times on; more times than bytes
    // never are.
    if (timed > it.bytes.size() || (timed < it.bytes.size() && timed < FD_FRAME_MAX))
        return refuse(rd, "%zu bytes with %zu gaps", it.bytes.size(), timed - 1);
    // Beyond its sixth byte a dropped frame's times are not kept: the bytes follow at the
    // display's pace.
    while (it.at_us.size() < it.bytes.size())
        it.at_us.push_back(it.at_us.back() + 10000);
    // Its bytes are kept for the replay as they are. They make no whole frame, so it returns
    // before the decoder and the words are tried.
    if (starts(head, "frame dropped: "))
        return true;
    fd_decoder d;
    fd_start(&d);
    fd_event ev[2];
    int n = 0;
    for (uint8_t b : it.bytes)
        n = fd_push(&d, b, ev);
    char words[64];
    if (n < 1 || ev[n - 1].kind != FD_FRAME)
        return refuse(rd, "the bytes %s are not a whole frame", h.c_str());
    // The words are made anew from the bytes, so a change to either the words or the hex alone is
    // refused.
    if (head != fd_describe(it.bytes.data(), (int)it.bytes.size(), words, sizeof words))
        return refuse(rd, "the frame's words do not match its bytes %s", h.c_str());
    it.frame = true;
    // The third byte is the command letter: 50, 'P', in the example above.
    it.request = it.bytes[2] == 'T';
    return true;
}

// The display's answer: "reply 40 chars + ETB in 0.250 ms, first byte after 0.250 ms  '...'  HEX",
// "reply time-out: nothing came in 1044.000 ms", "reply time-out 1000.000 ms after the last
// byte: 3 chars, no ETB, first byte after ...  'abc'  61 62 63".
bool reply_event(reader &rd, const std::string &what, trace_item &it) {
    it.kind = TI_REPLY;
    unsigned chars;
    double in = 0, first = 0, after = 0;
    char how[32];
    int used = 0;
    // sscanf's count does not tell whether the " ms" after the last number matched. %n is reached
    // only if it did, so used above 0 proves it.
    if (sscanf(what.c_str(), "reply %u chars + ETB in %lf ms%n", &chars, &in, &used) == 2 &&
        used > 0) {
        it.ended = true;
        it.how = "ETB";
        if (sscanf(what.c_str() + used, ", first byte after %lf ms", &first) != 1)
            return refuse(rd, "a reply without the time of its first byte");
        if (!ms_in_range(in) || !ms_in_range(first))
            return refuse(rd, "a time of the reply out of range");
        // The event's time is that of the first byte, while both durations count from the request.
        // At 100000 µs with a first byte after 5.000 ms and an end in 45.000 ms, the request was
        // at 95000 and the end is at 140000.
        int64_t request = it.t_us - us_of(first);
        it.end_us = request + us_of(in);
    } else if (sscanf(what.c_str(), "reply %31[a-z -]: nothing came in %lf ms%n", how, &in,
                      &used) == 2 &&
               (size_t)used == what.size()) {
        // Nothing came, so there are no bytes to check, and the line must end right after the
        // time.
        it.how = how;
        it.end_us = it.t_us;
        return ms_in_range(in) || refuse(rd, "a time of the reply out of range");
    } else if (sscanf(what.c_str(), "reply %31[a-z -] %lf ms after the last byte: %u chars%n", how,
                      &after, &chars, &used) == 3) {
        it.how = how;
        it.end_us = it.t_us;
    } else {
        return refuse(rd, "not a reply as a trace writes it");
    }
    if (!ms_in_range(after))
        return refuse(rd, "a time of the reply out of range");
    std::string rest, h;
    unsigned more;
    if (!split_last(what, &rest, &h) || !parse_hex(h, it.bytes, &more))
        return refuse(rd, "the reply's bytes are not in hex as a trace writes them");
    it.count = (unsigned)it.bytes.size() + more;
    // The ETB is not among the chars: "40 chars + ETB" needs 41 bytes, listed or counted as left
    // out, and "3 chars, no ETB" needs 3.
    if (it.count != chars + (it.ended ? 1 : 0))
        return refuse(rd, "a reply of %u chars with %u bytes", chars, it.count);
    // Only the bytes listed are compared, with the quoted text at the very end of what precedes
    // the hex.
    std::string g = "  '" + glyphs(it.bytes) + "'";
    if (rest.size() < g.size() || rest.compare(rest.size() - g.size(), g.size(), g) != 0)
        return refuse(rd, "the reply's text does not match its bytes");
    // bytes is not empty here, as parse_hex refuses an empty list, so back() has a byte to look
    // at.
    if (it.ended && (more || it.bytes.back() != ETB))
        return refuse(rd, "a reply said to end in ETB that does not");
    return true;
}

// The line format of "9600 8N1".
bool format_of(const std::string &name, uint8_t *init) {
    // The reverse of line_format_name, found by trying each of the 256 values; should two have the
    // same name, the lower one is taken.
    char buf[16];
    for (int i = 0; i < 256; i++)
        if (name == line_format_name((uint8_t)i, buf)) {
            *init = (uint8_t)i;
            return true;
        }
    return false;
}

// A line event: the PC's end set up ("set up 9600 8N1", at the display's end "the other end set
// 4800 8N1"); the rest (opened, gone, stalled) is not replayed.
bool line_event(reader &rd, const std::string &what, trace_item &it, bool *keep) {
    *keep = false;
    // With keep left false the caller checks the line's time and port but adds no item.
    const char *prefix = rd.r.from == "dspsim" ? "the other end set " : "set up ";
    if (!starts(what, prefix) ||
        what == "the other end set a rate or format the display has none of")
        return true;
    std::string name = what.substr(strlen(prefix));
    // Whatever follows a comma is no part of the name; without a comma, find gives npos and the
    // whole name stays.
    name = name.substr(0, name.find(','));
    if (!format_of(name, &it.init))
        return refuse(rd, "an unknown line format '%s'", name.c_str());
    it.kind = TI_SET_UP;
    *keep = true;
    return true;
}

// One event line: "    589426 COM2 → text 'Hi'  48 69  over 259.352 ms".
bool event_line(reader &rd, const std::string &l) {
    // Time, port and direction are read from the front, then the arrow chooses who reads the rest.
    // Each of those readers finds the event's time already in the item and fills in the bytes and
    // their times.
    const char *p = l.c_str();
    while (*p == ' ')
        p++;
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good time.
    errno = 0;
    long long t = strtoll(p, &end, 10);
    if (end == p || *end != ' ' || *p == '-' || *p == '+')
        return refuse(rd, "not an event: no time at its start");
    if (errno == ERANGE || t > TRACE_READ_MAX_US)
        return refuse(rd, "the time %.*s µs is out of range (at most %lld µs)", (int)(end - p), p,
                      (long long)TRACE_READ_MAX_US);
    // Equal times are allowed; only a step back is refused.
    if (t < rd.last_t)
        return refuse(rd, "the time %lld µs is before %lld µs, the time of the event before", t,
                      (long long)rd.last_t);
    rd.last_t = t;
    std::string rest = end + 1;
    size_t sp = rest.find(' ');
    if (sp == std::string::npos)
        return refuse(rd, "not an event: no port");
    std::string port = rest.substr(0, sp);
    rest = rest.substr(sp + 1);
    sp = rest.find(' ');
    if (sp == std::string::npos)
        return refuse(rd, "not an event: no direction");
    std::string arrow = rest.substr(0, sp), what = rest.substr(sp + 1);
    if (rd.r.from == "dspsim" ? port != "line" : port != "COM1" && port != "COM2")
        return refuse(rd, "a port '%s' that a %s trace does not have", port.c_str(),
                      rd.r.from.c_str());
    trace_item it;
    it.line = rd.line;
    it.t_us = t;
    bool keep = true;
    if (arrow == "·") {
        if (!line_event(rd, what, it, &keep))
            return false;
    } else if (arrow == rd.to_display) {
        it.kind = TI_SEND;
        // The kinds with a fixed beginning or phrase are tried first. What is left goes to
        // frame_event, which also refuses lines that are no event at all.
        bool ok = starts(what, "text '") || starts(what, "printer '") ||
                          strstr(what.c_str(), " not understood (line format)  ")
                      ? run_event(rd, what, it)
                  : starts(what, "fill ") ? fill_event(rd, what, it)
                  : starts(what, "ESC ")  ? switch_event(rd, what, it)
                                          : frame_event(rd, what, it);
        if (!ok)
            return false;
        // Counted for each event to the display, so that the sum can be held against the
        // summary's.
        rd.bytes_to_display += it.bytes.size();
    } else if (arrow == rd.from_display) {
        if (starts(what, "received '")) {
            // Bytes received outside a reply are checked for form but not kept as an item.
            keep = false;
            if (!run_event(rd, what, it))
                return false;
        } else if (!reply_event(rd, what, it)) {
            return false;
        }
    } else {
        return refuse(rd, "not an event: '%s' is no direction", arrow.c_str());
    }
    // Left before the port is compared, so a line such as "opened" on one port does not clash with
    // traffic on the other.
    if (!keep)
        return true;
    // The first event kept decides the port for the whole replay.
    if (rd.r.port.empty())
        rd.r.port = port;
    else if (rd.r.port != port)
        return refuse(rd, "traffic on %s as well as on %s: a replay goes to one display",
                      port.c_str(), rd.r.port.c_str());
    rd.r.items.push_back(std::move(it));
    return true;
}

// The header: "# dspdemo 0.1.0 (git ...) trace" or "# dspsim ... trace", then its lines.
bool header_line(reader &rd, const std::string &l) {
    if (rd.line == 1) {
        // The prefix has 10 characters and " trace" has 6, so more than 16 means that something
        // stands between them; for dspsim it is 9 and 6.
        if (starts(l, "# dspdemo ") && l.size() > 16 && l.compare(l.size() - 6, 6, " trace") == 0)
            rd.r.from = "dspdemo";
        else if (starts(l, "# dspsim ") && l.size() > 15 &&
                 l.compare(l.size() - 6, 6, " trace") == 0)
            rd.r.from = "dspsim";
        else
            return refuse(rd,
                          "not a trace of dspdemo or dspsim: it does not begin with its header");
        // Each program draws its arrows from its own side: what dspdemo sends is what dspsim
        // receives.
        rd.to_display = rd.r.from == "dspdemo" ? "→" : "←";
        rd.from_display = rd.r.from == "dspdemo" ? "←" : "→";
        return true;
    }
    int format;
    if (sscanf(l.c_str(), "# trace format %d", &format) == 1 && format != TRACE_FORMAT)
        return refuse(rd, "trace format %d; this program reads format %d", format, TRACE_FORMAT);
    return true;
}

} // namespace

// Goes line by line and stops at the first refusal. The result then has ok false with the line and
// the reason, and may still hold the items read before it, so a caller must look at ok first.
trace_read_result trace_read(const std::string &text) {
    reader rd;
    bool in_header = true, format_seen = false;
    size_t at = 0;
    while (at < text.size()) {
        rd.line++;
        size_t nl = text.find('\n', at);
        // A text over the limit is still read up to the line that crosses it, so a fault in an
        // earlier line is reported first.
        if (text.size() > TRACE_READ_MAX_BYTES &&
            (nl == std::string::npos || nl >= TRACE_READ_MAX_BYTES)) {
            refuse(rd, "the trace goes on past %zu MiB here, more than a replay takes",
                   (size_t)TRACE_READ_MAX_BYTES >> 20);
            return rd.r;
        }
        if (nl == std::string::npos) {
            refuse(rd, "the trace stops in the middle of this line: it was cut short");
            return rd.r;
        }
        std::string l = text.substr(at, nl - at);
        at = nl + 1;
        if (in_header && (rd.line == 1 || starts(l, "# "))) {
            if (!header_line(rd, l))
                return rd.r;
            format_seen |= starts(l, "# trace format ");
            continue;
        }
        if (in_header && !format_seen) {
            refuse(rd,
                   "the header names no trace format (\"# trace format %d\"): a trace of an "
                   "older dspdemo, or not one of ours",
                   TRACE_FORMAT);
            return rd.r;
        }
        in_header = false;
        if (rd.summary) {
            unsigned long sent, received;
            if (sscanf(l.c_str(), "# bytes sent %lu, received %lu", &sent, &received) == 2) {
                // The bytes to the display are those sent in dspdemo's trace and those received in
                // dspsim's. A run of 2 bytes and a frame of 5 need a summary that says 7.
                unsigned long said = rd.r.from == "dspdemo" ? sent : received;
                if (said != rd.bytes_to_display) {
                    refuse(rd, "the summary counts %lu bytes to the display, the events %lu", said,
                           rd.bytes_to_display);
                    return rd.r;
                }
            }
            continue;
        }
        if (starts(l, "# summary after ")) {
            rd.summary = true;
            continue;
        }
        // This test and the next must come before lines with "#" are skipped, or a trace with
        // events missing would be replayed as if it were whole.
        if (starts(l, "# round") && strstr(l.c_str(), " passed: ") &&
            strstr(l.c_str(), " not kept")) {
            refuse(rd, "a soak's rounds that passed are not kept in its trace: it cannot be "
                       "replayed whole");
            return rd.r;
        }
        if (strstr(l.c_str(), " events not written here: the reader is slow")) {
            refuse(rd, "events were lost from the trace here: it cannot be replayed whole");
            return rd.r;
        }
        if (starts(l, "#"))
            continue;
        if (!event_line(rd, l))
            return rd.r;
    }
    if (rd.line == 0) {
        rd.line = 1;
        refuse(rd, "the trace is empty");
        return rd.r;
    }
    // A file cut exactly at a line's end has no broken line to give it away; the missing summary
    // does.
    if (!rd.summary) {
        refuse(rd, "the trace ends after this line without its summary: it was cut short");
        return rd.r;
    }
    rd.r.ok = true;
    return rd.r;
}
