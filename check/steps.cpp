// The nine steps of the check, on the link as the menu uses it.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "check/check.h"
#include "check/glass.h"
#include "check/run.h"
#include "check/sent.h"
#include "link/link.h"
#include "pc/pc.h"
#include "pc/tick.h"
#include "protocol/frames.h"

using namespace steps;

namespace {

// 40 distinct printable characters, none of them one that an international set shows
// differently, and none equal to a letter of HELLO at 21-25.
const char pattern[CHECK_POSITIONS + 1] = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
const uint8_t BLANK = ' ';
const char HELLO[] = "HELLO";

// The coded number of a position.
char pos(int n) {
    return (char)(0x30 + n);
}

bool step_start(run *r) {
    set_up_port(r);
    if (!wait_quiet(r, LISTEN_TICKS, QUIET_MAX_TICKS)) {
        verdict(r->step, VERDICT_FAIL, "the line sends without being asked: %d bytes in %.1f s",
                r->step->unasked, (double)(QUIET_MAX_TICKS * TICK_US) / 1e6);
        return false;
    }
    frame(r, 'L', 0x01, 0);
    check_answer a;
    request(r, &a);
    if (a.len == 0 && !halted(r) && !answer_elsewhere(r, &a))
        return false;
    if (!judge_answered(r, &a, ""))
        return !halted(r) && !echoed(&a) && a.len == TX_DATA_SIZE - 1;
    if (!comparable(&a))
        verdict(r->step, VERDICT_PASS, "answered, but not 40 positions and ETB: %d bytes", a.len);
    else {
        memcpy(r->seen, a.bytes, sizeof r->seen);
        r->have_seen = true;
    }
    return true;
}

void step_clear_all(run *r) {
    frame(r, 'C', pos(1), pos(CHECK_POSITIONS));
    memset(r->model, BLANK, sizeof r->model);
    read_back(r);
}

void step_pattern(run *r) {
    frame(r, 'P', pos(1), 0);
    text(r, pattern, CHECK_POSITIONS, "40 characters a..D");
    memcpy(r->model, pattern, CHECK_POSITIONS);
    read_back(r);
}

// 21-25 as the command makes them, the rest as the display showed it last.
void step_hello(run *r) {
    frame(r, 'P', pos(21), 0);
    text(r, HELLO, strlen(HELLO), HELLO);
    memcpy(r->model + 20, HELLO, strlen(HELLO));
    read_back_kept(r, 21, 25);
}

void step_clear_ranges(run *r) {
    frame(r, 'C', pos(5), pos(8));
    memset(r->model + 4, BLANK, 4);
    if (!read_back_kept(r, 5, 8, " after clear 5-8"))
        return;
    memcpy(r->kept, r->seen, sizeof r->kept);
    // The range goes out as given; how the display takes an end before the start is its own.
    frame(r, 'C', pos(40), pos(31));
    check_answer a;
    request(r, &a);
    // Either way from what the display showed last, or from what the commands left.
    uint8_t cleared[2][CHECK_POSITIONS];
    memcpy(cleared[0], r->kept, CHECK_POSITIONS);
    memcpy(cleared[1], r->model, CHECK_POSITIONS);
    memset(cleared[0] + 30, BLANK, 10);
    memset(cleared[1] + 30, BLANK, 10);
    if (!judge_answered(r, &a, " after clear 40 to 31"))
        return;
    auto holds = [&a](const uint8_t *want) {
        return comparable(&a) && memcmp(a.bytes, want, CHECK_POSITIONS) == 0;
    };
    if (holds(cleared[0]) || holds(cleared[1])) {
        verdict(r->step, VERDICT_PASS, "clear 40 to 31: the display cleared 31-40");
        memset(r->model + 30, BLANK, 10);
        memcpy(r->seen, a.bytes, sizeof r->seen);
    } else if (holds(r->kept) || holds(r->model)) {
        verdict(r->step, VERDICT_PASS, "clear 40 to 31: the display cleared nothing");
        memcpy(r->seen, a.bytes, sizeof r->seen);
    } else {
        judge_positions(r, &a, cleared[0],
                        " after clear 40 to 31 (neither 31-40 cleared nor nothing)", cleared[1]);
    }
}

void step_fill(run *r) {
    frame(r, 'P', pos(1), 0);
    char fill[CHECK_POSITIONS];
    memset(fill, (char)FILL_CHAR, sizeof fill);
    text(r, fill, sizeof fill, "40 x B2");
    memset(r->model, FILL_CHAR, sizeof r->model);
    read_back(r);
}

// The glass the step leaves, asked of the judge while the display shows it; the judge's time
// is not the step's.
void glass_shown(run *r, char set = 0) {
    if (!halted(r))
        r->step_start += check_glass_after(r->dev, r->number, set, r->stop_asked);
}

// Each set changes how the positions look, not what they hold: every answer is the fill's.
void step_sets(run *r) {
    static const char codes[] = "0123456789:";
    for (const char *c = codes; *c && !halted(r); c++) {
        frame(r, 'I', *c, 0);
        set_charset_code(*c);
        char when[32];
        snprintf(when, sizeof when, " with set %c", f);
        check_answer a;
        request(r, &a);
        judge(r, &a, r->kept, when);
        glass_shown(r, *c);
    }
    frame(r, 'I', '0', 0);
    set_charset_code('0');
}
// The display answers again, and the printer took nothing from the positions.
void step_printer(run *r) {
    static const char on_off[] = {ESC, 'G', ESC, 'S'};
    text(r, on_off, sizeof on_off, "ESC G ESC S");
    read_back_kept(r, 0, 0);
}

// The display as the check found it: 9600 baud, set 0, every position blank. A check that was
// stopped only brings the display back to 9600 baud; a device that went away is left alone.
void leave(run *r) {
    check_step scratch = {};
    r->step = &scratch;
    if (r->gone) {
        snprintf(r->dev->left, sizeof r->dev->left,
                 "the display's state is not known: the device is %s since step %d", r->gone,
                 r->number);
        return;
    }
    int stopped = r->stopped;
    r->stopped = 0;
    r->stop_asked = nullptr;
    if (rate_choice() != RATE_9600)
        change_rate(r, RATE_9600);
    if (stopped) {
        if (r->lost)
            snprintf(r->dev->left, sizeof r->dev->left,
                     "interrupted at step %d: the display's rate is not known: %s", r->number,
                     r->lost);
        else if (scratch.sent[0])
            snprintf(r->dev->left, sizeof r->dev->left,
                     "interrupted at step %d: set back to 9600 baud (%.200s)", r->number,
                     scratch.sent);
        else
            snprintf(r->dev->left, sizeof r->dev->left,
                     "interrupted at step %d: left at %s as it was", r->number, left_rate());
        r->stopped = stopped;
        return;
    }
    frame(r, 'I', '0', 0);
    set_charset_code('0');
    frame(r, 'C', pos(1), pos(CHECK_POSITIONS));
    if (r->gone)
        snprintf(r->dev->left, sizeof r->dev->left,
                 "the display's state is not known: the device is %s since the end", r->gone);
    else if (r->lost)
        snprintf(r->dev->left, sizeof r->dev->left,
                 "the display's state is not known: %s (sent at 9600 baud: %.150s)", r->lost,
                 scratch.sent);
    else
        snprintf(r->dev->left, sizeof r->dev->left, "left at %s, set 0, cleared (%.200s)",
                 left_rate(), scratch.sent);
}

} // namespace
void check_device_run(check_device *dev, check_stop_asked stop) {
    settings_start();
    run r = {};
    r.dev = dev;
    r.stop_asked = stop;
    memset(r.model, BLANK, sizeof r.model);
    int64_t start = mono_us();
    time_t wall = time(nullptr);
    struct tm utc;
    if (gmtime_r(&wall, &utc))
        strftime(dev->started, sizeof dev->started, "%Y-%m-%dT%H:%M:%S", &utc);
    void (*const steps[])(run *) = {step_clear_all, step_pattern, step_hello, step_clear_ranges,
                                    step_fill,      step_sets,    step_sweep, step_printer};
    static_assert(sizeof steps / sizeof steps[0] == CHECK_STEPS - 1, "a function a step");
    // Steps 2 to 6 each leave a glass of their own; step 7 leaves one a set.
    const int last_glass_step = 6;
    check_glass_start();
    const char *skipped = nullptr;
    if (!step_start(begin(&r, 1)))
        // A display that does not answer at all would only time out at every later step.
        skipped = "skipped: no answer at start-up";
    for (int i = 2; i <= CHECK_STEPS; i++) {
        if (!skipped && !halted(&r)) {
            steps[i - 2](begin(&r, i));
            if (i <= last_glass_step)
                glass_shown(&r);
            continue;
        }
        check_step *s = &dev->step[i - 1];
        s->verdict = VERDICT_SKIPPED;
        if (r.gone)
            snprintf(s->note, sizeof s->note, "skipped: device gone");
        else if (r.stopped)
            snprintf(s->note, sizeof s->note, "skipped: interrupted at step %d", r.number);
        else
            snprintf(s->note, sizeof s->note, "%s", skipped);
    }
    finish(&r);
    check_glass_end(dev, r.gone      ? "skipped: device gone"
                         : r.stopped ? "skipped: the check was interrupted"
                         : skipped   ? skipped
                                     : "skipped: the check did not come to it");
    leave(&r);
    dev->interrupted = r.stopped;
    dev->time_us = mono_us() - start;
}
