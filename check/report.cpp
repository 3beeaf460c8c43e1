// The check's report for a person: one table per device and a summary line each.
#include <stdio.h>
#include <string.h>

#include "check/check.h"
#include "text/cp437.h"

namespace {

// Labels start at column INDENT and are padded to ten characters, so the text beside them starts
// after 17 and has 63 left of the 80.
enum { INDENT = 7, WRAP = 80 };

struct style {
    bool utf8, colour, verbose;
};

// Indexed by a step's verdict, as is verdict_sgr: both must keep the order of the VERDICT_ values
// and grow with them.
const char *const verdict_word[] = {"pass", "FAIL", "NOT COMPARABLE", "skipped", "DEVICE GONE"};
// SGR of each verdict: green, bold red, bold yellow, dim, bold red.
const char *const verdict_sgr[] = {"\x1b[32m", "\x1b[1;31m", "\x1b[1;33m", "\x1b[2m", "\x1b[1;31m"};
// Reverse video, so that a wrong blank is visible too.
const char *const SGR_DIFFER = "\x1b[1;7;31m";
const char *const SGR_OFF = "\x1b[0m";

// Writes nothing without colour, so callers can put it around text unconditionally.
void sgr(FILE *out, const style &st, const char *seq) {
    if (st.colour)
        fputs(seq, out);
}

// A display byte as the display's PC would show it; without UTF-8, printable ASCII or '.'.
void glyph(FILE *out, const style &st, uint8_t b) {
    if (st.utf8)
        fputs(cp437_utf8[b], out);
    else
        fputc(b >= 0x20 && b < 0x7F ? b : '.', out);
}

// Text of the program's own (ASCII), wrapped at word boundaries under a label.
void labelled(FILE *out, const char *label, const char *text) {
    // Empty text prints no label either, so callers pass optional fields without testing them.
    if (!*text)
        return;
    int width = WRAP - INDENT - 10;
    fprintf(out, "%*s%-10s", INDENT, "", label);
    for (;;) {
        int len = (int)strlen(text);
        if (len <= width) {
            fprintf(out, "%s\n", text);
            return;
        }
        // Items are separated by ", ": a line breaks between them where it can.
        int cut = width;
        // Looks back from the full width for a blank after a comma. Reading text[width] is within
        // the string, since len is greater. The comma stays on this line: with that blank at index
        // 60, 60 characters are printed.
        while (cut > 0 && !(text[cut] == ' ' && text[cut - 1] == ','))
            cut--;
        // No comma to break at: any blank will do.
        if (cut == 0)
            for (cut = width; cut > 0 && text[cut] != ' ';)
                cut--;
        // A single word wider than the line is cut at the width. cut is then above 0 in every
        // case, which is what lets the loop end.
        if (cut == 0)
            cut = width;
        fprintf(out, "%.*s\n%*s", cut, text, INDENT + 10, "");
        text += cut;
        // The blank at the break is dropped, or the next line would start one column too far
        // right.
        while (*text == ' ')
            text++;
    }
}

// Ruler, both rows, marks and differing bytes of a compared step. The blank after the padded label
// in the ruler and the marks stands where the rows have their bar, which keeps the columns
// aligned.
void positions_side_by_side(FILE *out, const style &st, const check_step &s) {
    fprintf(out, "%*s%-10s ", INDENT, "", "position");
    // Last digit of the position: 9 is followed by 0 for position 10.
    for (int i = 1; i <= CHECK_POSITIONS; i++)
        fputc('0' + i % 10, out);
    fputc('\n', out);
    const uint8_t *rows[2] = {s.expected, s.got};
    const char *names[2] = {"expected", "received"};
    for (int r = 0; r < 2; r++) {
        fprintf(out, "%*s%-10s|", INDENT, "", names[r]);
        for (int i = 0; i < CHECK_POSITIONS; i++) {
            bool differs = s.expected[i] != s.got[i];
            // Only the received row is highlighted; the expected one is the reference.
            if (differs && r == 1)
                sgr(out, st, SGR_DIFFER);
            glyph(out, st, rows[r][i]);
            if (differs && r == 1)
                sgr(out, st, SGR_OFF);
        }
        fputs("|\n", out);
    }
    fprintf(out, "%*s%-10s ", INDENT, "", "differs");
    // Finds the last difference so that the line of marks has no trailing blanks; equal rows leave
    // it empty.
    int last = CHECK_POSITIONS;
    while (last > 0 && s.expected[last - 1] == s.got[last - 1])
        last--;
    for (int i = 0; i < last; i++)
        fputc(s.expected[i] != s.got[i] ? '^' : ' ', out);
    fputc('\n', out);
    // The bytes themselves, for positions whose glyphs look alike.
    char hex[CHECK_TEXT] = "";
    size_t len = 0;
    int shown = 0;
    // snprintf gives the length it would have needed, so len is right only if nothing was cut. The
    // 32 bytes kept free ensure that: the longest item, such as ", 40: 41 not 20", has 15
    // characters.
    for (int i = 0; i < CHECK_POSITIONS && len < sizeof hex - 32; i++) {
        if (s.expected[i] == s.got[i])
            continue;
        // Six differences are listed; a seventh only adds "..." and ends the list.
        if (shown++ == 6) {
            len += (size_t)snprintf(hex + len, sizeof hex - len, "%s...", len ? " " : "");
            break;
        }
        // Received first, then expected: "3: 41 not 42" means 41 came where 42 was due.
        len += (size_t)snprintf(hex + len, sizeof hex - len, "%s%d: %02X not %02X", len ? ", " : "",
                                i + 1, s.got[i], s.expected[i]);
    }
    labelled(out, "bytes", hex);
}

// An answer that could not be compared, as it came: glyphs, then the bytes in hex.
void answer_as_received(FILE *out, const style &st, const check_answer &a,
                        const char *label = "answer") {
    if (a.len == 0)
        return;
    fprintf(out, "%*s%-10s|", INDENT, "", label);
    for (int i = 0; i < a.len; i++)
        glyph(out, st, a.bytes[i]);
    fputs("|\n", out);
    // Twenty bytes take 59 characters and fit the 63 beside the label; a full answer of 41 gives
    // lines of 20, 20 and 1.
    for (int i = 0; i < a.len; i += 20) {
        fprintf(out, "%*s%-10s", INDENT, "", i == 0 ? "hex" : "");
        for (int j = i; j < a.len && j < i + 20; j++)
            fprintf(out, "%s%02X", j > i ? " " : "", a.bytes[j]);
        fputc('\n', out);
    }
}

// Bytes that came before a request without being asked for, and were dropped.
void unasked(FILE *out, const style &st, const check_step &s) {
    if (s.unasked == 0)
        return;
    char what[80];
    snprintf(what, sizeof what, "%d byte%s came unasked %s", s.unasked, s.unasked == 1 ? "" : "s",
             check_unasked_when(s));
    labelled(out, "unasked", what);
    answer_as_received(out, st, s.unasked_bytes, "");
}

// The glass as it must show after step `number`: in UTF-8 its glyphs, else its bytes as ASCII.
void glasses_of_step(FILE *out, const style &st, const check_device &d, int number) {
    for (int i = 0; i < d.glasses; i++) {
        const check_glass &g = d.glass[i];
        if (g.step != number)
            continue;
        char label[16];
        snprintf(label, sizeof label, g.set ? "set %c" : "glass", g.set);
        fprintf(out, "%*s%-10s|", INDENT, "", label);
        if (st.utf8)
            fputs(g.utf8, out);
        else
            for (uint8_t b : g.cells)
                glyph(out, st, b);
        fputs("|\n", out);
    }
}

// What a judge said besides its verdict: how sure, its picture, its output.
void judgement(FILE *out, const style &st, const check_step &s) {
    fprintf(out, "%*s%-10s|", INDENT, "", "glass");
    if (st.utf8)
        fputs(s.expect, out);
    else
        for (const unsigned char *p = (const unsigned char *)s.expect; *p; p++)
            if ((*p & 0xC0) != 0x80)
                fputc(*p < 0x80 && *p >= 0x20 ? *p : '.', out);
    fputs("|\n", out);
    char said[CHECK_IMAGE + 64] = "";
    if (s.confidence >= 0)
        snprintf(said, sizeof said, "confidence %.2f", (double)s.confidence);
    if (s.image[0]) {
        size_t len = strlen(said);
        snprintf(said + len, sizeof said - len, "%simage %s", len ? ", " : "", s.image);
    }
    labelled(out, "judge", said);
    // Its output, a line of the report a line of it.
    for (const char *p = s.output, *label = "output"; *p; label = "") {
        size_t len = strcspn(p, "\n");
        fprintf(out, "%*s%-10s%.*s\n", INDENT, "", label, (int)len, p);
        p += len;
        if (*p)
            p++;
    }
}

void device_table(FILE *out, const style &st, const check_device &d) {
    check_display_head(out, d);
    if (d.no_hardware)
        fprintf(out, " (no hardware: the built-in virtual display)\n");
    else
        fputc('\n', out);
    if (d.duplicate) {
        fprintf(out, "  %s\n", d.why);
        return;
    }
    if (d.unusable) {
        sgr(out, st, verdict_sgr[VERDICT_FAIL]);
        fputs("  cannot check", out);
        sgr(out, st, SGR_OFF);
        fprintf(out, ": %s\n", d.why);
        return;
    }
    check_report_head(out);
    for (int i = 0; i < check_step_count(&d); i++) {
        check_report_step(out, *check_step_at(&d, i), i + 1, check_step_name(&d, i), st.utf8,
                          st.colour);
        if (st.verbose)
            glasses_of_step(out, st, d, i + 1);
    }
    labelled(out, "", d.left);
}

// The number of the device's steps, looks included, that ended with this verdict.
int count(const check_device &d, int verdict) {
    int n = 0;
    for (int i = 0; i < check_step_count(&d); i++)
        n += check_step_at(&d, i)->verdict == verdict;
    return n;
}

void summary(FILE *out, const style &st, const check_device &d) {
    int status = check_status(&d);
    static const char *const word[] = {"PASS", "FAIL", "CANNOT CHECK", "NOT COMPARABLE"};
    static const int verdict_of[] = {VERDICT_PASS, VERDICT_FAIL, VERDICT_FAIL,
                                     VERDICT_NOT_COMPARABLE};
    check_display_head(out, d);
    fputs(": ", out);
    if (d.duplicate) {
        fprintf(out, "%s\n", d.why);
        return;
    }
    // A check cut short proves nothing of the steps it did not come to: never the colour of a pass.
    sgr(out, st, verdict_sgr[d.interrupted ? VERDICT_NOT_COMPARABLE : verdict_of[status]]);
    if (d.interrupted)
        fputs("INTERRUPTED", out);
    else if (!d.unusable && status == CHECK_UNUSABLE)
        fputs("DEVICE GONE", out);
    else if (status == CHECK_NOT_COMPARABLE && check_looks_unanswered(&d))
        fprintf(out, "NOT JUDGED (%s)", check_unjudged_why);
    else
        fputs(word[status], out);
    sgr(out, st, SGR_OFF);
    if (d.unusable) {
        fprintf(out, " (%s)\n", d.why);
        return;
    }
    fprintf(out, ", %d of %d steps passed", count(d, VERDICT_PASS), check_step_count(&d));
    const char *what[] = {"failed", "device gone", "not comparable", "skipped"};
    const int which[] = {VERDICT_FAIL, VERDICT_GONE, VERDICT_NOT_COMPARABLE, VERDICT_SKIPPED};
    for (int k = 0; k < 4; k++) {
        bool first = true;
        for (int i = 0; i < check_step_count(&d); i++) {
            if (check_step_at(&d, i)->verdict != which[k])
                continue;
            if (first)
                fprintf(out, "; %s: %d", what[k], i + 1);
            else
                fprintf(out, " %d", i + 1);
            first = false;
        }
    }
    // The whole in its three parts; the rate sweep is made of frames, answers and waits too.
    int64_t waits = d.time_us - d.frames_us - d.replies_us;
    fprintf(
        out,
        "; %.2f s (frames %.2f s + answers %.2f s + waits %.2f s; the rate sweep %.2f s of it)\n",
        (double)d.time_us / 1e6, (double)d.frames_us / 1e6, (double)d.replies_us / 1e6,
        (double)(waits > 0 ? waits : 0) / 1e6, (double)d.sweep_us / 1e6);
}

} // namespace

