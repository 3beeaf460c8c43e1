// The nine steps of the check, on the link as the menu uses it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "check/check.h"
#include "check/rate_search.h"
#include "check/sent.h"
#include "link/link.h"
#include "pc/pc.h"
#include "pc/tick.h"
#include "protocol/frames.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"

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
    int number;       // its number, from 1
    int64_t step_start;
    char last[48]; // the step's last answer in short, and how often it came in a row
    int repeat;
    size_t mark;                    // where it stands in the step's received text
    uint8_t model[CHECK_POSITIONS]; // what the commands so far must have made of the display
    // The display's last read-back that could be compared: what a step that changes nothing
    // (or only some positions) must find again, so that a fault fails only the step where it
    // appeared.
    uint8_t seen[CHECK_POSITIONS];
    bool have_seen;
    uint8_t kept[CHECK_POSITIONS]; // what the step under way must keep: seen, or else the model
    bool late_possible;            // the last answer did not end: the rest of it may still come
    check_stop_asked stop_asked;
    int stopped;      // the signal that stopped the check, or 0
    const char *gone; // why the device went away, or null
    const char *lost; // why the display's rate is not known (it answered nowhere), or null
};

// The check goes no further: the device went away, or it was asked to stop.
bool halted(const run *r) {
    return r->stopped || r->gone;
}

// At a safe point, between frames and answers: whether the check is to go on. A device that
// went away fails the step under way; a stop leaves it unfinished.
bool go_on(run *r) {
    if (halted(r))
        return false;
    if (const char *why = com_gone(com - 1)) {
        r->gone = why;
        r->step->verdict = VERDICT_GONE;
        char baud[32] = "";
        if (rate_choice() != RATE_9600)
            snprintf(baud, sizeof baud, " at %u baud", line_baud(init_byte()));
        snprintf(r->step->note, sizeof r->step->note, "the device is %s%s: not checked further",
                 why, baud);
        return false;
    }
    if (r->stop_asked && (r->stopped = r->stop_asked()) != 0) {
        r->step->verdict = VERDICT_SKIPPED;
        snprintf(r->step->note, sizeof r->step->note, "interrupted at step %d (%s)", r->number,
                 strsignal(r->stopped));
        return false;
    }
    return true;
}

void finish(run *r) {
    if (r->step)
        r->step->time_us = now_us() - r->step_start;
}

// Ends the step under way, and starts step `number`.
run *begin(run *r, int number) {
    finish(r);
    r->number = number;
    r->step = &r->dev->step[number - 1];
    r->step->verdict = VERDICT_PASS;
    r->step_start = now_us();
    r->last[0] = 0;
    memcpy(r->kept, r->have_seen ? r->seen : r->model, sizeof r->kept);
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
    if (!go_on(r))
        return;
    check_frame(r->dev, r->step, q1, q2, q3);
}

void text(run *r, const char *s, size_t n, const char *what) {
    if (!go_on(r))
        return;
    for (size_t i = 0; i < n; i++)
        sent_char(s[i]);
    if (com_gone(com - 1))
        add(r->step->sent, "%s (not sent whole: the device went away)", what);
    else
        add(r->step->sent, "%s", what);
}

// Bytes that came without a request, kept for the step's report.
void note_unasked(run *r, const uint8_t *b, int n) {
    check_step *s = r->step;
    check_answer *u = &s->unasked_bytes;
    for (int i = 0; i < n && u->len < (int)sizeof u->bytes; i++)
        u->bytes[u->len++] = b[i];
    s->unasked += n;
}

// How long the line must stay quiet after an answer that did not end, before the next request:
// as long as the exchange waits for a byte, so that the rest of a late answer comes first.
const int QUIET_TICKS = 19;
// A line must be quiet this long before a request: one that sends without being asked is not
// a display answering, and a second answer still coming in must be over.
const int LISTEN_TICKS = 2;
// A line that keeps sending for this long without a request is not waited for any longer.
const int QUIET_MAX_TICKS = 3 * QUIET_TICKS;

