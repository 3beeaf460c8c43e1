// How the check's steps send, ask and judge: the frames and the view-data exchange as the menu
// makes them, what came unasked, and each answer against what the display should hold.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "check/glass.h"
#include "check/run.h"
#include "check/sent.h"
#include "link/link.h"
#include "pc/pc.h"
#include "protocol/frames.h"
#include "protocol/line_format.h"

namespace steps {

bool gone_now(run *r) {
    if (r->gone)
        return true;
    const char *why = com_gone(com - 1);
    if (!why)
        return false;
    r->gone = why;
    r->step->verdict = VERDICT_GONE;
    char baud[32] = "";
    if (rate_choice() != RATE_9600)
        snprintf(baud, sizeof baud, " at %u baud", line_baud(init_byte()));
    snprintf(r->step->note, sizeof r->step->note, "the device is %s%s: not checked further", why,
             baud);
    return true;
}

bool halted(run *r) {
    return r->stopped || gone_now(r);
}

bool go_on(run *r) {
    if (halted(r))
        return false;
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
        r->step->time_us = mono_us() - r->step_start;
}

// Ends the step under way, and starts step `number`.
run *begin(run *r, int number) {
    finish(r);
    r->number = number;
    r->step = &r->dev->step[number - 1];
    r->step->verdict = VERDICT_PASS;
    r->step_start = mono_us();
    r->last[0] = 0;
    memcpy(r->kept, r->have_seen ? r->seen : r->model, sizeof r->kept);
    return r;
}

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

void frame(run *r, char q1, char q2, char q3) {
    if (!go_on(r))
        return;
    check_frame(r->dev, r->step, q1, q2, q3);
    gone_now(r);
}

void text(run *r, const char *s, size_t n, const char *what) {
    if (!go_on(r))
        return;
    for (size_t i = 0; i < n; i++)
        sent_char(s[i]);
    check_glass_sent((const uint8_t *)s, (int)n);
    check_step_sent(r->step, (const uint8_t *)s, (int)n);
    if (gone_now(r))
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

// Once the request's ETB is on its way: what came before it cannot be the answer to it (a
// second or a late answer that came while the request went out) and is dropped, but for a line
// that gives back the request's own bytes: they start its answer, so that the echo is seen.
// Gives how many of the bytes dropped came after their last ETB: an answer of which the rest
// may still be coming.
int drop_while_sent(run *r, check_answer *a) {
    uint8_t b[sizeof r->step->unasked_bytes.bytes];
    int n = com_drop_before_send(com - 1, b, (int)sizeof b);
    uint8_t req[5];
    request_bytes(req);
    if (n > 0 && n < 5 && memcmp(b, req, (size_t)n) == 0) {
        memcpy(a->bytes, b, (size_t)n);
        a->len = n;
        return 0;
    }
    int kept = n < (int)sizeof b ? n : (int)sizeof b;
    note_unasked(r, b, kept);
    r->step->unasked += n - kept;
    r->step->unasked_while_sent += n;
    int open = 0;
    while (open < kept && b[kept - 1 - open] != ETB)
        open++;
    return n == kept ? open : 0;
}

// The exchange's answer, after what a is given already. Gives how long it took.
int64_t receive(run *r, check_answer *a) {
    char buf[TX_DATA_SIZE];
    int64_t t0 = mono_us();
    receive_data(buf);
    int64_t took = mono_us() - t0;
    r->dev->replies_us += took;
    size_t got = strlen(buf);
    if (got > sizeof a->bytes - (size_t)a->len)
        got = sizeof a->bytes - (size_t)a->len;
    memcpy(a->bytes + a->len, buf, got);
    check_step_back(r->step, (const uint8_t *)buf, (int)strlen(buf));
    a->len += (int)got;
    a->ended = a->len > 0 && a->bytes[a->len - 1] == ETB;
    return took;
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
    int open = drop_while_sent(r, a);
    if (halted(r))
        return;
    int64_t took = receive(r, a);
    // What came while the request went out and what came first after it make one answer of 40
    // positions and ETB: the answer to an earlier request, still coming in. Its rest is dropped
    // as well, and the answer is what comes after it.
    if (open > 0 && a->ended && open + a->len == CHECK_POSITIONS + 1) {
        note_unasked(r, a->bytes, a->len);
        r->step->unasked_while_sent += a->len;
        a->len = 0;
        took += receive(r, a);
    }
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

namespace {

int differing(const uint8_t *a, const uint8_t *b, int *first) {
    int n = 0;
    for (int i = 0; i < CHECK_POSITIONS; i++)
        if (a[i] != b[i] && n++ == 0)
            *first = i + 1;
    return n;
}

} // namespace

bool judge_positions(run *r, const check_answer *a, const uint8_t *want, const char *when,
                     const uint8_t *also) {
    if (!comparable(a)) {
        if (verdict(r->step, VERDICT_NOT_COMPARABLE,
                    "read-back not comparable%s: an answer of %d bytes, not 41", when, a->len))
            r->step->answer = *a;
        return false;
    }
    memcpy(r->seen, a->bytes, sizeof r->seen);
    r->have_seen = true;
    if (!also)
        also = r->model;
    int first = 0, first_also = 0;
    int differ = differing(a->bytes, want, &first);
    int differ_also = differing(a->bytes, also, &first_also);
    if (differ == 0 || differ_also == 0)
        return true;
    // Neither: the answer is wrong, shown beside the nearer of the two (the commands' on a tie).
    wrong(r);
    if (differ_also <= differ) {
        want = also;
        differ = differ_also;
        first = first_also;
    }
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
bool read_back(run *r, const char *when) {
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
    gone_now(r);
}

// A read-back judged against what the step must keep, with `changed` positions from..to (from
// 1) as the model has them.
bool read_back_kept(run *r, int from, int to, const char *when) {
    uint8_t want[CHECK_POSITIONS];
    memcpy(want, r->kept, sizeof want);
    if (from > 0)
        memcpy(want + from - 1, r->model + from - 1, (size_t)(to - from + 1));
    check_answer a;
    request(r, &a);
    return judge(r, &a, want, when);
}

void add_to_note(check_step *s, const char *fmt, ...) {
    size_t len = strlen(s->note);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(s->note + len, sizeof s->note - len, fmt, ap);
    va_end(ap);
}

} // namespace steps

void check_frame(check_device *dev, check_step *step, char q1, char q2, char q3) {
    int64_t t0 = mono_us();
    sent_code(q1, q2, q3);
    dev->frames_us += mono_us() - t0;
    const uint8_t line[FD_FRAME_MAX] = {
        EOT, SOH, (uint8_t)q1, (uint8_t)q2, q3 ? (uint8_t)q3 : (uint8_t)ETB, ETB};
    check_glass_sent(line, q3 ? 6 : 5);
    check_step_sent(step, line, q3 ? 6 : 5);
    if (q3)
        dev->long_frames++;
    else
        dev->frames++;
    // Named as the trace names it, from the bytes sent_code put on the line.
    const uint8_t bytes[FD_FRAME_MAX] = {EOT, SOH, (uint8_t)q1, (uint8_t)q2, (uint8_t)q3, ETB};
    char brief[32];
    // A frame during which the device went away is not said to have gone out.
    if (com_gone(com - 1))
        steps::add(step->sent, "%s (not sent whole: the device went away)",
                   fd_brief(bytes, q3 ? 6 : 5, brief, sizeof brief));
    else
        steps::add(step->sent, "%s", fd_brief(bytes, q3 ? 6 : 5, brief, sizeof brief));
}