void check_display_head(FILE *out, const check_device &d) {
    if (d.display[0])
        fprintf(out, "%s: ", d.display);
    fputs(d.name, out);
    if (!d.unit[0])
        return;
    // A unit from a scanner is outside input: its control bytes never reach the terminal.
    fputs(", unit ", out);
    for (const unsigned char *p = (const unsigned char *)d.unit; *p; p++)
        fputc(*p < 0x20 || *p == 0x7F ? '?' : *p, out);
}

// Column heads for check_report_step: its verdict starts after 55 characters and its time takes 8,
// so widths must change in both together.
void check_report_head(FILE *out) {
    fprintf(out, "  %-52s %-14s %8s\n", "step", "verdict", "time");
}

void check_report_step(FILE *out, const check_step &s, int number, const char *title, bool utf8,
                       bool colour) {
    const style st = {utf8, colour, false};
    // Numbers of two digits (the looks) take a column of the title's.
    fprintf(out, "  %d  %-*s ", number, number < 10 ? 49 : 48, title);
    sgr(out, st, verdict_sgr[s.verdict]);
    fprintf(out, "%-14s", verdict_word[s.verdict]);
    sgr(out, st, SGR_OFF);
    if (s.verdict == VERDICT_SKIPPED)
        fprintf(out, " %8s\n", "-");
    else
        fprintf(out, " %6.2f s\n", (double)s.time_us / 1e6);
    if (s.verdict != VERDICT_SKIPPED) {
        labelled(out, "sent", s.sent);
        labelled(out, "back", s.received);
    }
    labelled(out, s.verdict == VERDICT_PASS ? "note" : "why", s.note);
    if (s.judged_by == JUDGED_BY_COMMAND && s.verdict != VERDICT_SKIPPED)
        judgement(out, st, s);
    unasked(out, st, s);
    // What the operator was shown, beside the note of what the glass showed instead.
    if (s.verdict == VERDICT_FAIL && s.looked && utf8)
        for (int row = 0; row < 2; row++)
            fprintf(out, "%*s%-10s%s\n", INDENT, "", row ? "" : "shown", s.glass[row]);
    if (s.verdict == VERDICT_FAIL && s.compared)
        positions_side_by_side(out, st, s);
    else if (s.verdict != VERDICT_PASS && s.verdict != VERDICT_SKIPPED)
        answer_as_received(out, st, s.answer);
}

void check_report(FILE *out, const check_device *devs, int n, bool utf8, bool colour,
                  bool verbose) {
    const style st = {utf8, colour, verbose};
    for (int i = 0; i < n; i++) {
        device_table(out, st, devs[i]);
        fputc('\n', out);
    }
    for (int i = 0; i < n; i++)
        summary(out, st, devs[i]);
}