// Reads and drops what the line sends until it has been quiet for `ticks`; gives false when it
// kept sending for max_ticks.
bool wait_quiet(run *r, int ticks, int max_ticks) {
    int32_t start = tick_count(), quiet_since = start;
    while ((int32_t)(tick_count() - quiet_since) < ticks) {
        if ((int32_t)(tick_count() - start) >= max_ticks)
            return false;
        char c = rec_code();
        if (c != 0) {
            uint8_t b = (uint8_t)c;
            note_unasked(r, &b, 1);
            quiet_since = tick_count();
        }
        if (!go_on(r))
            return true;
    }
    return true;
}

// Before a request: what came unasked is dropped, and after an answer that did not end, the
// rest of it is waited for, so that an answer is never taken for the next request's.
void drop_unasked(run *r) {
    uint8_t b[sizeof r->step->unasked_bytes.bytes];
    int n = com_drop_input(com - 1, b, (int)sizeof b);
    note_unasked(r, b, n < (int)sizeof b ? n : (int)sizeof b);
    r->step->unasked += n - (n < (int)sizeof b ? n : (int)sizeof b);
    // Bytes that came unasked may be the start of an answer still coming in.
    if (r->late_possible)
        wait_quiet(r, QUIET_TICKS, QUIET_MAX_TICKS);
    else if (n > 0)
        wait_quiet(r, LISTEN_TICKS, QUIET_MAX_TICKS);
    r->late_possible = false;
}

// The request as it goes out with the current set's code.
void request_bytes(uint8_t *req) {
    const uint8_t bytes[] = {EOT, SOH, 'T', (uint8_t)f3_ref, ETB};
    memcpy(req, bytes, sizeof bytes);
}

// A view-data request with the current set's code, and the answer as the exchange stores it.
// Stopped or gone, nothing is sent and the answer is empty.
void request(run *r, check_answer *a) {
    a->len = 0;
    a->ended = false;
    if (!go_on(r))
        return;
    drop_unasked(r);
    frame(r, 'T', f3_ref, 0);
    if (halted(r))
        return;
    char buf[TX_DATA_SIZE];
    int64_t t0 = now_us();
    receive_data(buf);
    int64_t took = now_us() - t0;
    r->dev->replies_us += took;
    a->len = (int)strlen(buf);
    memcpy(a->bytes, buf, (size_t)a->len);
    a->ended = a->len > 0 && a->bytes[a->len - 1] == ETB;
    // Without a whole answer the exchange is wrong whatever the step makes of it (a search of
    // the rates asks on).
    if (r->dev->exchanges < CHECK_EXCHANGES)
        r->dev->exchange[r->dev->exchanges++] = {(uint8_t)r->number, !a->ended, (int32_t)took};
    r->late_possible = !a->ended;
    go_on(r);
}

// The answer is the request itself, or begins with it: the line gives back what is sent.
bool echoed(const check_answer *a) {
    uint8_t req[5];
    request_bytes(req);
    return a->len >= 5 && memcmp(a->bytes, req, 5) == 0;
}

