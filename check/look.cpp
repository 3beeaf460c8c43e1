// The looks: what is lit on the glass, which no read-back can tell, judged by the operator.
//
// Every byte goes out on the link as the menu sends it (frames with their gaps, text byte by
// byte) and into a virtual display as well, whose view is what the operator is shown.
#include "check/look.h"
#include "check/run.h"
#include "check/sent.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "link/link.h"
#include "pc/pc.h"
#include "protocol/frames.h"

namespace {

const uint8_t BLANK = ' ';
const int CURSOR_AT = CHECK_LOOK_CURSOR;
const int SETS = 11;

struct look_run {
    // The device, the step under way, a stop and a device gone, kept as the read-back steps
    // keep them: a device pulled during a look is noted and named as it is during a step.
    steps::run at;
    vdisplay glass; // what the display should show now
};

// A frame as the steps send it; the display's model takes the bytes sent_code put on the line.
void frame(look_run *r, char q1, char q2, char q3) {
    steps::frame(&r->at, q1, q2, q3);
    // Stopped or gone, no glass is shown any more.
    if (steps::halted(&r->at))
        return;
    const int n = q3 ? 6 : 5;
    const uint8_t line[FD_FRAME_MAX] = {
        EOT, SOH, (uint8_t)q1, (uint8_t)q2, q3 ? (uint8_t)q3 : (uint8_t)ETB, ETB};
    for (int i = 0; i < n; i++)
        vd_from_pc(&r->glass, line[i], init_byte());
}

void text(look_run *r, const uint8_t *s, int n, const char *what) {
    steps::text(&r->at, (const char *)s, (size_t)n, what);
    if (steps::halted(&r->at))
        return;
    for (int i = 0; i < n; i++)
        vd_from_pc(&r->glass, s[i], init_byte());
}

char pos(int n) {
    return (char)(0x30 + n);
}

void full_block(look_run *r) {
    uint8_t b[CHECK_POSITIONS];
    memset(b, FILL_CHAR, sizeof b);
    frame(r, 'P', pos(1), 0);
    text(r, b, CHECK_POSITIONS, "40 x B2");
}

// A block at every other position, the lower row the other way round: no two blocks side by
// side or one above the other, so that a position lit with its neighbour shows.
void alternating(look_run *r) {
    uint8_t b[CHECK_POSITIONS];
    for (int i = 0; i < CHECK_POSITIONS; i++)
        b[i] = (i % 2 == 0) == (i < 20) ? (uint8_t)FILL_CHAR : BLANK;
    frame(r, 'P', pos(1), 0);
    text(r, b, CHECK_POSITIONS, "B2 and blank in turn");
}

void cursor(look_run *r) {
    frame(r, 'C', pos(1), pos(CHECK_POSITIONS));
    frame(r, 'P', pos(CURSOR_AT), 0);
}

// The characters the sets differ in, with a blank between them: six on each row.
void national(look_run *r, int set) {
    char code = (char)('0' + set);
    frame(r, 'I', code, 0);
    set_charset_code(code);
    uint8_t b[CHECK_POSITIONS];
    memset(b, BLANK, sizeof b);
    for (int i = 0; i < VD_NATIONAL; i++)
        b[(i < VD_NATIONAL / 2 ? 0 : 20) + 2 * (i % (VD_NATIONAL / 2))] = vd_national_byte[i];
    frame(r, 'P', pos(1), 0);
    text(r, b, CHECK_POSITIONS, "23 24 40 5B-5E 60 7B-7E with blanks");
}

char questions[CHECK_LOOKS][128];

void make_questions(void) {
    if (questions[0][0])
        return;
    snprintf(questions[0], sizeof questions[0],
             "Are all 40 positions lit, each with the shaded block, and all alike?");
    snprintf(questions[1], sizeof questions[1],
             "Is every other position lit, the lower row the other way round, as shown?");
    snprintf(questions[2], sizeof questions[2],
             "Is the cursor at position %d, the %dth of the lower row, and nothing else lit?",
             CURSOR_AT, CURSOR_AT - 20);
    for (int s = 0; s < SETS; s++) {
        uint8_t code = (uint8_t)('0' + s);
        snprintf(questions[3 + s], sizeof questions[0],
                 "With set %c %s: are the %d characters the sets differ in as shown?",
                 fd_set_digit(code), fd_set_name(code), VD_NATIONAL);
    }
}

// The glyphs of a drawn row without its SGR, for the report.
void plain(const char *drawn, char *out, size_t size) {
    size_t n = 0;
    for (const char *p = drawn; *p && n + 1 < size;) {
        if (*p == '\x1b') {
            while (*p && *p != 'm')
                p++;
            if (*p)
                p++;
            continue;
        }
        out[n++] = *p++;
    }
    out[n] = 0;
}

void judged(look_run *r, const check_look_answer &a) {
    check_step *s = r->at.step;
    double took = (double)a.wait_us / 1e6;
    s->note[0] = 0;
    // The operator is the judge of the glass shown, as a judge command is of the glass expected.
    s->judged_by = JUDGED_BY_OPERATOR;
    s->confidence = -1;
    vd_glass(&r->glass, s->expect);
    switch (a.key) {
    case LOOK_AS_SHOWN:
        s->verdict = VERDICT_PASS;
        snprintf(s->received, sizeof s->received, "the operator: y, as shown, after %.1f s", took);
        break;
    case LOOK_NOT_AS_SHOWN:
        s->verdict = VERDICT_FAIL;
        snprintf(s->received, sizeof s->received, "the operator: n, not as shown, after %.1f s",
                 took);
        if (a.note[0])
            snprintf(s->note, sizeof s->note, "not as shown: %.280s", a.note);
        else
            snprintf(s->note, sizeof s->note, "not as shown (no note)");
        break;
    case LOOK_SKIP:
        s->verdict = VERDICT_SKIPPED;
        snprintf(s->note, sizeof s->note, "skipped by the operator after %.1f s", took);
        break;
    case LOOK_NO_KEY:
        s->verdict = VERDICT_SKIPPED;
        snprintf(s->note, sizeof s->note, "skipped: no key within %d s", a.timeout_s);
        break;
    default:
        s->verdict = VERDICT_SKIPPED;
        snprintf(s->note, sizeof s->note, "skipped: the terminal went away, nobody to ask");
        break;
    }
}

// Why no look can be made: the check did not get to its end with the display there.
const char *not_looked(const check_device *dev) {
    if (dev->unusable)
        return "skipped: the port cannot be used";
    if (dev->interrupted)
        return "skipped: the check was interrupted";
    for (const check_step &s : dev->step)
        if (s.verdict == VERDICT_GONE)
            return "skipped: device gone";
    if (dev->step[1].verdict == VERDICT_SKIPPED)
        return "skipped: no answer at start-up";
    return nullptr;
}

// A look that is not made, and why.
void skip_look(const look_run &r, check_step *s, const char *skipped, int halted_at) {
    s->verdict = VERDICT_SKIPPED;
    if (r.at.gone)
        snprintf(s->note, sizeof s->note, "skipped: device gone");
    else if (r.at.stopped)
        snprintf(s->note, sizeof s->note, "skipped: interrupted at step %d", halted_at);
    else
        snprintf(s->note, sizeof s->note, "%s", skipped);
}

// Look i shown to the operator as the display should show it, and the answer judged.
void ask_operator(look_run &r, int i, check_look_ask ask, check_stop_asked stop) {
    check_step *s = r.at.step;
    check_look_prompt p = {};
    p.device = r.at.dev->name;
    p.number = r.at.number;
    p.look = i + 1;
    p.looks = CHECK_LOOKS;
    p.title = check_look_title(i);
    p.question = questions[i];
    // The cursor is drawn where it is judged; elsewhere it would stand for nothing the
    // operator is asked about.
    vd_view_glass(&r.glass, i == 2, p.glass);
    s->looked = true;
    for (int row = 0; row < 2; row++)
        plain(p.glass[row], s->glass[row], sizeof s->glass[row]);
    check_look_answer a = {};
    ask(&p, &a);
    if (a.key == LOOK_STOPPED)
        steps::go_on(&r.at);
    else
        judged(&r, a);
    // A stop asked for while the operator looked is not missed.
    if (a.key != LOOK_STOPPED && stop && !r.at.stopped)
        r.at.stopped = stop();
}

// Look i: the display set up for it, then the operator's answer.
void make_look(look_run &r, int i, check_look_ask ask, check_stop_asked stop) {
    check_step *s = r.at.step;
    int64_t t0 = mono_us();
    // No look passes without the operator's key.
    s->verdict = VERDICT_SKIPPED;
    snprintf(s->note, sizeof s->note, "skipped: no answer");
    if (i == 0)
        full_block(&r);
    else if (i == 1)
        alternating(&r);
    else if (i == 2)
        cursor(&r);
    else
        national(&r, i - 3);
    if (steps::go_on(&r.at))
        ask_operator(r, i, ask, stop);
    s->time_us = mono_us() - t0;
}

// As the check leaves it: set 0, cleared; a stopped check or a lost device is left as it is.
void leave_looked(look_run &r, int halted_at) {
    check_device *dev = r.at.dev;
    if (r.at.gone) {
        snprintf(dev->left, sizeof dev->left,
                 "the display's state is not known: the device is %s since step %d", r.at.gone,
                 halted_at);
    } else if (r.at.stopped) {
        dev->interrupted = r.at.stopped;
        snprintf(dev->left, sizeof dev->left, "interrupted at step %d: left at %s as it was",
                 halted_at, steps::left_rate());
    } else {
        check_step scratch = {};
        r.at.step = &scratch;
        r.at.stop_asked = nullptr;
        frame(&r, 'I', '0', 0);
        set_charset_code('0');
        frame(&r, 'C', pos(1), pos(CHECK_POSITIONS));
        snprintf(dev->left, sizeof dev->left, "left at %s, set 0, cleared (%.200s)",
                 steps::left_rate(), scratch.sent);
    }
}

} // namespace

void check_look_run(check_device *dev, check_look_ask ask, check_stop_asked stop) {
    make_questions();
    dev->looks = CHECK_LOOKS;
    int64_t start = mono_us();
    look_run r = {};
    r.at.dev = dev;
    r.at.stop_asked = stop;
    vd_power_on(&r.glass);
    const char *skipped = not_looked(dev);
    int halted_at = 0;
    for (int i = 0; i < CHECK_LOOKS; i++) {
        check_step *s = &dev->look[i];
        r.at.step = s;
        if (!r.at.stopped && !r.at.gone)
            halted_at = r.at.number = CHECK_STEPS + i + 1;
        if (skipped || r.at.stopped || r.at.gone)
            skip_look(r, s, skipped, halted_at);
        else
            make_look(r, i, ask, stop);
    }
    ask(nullptr, nullptr);
    if (!skipped)
        leave_looked(r, halted_at);
    dev->time_us += mono_us() - start;
}
