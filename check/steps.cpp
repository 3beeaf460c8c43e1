// The nine steps of the check, on the link as the menu uses it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "check/check.h"
#include "protocol/frames.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"
#include "link/link.h"
#include "pc/pc.h"

namespace {

// 40 distinct printable characters, none of them one that an international set shows
// differently, and none equal to a letter of HELLO at 21-25.
const char pattern[CHECK_POSITIONS + 1] = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
const uint8_t BLANK = ' ';
const char HELLO[] = "HELLO";

// The rate choices as the display's rate command and the rate screens number them: 1 is 9600
// baud, the sweep goes from 2 (4800) down to the last (150).
const int RATE_9600 = 1;

// The display needs this long to take a new rate before the PC follows.
const unsigned RATE_SWITCH_MS = 99;

int64_t now_us(void) {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct run {
    check_device *dev;
    check_step *step; // the step under way
    int64_t step_start;
    char last[48]; // the step's last answer in short, and how often it came in a row
    int repeat;
    size_t mark;                    // where it stands in the step's received text
    uint8_t model[CHECK_POSITIONS]; // what the display should hold now
};

void finish(run *r) {
    if (r->step)
        r->step->time_us = now_us() - r->step_start;
}

// Ends the step under way, and starts step `number`.
run *begin(run *r, int number) {
    finish(r);
    r->step = &r->dev->step[number - 1];
    r->step->verdict = VERDICT_PASS;
    r->step_start = now_us();
    r->last[0] = 0;
    return r;
}

void add(char *text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(char *text, const char *fmt, ...) {
    size_t len = strlen(text);
    if (len >= CHECK_TEXT - 1)
        return;
    if (len > 0 && len < CHECK_TEXT - 3) {
        memcpy(text + len, ", ", 3);
        len += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text + len, CHECK_TEXT - len, fmt, ap);
    va_end(ap);
}

// The coded number of a position.
char pos(int n) {
    return (char)(0x30 + n);
}

void frame(run *r, char q1, char q2, char q3) {
    int64_t t0 = now_us();
    sent_code(q1, q2, q3);
    r->dev->frames_us += now_us() - t0;
    if (q3)
        r->dev->long_frames++;
    else
        r->dev->frames++;
    // Named as the trace names it, from the bytes sent_code put on the line.
    const uint8_t bytes[FD_FRAME_MAX] = {EOT, SOH, (uint8_t)q1, (uint8_t)q2, (uint8_t)q3, ETB};
    char brief[32];
    add(r->step->sent, "%s", fd_brief(bytes, q3 ? 6 : 5, brief, sizeof brief));
}

void text(run *r, const char *s, size_t n, const char *what) {
    for (size_t i = 0; i < n; i++)
        sent_char(s[i]);
    add(r->step->sent, "%s", what);
}

// A view-data request with the current set's code, and the answer as the exchange stores it.
void request(run *r, check_answer *a) {
    char buf[TX_DATA_SIZE];
    frame(r, 'T', f3_ref, 0);
    int64_t t0 = now_us();
    receive_data(buf);
    r->dev->replies_us += now_us() - t0;
    a->len = (int)strlen(buf);
    memcpy(a->bytes, buf, (size_t)a->len);
    a->ended = a->len > 0 && a->bytes[a->len - 1] == ETB;
}

// The answer in short; a run of answers alike is told once with its count.
void describe_answer(run *r, const check_answer *a) {
    char d[sizeof r->last];
    if (a->len == 0)
        snprintf(d, sizeof d, "no answer");
    else if (a->ended)
        snprintf(d, sizeof d, "%d bytes to ETB", a->len);
    else if (a->len == TX_DATA_SIZE - 1)
        snprintf(d, sizeof d, "%d bytes or more, no ETB", a->len);
    else
        snprintf(d, sizeof d, "%d bytes, no ETB", a->len);
    char *received = r->step->received;
    if (strcmp(d, r->last) == 0) {
        received[r->mark] = 0;
        add(received, "%d x %s", ++r->repeat, d);
        return;
    }
    memcpy(r->last, d, sizeof d);
    r->repeat = 1;
    r->mark = strlen(received);
    add(received, "%s", d);
}

bool comparable(const check_answer *a) {
    return a->ended && a->len == CHECK_POSITIONS + 1;
}

// The step's verdict gets worse, never better: its first failure stays what the step says.
// Gives whether this one took its place.
bool verdict(check_step *s, int v, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool verdict(check_step *s, int v, const char *fmt, ...) {
    if (s->verdict == VERDICT_FAIL)
        return false;
    if (s->verdict == VERDICT_NOT_COMPARABLE && v != VERDICT_FAIL)
        return false;
    s->verdict = (uint8_t)v;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s->note, sizeof s->note, fmt, ap);
    va_end(ap);
    return true;
}

// An answer judged on whether it came at all. Gives whether one came and ended in time.
bool judge_answered(run *r, const check_answer *a, const char *when) {
    describe_answer(r, a);
    if (a->ended)
        return true;
    bool took;
    if (a->len == TX_DATA_SIZE - 1)
        took = verdict(r->step, VERDICT_NOT_COMPARABLE,
                       "read-back not comparable%s: %d bytes or more without ETB", when, a->len);
    else if (a->len == 0)
        took = verdict(r->step, VERDICT_FAIL, "no answer within the time-out%s", when);
    else
        took = verdict(r->step, VERDICT_FAIL, "the answer stopped after %d bytes, without ETB%s",
                       a->len, when);
    if (took)
        r->step->answer = *a;
    return false;
}

// An answer that came, judged against the positions the display should hold. Gives whether
// they matched.
bool judge_positions(run *r, const check_answer *a, const uint8_t *want, const char *when) {
    if (!comparable(a)) {
        if (verdict(r->step, VERDICT_NOT_COMPARABLE,
                    "read-back not comparable%s: an answer of %d bytes, not 41", when, a->len))
            r->step->answer = *a;
        return false;
    }
    int differ = 0, first = 0;
    for (int i = 0; i < CHECK_POSITIONS; i++)
        if (a->bytes[i] != want[i] && differ++ == 0)
            first = i + 1;
    if (differ == 0)
        return true;
    bool took = differ == 1
                    ? verdict(r->step, VERDICT_FAIL, "position %d differs%s", first, when)
                    : verdict(r->step, VERDICT_FAIL, "%d positions differ, the first at %d%s",
                              differ, first, when);
    if (took) {
        r->step->compared = true;
        memcpy(r->step->expected, want, CHECK_POSITIONS);
        memcpy(r->step->got, a->bytes, CHECK_POSITIONS);
    }
    return false;
}

// A read-back judged on whether it came, and then against what the display should hold.
bool judge(run *r, const check_answer *a, const uint8_t *want, const char *when) {
    return judge_answered(r, a, when) && judge_positions(r, a, want, when);
}

bool read_back(run *r, const char *when = "") {
    check_answer a;
    request(r, &a);
    return judge(r, &a, r->model, when);
}

// The port set up from the settings. A line format its driver did not take fails the step: the
// display is then not checked at the format the step names.
void set_up_port(run *r) {
    init_port();
    if (const char *refused = com_refused(com - 1))
        verdict(r->step, VERDICT_FAIL, "%s", refused);
}

// As the display's rate screen does it: the command at the old rate, the display's time to
// switch, then the PC follows.
void change_rate(run *r, int choice) {
    frame(r, 'B', (char)('0' + choice), 'N');
    delay_ms(RATE_SWITCH_MS);
    r->dev->rate_switches++;
    set_rate_choice(choice);
    set_up_port(r);
}

bool step_start(run *r) {
    set_up_port(r);
    frame(r, 'L', 0x01, 0);
    check_answer a;
    request(r, &a);
    // A display that talks on past the reply buffer answers, if not as assumed: go on.
    if (!judge_answered(r, &a, ""))
        return a.len == TX_DATA_SIZE - 1;
    if (!comparable(&a))
        verdict(r->step, VERDICT_PASS, "answered, but not 40 positions and ETB: %d bytes", a.len);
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

void step_hello(run *r) {
    frame(r, 'P', pos(21), 0);
    text(r, HELLO, strlen(HELLO), HELLO);
    memcpy(r->model + 20, HELLO, strlen(HELLO));
    read_back(r);
}

void step_clear_ranges(run *r) {
    frame(r, 'C', pos(5), pos(8));
    memset(r->model + 4, BLANK, 4);
    if (!read_back(r, " after clear 5-8"))
        return;
    // The range goes out as given; how the display takes an end before the start is its own.
    frame(r, 'C', pos(40), pos(31));
    check_answer a;
    request(r, &a);
    uint8_t cleared[CHECK_POSITIONS];
    memcpy(cleared, r->model, sizeof cleared);
    memset(cleared + 30, BLANK, 10);
    if (!judge_answered(r, &a, " after clear 40 to 31"))
        return;
    if (comparable(&a) && memcmp(a.bytes, cleared, CHECK_POSITIONS) == 0) {
        verdict(r->step, VERDICT_PASS, "clear 40 to 31: the display cleared 31-40");
        memcpy(r->model, cleared, sizeof cleared);
    } else if (comparable(&a) && memcmp(a.bytes, r->model, CHECK_POSITIONS) == 0) {
        verdict(r->step, VERDICT_PASS, "clear 40 to 31: the display cleared nothing");
    } else {
        judge_positions(r, &a, cleared,
                        " after clear 40 to 31 (neither 31-40 cleared nor nothing)");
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

void step_sets(run *r) {
    static const char codes[] = "0123456789:";
    for (const char *c = codes; *c; c++) {
        frame(r, 'I', *c, 0);
        set_charset_code(*c);
        char when[32];
        snprintf(when, sizeof when, " with set %c", f);
        check_answer a;
        request(r, &a);
        judge(r, &a, r->model, when);
    }
    frame(r, 'I', '0', 0);
    set_charset_code('0');
}

void step_sweep(run *r) {
    int64_t t0 = now_us();
    for (int choice = RATE_9600 + 1; choice <= RATE_CHOICES; choice++) {
        change_rate(r, choice);
        char when[32];
        snprintf(when, sizeof when, " at %u baud", line_baud(init_byte()));
        check_answer a;
        request(r, &a);
        // Without an answer the display is not on this rate: further rate commands would go
        // out at a rate it does not read.
        if (!judge(r, &a, r->model, when) && !a.ended)
            break;
    }
    change_rate(r, RATE_9600);
    read_back(r, " back at 9600 baud");
    r->dev->sweep_us = now_us() - t0;
}

void step_printer(run *r) {
    static const char on_off[] = {ESC, 'G', ESC, 'S'};
    text(r, on_off, sizeof on_off, "ESC G ESC S");
    read_back(r);
}

// The display as the check found it: 9600 baud, set 0, every position blank.
void leave(run *r) {
    check_step scratch = {};
    r->step = &scratch;
    if (rate_choice() != RATE_9600)
        change_rate(r, RATE_9600);
    frame(r, 'I', '0', 0);
    set_charset_code('0');
    frame(r, 'C', pos(1), pos(CHECK_POSITIONS));
    snprintf(r->dev->left, sizeof r->dev->left, "left at 9600 baud, set 0, cleared (%.200s)",
             scratch.sent);
}

} // namespace

void check_device_run(check_device *dev) {
    settings_start();
    run r = {};
    r.dev = dev;
    memset(r.model, BLANK, sizeof r.model);
    int64_t start = now_us();
    time_t wall = time(nullptr);
    struct tm utc;
    if (gmtime_r(&wall, &utc))
        strftime(dev->started, sizeof dev->started, "%Y-%m-%dT%H:%M:%S", &utc);
    bool answered = step_start(begin(&r, 1));
    if (answered) {
        step_clear_all(begin(&r, 2));
        step_pattern(begin(&r, 3));
        step_hello(begin(&r, 4));
        step_clear_ranges(begin(&r, 5));
        step_fill(begin(&r, 6));
        step_sets(begin(&r, 7));
        step_sweep(begin(&r, 8));
        step_printer(begin(&r, 9));
    } else {
        // A display that does not answer at all would only time out at every later step.
        for (int i = 1; i < CHECK_STEPS; i++) {
            dev->step[i].verdict = VERDICT_SKIPPED;
            snprintf(dev->step[i].note, sizeof dev->step[i].note, "skipped: no answer at start-up");
        }
    }
    finish(&r);
    leave(&r);
    dev->time_us = now_us() - start;
}