// The answer in short; a run of answers alike is told once with its count.
void describe_answer(run *r, const check_answer *a) {
    if (halted(r))
        return;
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
    // A step that ended early keeps what ended it.
    if (s->verdict == VERDICT_FAIL || s->verdict == VERDICT_GONE || s->verdict == VERDICT_SKIPPED)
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

// The last exchange was wrong.
void wrong(run *r) {
    if (r->dev->exchanges > 0)
        r->dev->exchange[r->dev->exchanges - 1].wrong = true;
}

// An answer judged on whether it came at all. Gives whether one came and ended in time.
bool judge_answered(run *r, const check_answer *a, const char *when) {
    if (halted(r))
        return false;
    describe_answer(r, a);
    bool took;
    if (echoed(a))
        wrong(r);
    if (echoed(a)) {
        took = verdict(r->step, VERDICT_FAIL,
                       "the line echoes what is sent (a loopback plug or an echoing adapter): "
                       "no display answered%s",
                       when);
        if (took)
            r->step->answer = *a;
        return false;
    }
    if (a->ended)
        return true;
    if (a->len == TX_DATA_SIZE - 1)
        took = verdict(r->step, VERDICT_FAIL, "overflow: the answer passed %d bytes without ETB%s",
                       a->len, when);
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
    memcpy(r->seen, a->bytes, sizeof r->seen);
    r->have_seen = true;
    int differ = 0, first = 0;
    for (int i = 0; i < CHECK_POSITIONS; i++)
        if (a->bytes[i] != want[i] && differ++ == 0)
            first = i + 1;
    if (differ == 0)
        return true;
    if (memcmp(a->bytes, r->model, CHECK_POSITIONS) != 0)
        wrong(r);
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

// A read-back judged against what the commands must have made of the display.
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

// A read-back judged against what the step must keep, with `changed` positions from..to (from
// 1) as the model has them.
bool read_back_kept(run *r, int from, int to, const char *when = "") {
    uint8_t want[CHECK_POSITIONS];
    memcpy(want, r->kept, sizeof want);
    if (from > 0)
        memcpy(want + from - 1, r->model + from - 1, (size_t)(to - from + 1));
    check_answer a;
    request(r, &a);
    return judge(r, &a, want, when);
}

// As the display's rate screen does it: the command at the old rate, the display's time to
// switch, then the PC follows.
void change_rate(run *r, int choice) {
    if (!go_on(r))
        return;
    frame(r, 'B', (char)('0' + choice), 'N');
    if (halted(r))
        return;
    delay_ms(RATE_SWITCH_MS);
    r->dev->rate_switches++;
    set_rate_choice(choice);
    set_up_port(r);
}

// The PC back at 9600 baud with nothing sent: the display's rate was not changed from here.
void pc_back_to_9600(void) {
    set_rate_choice(RATE_9600);
    init_port();
}

unsigned baud_now(void) {
    return line_baud(init_byte());
}

void add_to_note(check_step *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add_to_note(check_step *s, const char *fmt, ...) {
    size_t len = strlen(s->note);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s->note + len, sizeof s->note - len, fmt, ap);
    va_end(ap);
}

// A request of the search for the display's rate, the PC at `choice` first. What was still
// coming at the old rate cannot be read at the new one, so no quiet is waited for after a
// change; a rate the driver does not take is passed over.
bool ask_at(void *ctx, int choice, check_answer *a) {
    run *r = (run *)ctx;
    a->len = 0;
    a->ended = false;
    if (rate_choice() != choice) {
        set_rate_choice(choice);
        init_port();
        r->late_possible = false;
        if (com_refused(com - 1)) {
            add(r->step->sent, "PC refused %u baud", baud_now());
            return go_on(r);
        }
        add(r->step->sent, "PC at %u baud", baud_now());
    }
    request(r, a);
    describe_answer(r, a);
    return !halted(r);
}

// No answer at 9600 baud: the display may be at another rate, where a rate command left it (the
// rate screen changes it until the next). It is looked for at each, sent back to 9600 from where
// it answers and started afresh there, with its answer in *a. Gives false when it answered at
// no rate, or not at 9600 once sent back (the step has failed then), or the check stopped.
bool answer_elsewhere(run *r, check_answer *a) {
    describe_answer(r, a);
    check_found f = {};
    bool whole = rate_search(ask_at, r, 0, RATE_9600, &f);
    if (!whole || !f.choice) {
        pc_back_to_9600();
        if (whole && !halted(r)) {
            verdict(r->step, VERDICT_FAIL,
                    "no answer within the time-out at any rate (%s baud tried)", f.tried);
            if (f.odd[0])
                add_to_note(r->step, "; %s", f.odd);
            r->lost = "it answered at no rate";
        } else {
            r->lost = "it had not answered at 9600 baud, nor at the other rates asked so far";
        }
        return false;
    }
    unsigned baud = baud_now();
    change_rate(r, RATE_9600);
    frame(r, 'L', 0x01, 0);
    request(r, a);
    if (halted(r))
        return false;
    if (a->len == 0) {
        describe_answer(r, a);
        verdict(r->step, VERDICT_FAIL,
                "the display answered at %u baud, but not at 9600 once sent back there", baud);
        r->lost = "it did not answer at 9600 baud once sent back there";
        return false;
    }
    verdict(r->step, VERDICT_PASS, "the display answered at %u baud; set back to 9600", baud);
    return true;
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
    uint8_t cleared[CHECK_POSITIONS];
    memcpy(cleared, r->kept, sizeof cleared);
    memset(cleared + 30, BLANK, 10);
    if (!judge_answered(r, &a, " after clear 40 to 31"))
        return;
    if (comparable(&a) && memcmp(a.bytes, cleared, CHECK_POSITIONS) == 0) {
        verdict(r->step, VERDICT_PASS, "clear 40 to 31: the display cleared 31-40");
        memset(r->model + 30, BLANK, 10);
        memcpy(r->seen, a.bytes, sizeof r->seen);
    } else if (comparable(&a) && memcmp(a.bytes, r->kept, CHECK_POSITIONS) == 0) {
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
    }
    frame(r, 'I', '0', 0);
    set_charset_code('0');
}

// The sweep ended at a rate without an answer, and the rate frame to 9600 went out there. The
// display may be mute at that rate, or still at the one before (the command not taken): where it
// does not answer at 9600 now, it is looked for, the last rate it answered at first, and sent
// back to 9600 from where it answers. The step's note says whether it answered at 9600.
void back_after_early_end(run *r, int last_answered) {
    check_answer a;
    request(r, &a);
    if (halted(r))
        return;
    if (a.len > 0) {
        add_to_note(r->step, "; back at 9600 baud it answered");
        judge(r, &a, r->kept, " back at 9600 baud");
        return;
    }
    describe_answer(r, &a);
    check_found f = {};
    bool whole = rate_search(ask_at, r, last_answered, RATE_9600, &f);
    if (!whole || !f.choice) {
        pc_back_to_9600();
        if (whole && !halted(r)) {
            add_to_note(r->step,
                        "; it did not answer at 9600 baud afterwards, nor at any other rate (%s "
                        "baud tried)",
                        f.tried);
            r->lost = "it did not answer at 9600 baud after the rate sweep, nor at any other rate";
        } else {
            r->lost = "it had not answered at 9600 baud after the rate sweep, nor at the other "
                      "rates asked so far";
        }
        return;
    }
    unsigned baud = baud_now();
    change_rate(r, RATE_9600);
    request(r, &a);
    if (halted(r))
        return;
    if (a.len == 0) {
        describe_answer(r, &a);
        add_to_note(r->step, "; it answered at %u baud, but not at 9600 once sent back there",
                    baud);
        r->lost = "it did not answer at 9600 baud after the rate sweep";
        return;
    }
    add_to_note(r->step, "; it answered at %u baud, was sent back to 9600 from there and answered",
                baud);
    judge(r, &a, r->kept, " back at 9600 baud");
}

void step_sweep(run *r) {
    int64_t t0 = now_us();
    int last_answered = RATE_9600;
    bool ended_early = false;
    for (int choice = RATE_9600 + 1; choice <= RATE_CHOICES && !halted(r); choice++) {
        change_rate(r, choice);
        char when[32];
        snprintf(when, sizeof when, " at %u baud", line_baud(init_byte()));
        check_answer a;
        request(r, &a);
        // Without an answer the display is not on this rate: further rate commands would go
        // out at a rate it does not read.
        if (!judge(r, &a, r->kept, when) && !a.ended) {
            ended_early = !halted(r);
            break;
        }
        last_answered = choice;
    }
    change_rate(r, RATE_9600);
    if (ended_early)
        back_after_early_end(r, last_answered);
    else
        read_back_kept(r, 0, 0, " back at 9600 baud");
    r->dev->sweep_us = now_us() - t0;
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
                     "interrupted at step %d: left at 9600 baud as it was", r->number);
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
        snprintf(r->dev->left, sizeof r->dev->left, "left at 9600 baud, set 0, cleared (%.200s)",
                 scratch.sent);
}

} // namespace

int64_t check_now_us(void) {
    return now_us();
}

void check_frame(check_device *dev, check_step *step, char q1, char q2, char q3) {
    int64_t t0 = now_us();
    sent_code(q1, q2, q3);
    dev->frames_us += now_us() - t0;
    if (q3)
        dev->long_frames++;
    else
        dev->frames++;
    // Named as the trace names it, from the bytes sent_code put on the line.
    const uint8_t bytes[FD_FRAME_MAX] = {EOT, SOH, (uint8_t)q1, (uint8_t)q2, (uint8_t)q3, ETB};
    char brief[32];
    // A frame during which the device went away is not said to have gone out.
    if (com_gone(com - 1))
        add(step->sent, "%s (not sent whole: the device went away)",
            fd_brief(bytes, q3 ? 6 : 5, brief, sizeof brief));
    else
        add(step->sent, "%s", fd_brief(bytes, q3 ? 6 : 5, brief, sizeof brief));
}

void check_device_run(check_device *dev, check_stop_asked stop) {
    settings_start();
    run r = {};
    r.dev = dev;
    r.stop_asked = stop;
    memset(r.model, BLANK, sizeof r.model);
    int64_t start = now_us();
    time_t wall = time(nullptr);
    struct tm utc;
    if (gmtime_r(&wall, &utc))
        strftime(dev->started, sizeof dev->started, "%Y-%m-%dT%H:%M:%S", &utc);
    void (*const steps[])(run *) = {step_clear_all, step_pattern, step_hello, step_clear_ranges,
                                    step_fill,      step_sets,    step_sweep, step_printer};
    static_assert(sizeof steps / sizeof steps[0] == CHECK_STEPS - 1, "a function a step");
    const char *skipped = nullptr;
    if (!step_start(begin(&r, 1)))
        // A display that does not answer at all would only time out at every later step.
        skipped = "skipped: no answer at start-up";
    for (int i = 2; i <= CHECK_STEPS; i++) {
        if (!skipped && !halted(&r)) {
            steps[i - 2](begin(&r, i));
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
    leave(&r);
    dev->interrupted = r.stopped;
    dev->time_us = now_us() - start;
}

void check_find_run(check_device *dev, bool reset, check_stop_asked stop) {
    settings_start();
    run r = {};
    r.dev = dev;
    r.stop_asked = stop;
    int64_t start = now_us();
    begin(&r, 1);
    set_up_port(&r);
    check_found &f = dev->found;
    if (!wait_quiet(&r, LISTEN_TICKS, QUIET_MAX_TICKS)) {
        verdict(r.step, VERDICT_FAIL, "the line sends without being asked: %d bytes in %.1f s",
                r.step->unasked, (double)(QUIET_MAX_TICKS * TICK_US) / 1e6);
    } else if (!halted(&r) && rate_search(ask_at, &r, RATE_9600, 0, &f) && reset &&
               f.choice > RATE_9600) {
        f.reset = true;
        change_rate(&r, RATE_9600);
        check_answer a;
        request(&r, &a);
        f.back_answered = rate_answer_whole(&a);
    }
    // Not found, stopped or gone: nothing changed the display's rate, the PC only goes back.
    if (rate_choice() != RATE_9600 && !r.gone)
        pc_back_to_9600();
    finish(&r);
    dev->interrupted = r.stopped;
    dev->time_us = now_us() - start;
}
