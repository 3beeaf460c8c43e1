// dspdemo --replay: a recorded session played again against a display.
#include "app/replay.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "check/json.h"
#include "check/junit.h"
#include "cli/cli.h"
#include "app/ending_signals.h"
#include "app/runner.h"
#include "text/cp437.h"
#include "trace/trace_read.h"
#include "link/link.h"
#include "pc/linux_clock.h"
#include "pc/pc.h"
#include "pc/start.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"

namespace {

// The display takes a frame only with 10 ms between its bytes, and 100 ms before the ETB of a
// frame with two parameters: a recorded gap shorter than that is stretched to it.
const int64_t FRAME_GAP_US = 10000, LONG_GAP_US = 100000;
// A replay that falls behind by more than this moves the rest of the trace later, so that the
// following gaps keep their recorded length instead of catching up.
const int64_t LATE_US = 500;
// The last stretch of a wait is spun, not slept: a sleep wakes up tens of µs late.
const int64_t SPIN_US = 200;

// A wait is slept in slices this long at most, so that a parent gone is noticed within one.
const int64_t SLICE_US = 100000;
// How long the line is listened to after the last exchange: about the reply's time-out.
const int64_t AFTER_LAST_US = 1000000;
// The display's time to take a new rate after the rate frame's ETB, as the rate screen gives it.
const unsigned RATE_SWITCH_MS = 99;

// Until t_us, or until the replay is asked to stop: false then. Inside a frame, which is sent
// whole (the display takes nothing else until its ETB), a stop does not end the wait but
// shortens it to finish_us, the display's own pace, whatever gap the trace gives.
bool wait_until(int64_t t_us, int64_t finish_us = -1) {
    for (;;) {
        if (runner_stop_asked()) {
            if (finish_us < 0)
                return false;
            if (finish_us < t_us)
                t_us = finish_us;
        }
        int64_t sleep_to = t_us - SPIN_US, now = mono_us();
        if (sleep_to <= now)
            break;
        if (sleep_to - now > SLICE_US)
            sleep_to = now + SLICE_US;
        struct timespec ts = {(time_t)(sleep_to / 1000000), (long)(sleep_to % 1000000) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    while (mono_us() < t_us) {
    }
    return true;
}

// One exchange of the replay, as it goes back to the parent.
struct exchange {
    int line; // of the request in the trace
    char title[64];
    check_step step;
};

std::string glyphs(const uint8_t *b, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += cp437_utf8[b[i]];
    return s;
}

// A reply in short, as the check tells one.
void describe(char *buf, size_t size, int len, bool ended) {
    if (len == 0)
        snprintf(buf, size, "no answer");
    else if (ended)
        snprintf(buf, size, "%d bytes to ETB", len);
    else
        snprintf(buf, size, "%d bytes, no ETB", len);
}

// The answer of a replayed request judged against the recorded one, as the exchange stores
// it: its first 49 bytes.
void judge(exchange &x, const trace_item *rec, const check_answer &a) {
    check_step &s = x.step;
    describe(s.received, sizeof s.received, a.len, a.ended);
    s.answer = a;
    if (!rec) {
        s.verdict = VERDICT_NOT_COMPARABLE;
        snprintf(s.note, sizeof s.note, "the trace holds no reply to this request");
        return;
    }
    int want = rec->count < (unsigned)FD_REPLY_KEPT ? (int)rec->count : (int)FD_REPLY_KEPT;
    if (rec->how == "not finished" || rec->how == "cut off") {
        s.verdict = VERDICT_NOT_COMPARABLE;
        snprintf(s.note, sizeof s.note, "the recorded reply was %s", rec->how.c_str());
        return;
    }
    char was[64];
    describe(was, sizeof was, want, rec->ended);
    if (a.len == want && memcmp(a.bytes, rec->bytes.data(), (size_t)want) == 0) {
        s.verdict = VERDICT_PASS;
        snprintf(s.note, sizeof s.note, "as recorded: %s", was);
        return;
    }
    s.verdict = VERDICT_FAIL;
    if (a.len == want && want == FD_POSITIONS + 1 && a.ended) {
        int differ = 0, first = 0;
        for (int i = 0; i < FD_POSITIONS; i++)
            if (a.bytes[i] != rec->bytes[(size_t)i] && differ++ == 0)
                first = i + 1;
        if (differ == 1)
            snprintf(s.note, sizeof s.note, "position %d differs from the recorded reply", first);
        else
            snprintf(s.note, sizeof s.note,
                     "%d positions differ from the recorded reply, the first at %d", differ, first);
        s.compared = true;
        memcpy(s.expected, rec->bytes.data(), FD_POSITIONS);
        memcpy(s.got, a.bytes, FD_POSITIONS);
        return;
    }
    snprintf(s.note, sizeof s.note, "recorded %s, now %.64s", was, s.received);
}

// Where a replay stopped, and what it left the display with.
struct replay_end {
    char why[CHECK_TEXT]; // the port could not be used: nothing was replayed
    int64_t time_us;
    int stopped_line;      // the line of the trace it was asked to stop before, or 0
    char left[CHECK_TEXT]; // how a replay that stopped left the display
    check_step after;      // what came unasked after the last exchange (its unasked fields)
};

// What the replay has sent the display: the rate its last rate frame gave it (1: 9600 baud, as
// it started) and whether the line is the printer's.
struct display_state {
    int rate_choice = 1;
    bool printer = false;
    uint8_t last = 0;
};

void sent_to_display(display_state &ds, const trace_item &it, size_t k) {
    uint8_t b = it.bytes[k];
    if (ds.last == ESC && (b == 'G' || b == 'S'))
        ds.printer = b == 'G';
    ds.last = b;
    // The display takes the rate of a rate frame at its ETB.
    if (it.frame && k + 1 == it.bytes.size() && it.bytes.size() >= 5 && it.bytes[2] == 'B' &&
        it.bytes[3] >= '1' && it.bytes[3] <= '7' && !ds.printer)
        ds.rate_choice = it.bytes[3] - '0';
}

// A replay stopped: the frame on the line was finished; the display back on the line and at
// 9600 baud, as the check leaves one it stopped.
void back_to_9600(const display_state &ds, replay_end &e) {
    if (ds.printer) {
        sent_char((char)ESC);
        sent_char('S');
    }
    if (ds.rate_choice == 1) {
        snprintf(e.left, sizeof e.left, "interrupted at line %d: left at 9600 baud as it was",
                 e.stopped_line);
        return;
    }
    if (rate_choice() != ds.rate_choice) {
        set_rate_choice(ds.rate_choice);
        init_port();
    }
    sent_code('B', '1', 'N');
    delay_ms(RATE_SWITCH_MS);
    set_rate_choice(1);
    init_port();
    snprintf(e.left, sizeof e.left, "interrupted at line %d: set back to 9600 baud from %u",
             e.stopped_line, line_baud((uint8_t)rate_bits_of_choice(ds.rate_choice)));
}

// What came in and was not read yet, dropped into s's count of bytes that came unasked.
void drop_unasked(check_step &s) {
    check_answer &u = s.unasked_bytes;
    uint8_t b[sizeof u.bytes];
    int n = com_drop_input(com - 1, b, (int)sizeof b);
    for (int i = 0; i < n && i < (int)sizeof b && u.len < (int)sizeof u.bytes; i++)
        u.bytes[u.len++] = b[i];
    s.unasked += n;
}

// Where a replay is in the trace.
struct play_state {
    display_state ds;
    int64_t base;            // the trace's time 0 on the clock, moved on by what came late
    int64_t last_sent = 0;   // when the last byte went out
    check_step unasked = {}; // what came unasked before the next request
    bool asked = false;      // a request was made
    uint8_t port_init;       // the line format the port is in
};

// A replay stopped before the item at line `line`.
void stop_before(const play_state &ps, int line, replay_end &e) {
    e.stopped_line = line;
    back_to_9600(ps.ds, e);
}

// A set-up of the port, at its time; false when asked to stop before it.
bool play_set_up(play_state &ps, const trace_item &it) {
    // A change of rate waits one byte time at the old rate, for the last byte in the
    // transmitter, before it is done; the recording stamped it once done, so it starts that
    // much before its stamp.
    int64_t lead_us = it.init != ps.port_init ? line_char_ns(ps.port_init) / 1000 : 0;
    if (!wait_until(ps.base + it.t_us - lead_us))
        return false;
    f1_ref = (int16_t)(it.init & 0xE0);
    f1_refp = (int16_t)(it.init & 0x18);
    com_init(com - 1, it.init);
    ps.port_init = it.init;
    return true;
}

// The bytes of a send, each at its time; false when asked to stop before one.
bool play_bytes(play_state &ps, const trace_item &it) {
    for (size_t k = 0; k < it.bytes.size(); k++) {
        int64_t target = ps.base + it.at_us[k], need = -1;
        if (it.frame && k > 0) {
            bool long_gap = it.bytes.size() == FD_FRAME_MAX && k == FD_FRAME_MAX - 1;
            need = ps.last_sent + (long_gap ? LONG_GAP_US : FRAME_GAP_US);
            // A gap stretched moves the rest of the trace later with it.
            if (target < need) {
                ps.base += need - target;
                target = need;
            }
        }
        // Before a request's ETB nothing can be its answer: what came (a second or a late
        // answer to the one before) is dropped and named, as the check does.
        if (it.request && k + 1 == it.bytes.size())
            drop_unasked(ps.unasked);
        if (!wait_until(target, need))
            return false;
        sent_char((char)it.bytes[k]);
        sent_to_display(ps.ds, it, k);
        // The byte is on the line once the send is back; later than planned, it moves the
        // rest of the trace with it.
        int64_t now = mono_us();
        if (now - target > LATE_US)
            ps.base += now - target;
        ps.last_sent = now;
    }
    return true;
}

// The exchange of the request items[i] as the menu runs it, judged and sent to the parent; the
// rest of the trace then goes from the moment it was over, as it was in the recording.
void play_exchange(play_state &ps, const std::vector<trace_item> &items, size_t i) {
    const trace_item &it = items[i];
    exchange x = {};
    x.line = it.line;
    x.step.unasked = ps.unasked.unasked;
    x.step.unasked_bytes = ps.unasked.unasked_bytes;
    ps.unasked = {};
    char words[48];
    snprintf(x.title, sizeof x.title, "line %d: %s", it.line,
             fd_describe(it.bytes.data(), (int)it.bytes.size(), words, sizeof words));
    snprintf(x.step.sent, sizeof x.step.sent, "%s",
             fd_brief(it.bytes.data(), (int)it.bytes.size(), words, sizeof words));
    const trace_item *rec = nullptr;
    for (size_t j = i + 1; j < items.size() && !rec; j++) {
        if (items[j].kind == TI_REPLY)
            rec = &items[j];
        else if (items[j].kind == TI_SEND)
            break;
    }
    int64_t t0 = mono_us();
    char buf[TX_DATA_SIZE];
    receive_data(buf);
    check_answer a = {};
    a.len = (int)strlen(buf);
    memcpy(a.bytes, buf, (size_t)a.len);
    a.ended = a.len > 0 && a.bytes[a.len - 1] == ETB;
    int64_t now = mono_us();
    x.step.time_us = now - t0;
    judge(x, rec, a);
    runner_send(runner_bytes(x));
    ps.asked = true;
    if (rec && now - rec->end_us > ps.base)
        ps.base = now - rec->end_us;
}

// Plays the trace on COM2 as the settings stand and judges each exchange, each sent to the
// parent as it is judged. The port was set up as the first item says when it was opened: it
// starts from the next. Asked to stop, it stops before the next line.
void play(const std::vector<trace_item> &items, size_t first, replay_end &e) {
    play_state ps;
    ps.base = mono_us() - (items.size() > first ? items[first].t_us : 0);
    // The line format the port is in: the first set-up's, with which it was opened.
    ps.port_init = first > 0 ? items[0].init : init_byte();
    for (size_t i = first; i < items.size(); i++) {
        const trace_item &it = items[i];
        if (it.kind == TI_REPLY)
            continue;
        if (it.kind == TI_SET_UP) {
            if (!play_set_up(ps, it))
                return stop_before(ps, it.line, e);
            continue;
        }
        if (!play_bytes(ps, it))
            return stop_before(ps, it.line, e);
        // Asked to stop inside a frame: it went out whole, and nothing after it does.
        if (it.frame && runner_stop_asked())
            return stop_before(ps, it.line, e);
        if (it.request)
            play_exchange(ps, items, i);
    }
    // A second answer to the last request comes after it: listened for as long as the reply's
    // time-out, and named.
    if (ps.asked && wait_until(mono_us() + AFTER_LAST_US))
        drop_unasked(e.after);
}

// What a device's replay gives its parent: why it could not be used (empty: it was), the
// exchanges, how long it took and where it was stopped.
struct device {
    std::string name;                  // as the report heads it
    std::string device, display, unit; // as the results file names it
    std::string why;
    std::vector<exchange> x;
    int64_t time_us = 0;
    int stopped_line = 0; // the line it was interrupted at, or 0
    std::string left;     // what the interrupted replay left the display with
    int stopped = 0;      // the signal that interrupted it, or 0
    int after_n = 0;      // bytes that came unasked after the last exchange
    std::string after;    // and the first of them
};

// Where an interrupted replay stopped, and how it left the display.
std::string interrupted(const device &d) {
    return d.left.empty() ? "interrupted after the last line" : d.left;
}

// One replay_run: what it replays, on which devices, and each replay's result.
struct run {
    std::vector<trace_item> items;
    FILE *junit = nullptr;
    std::vector<device> res;
    int stopped = 0; // the signal that interrupted the run, or 0
};

// The port opened in the format the recording starts with, as its first set-up.
bool set_up_first(const run &r) {
    return !r.items.empty() && r.items[0].kind == TI_SET_UP;
}

uint8_t replay_first_init(void *ctx) {
    const run &r = *(const run *)ctx;
    return set_up_first(r) ? r.items[0].init : init_byte();
}

// In the child: the trace played, each exchange a record, where it ended the last.
std::string replay_child(void *ctx, int, const char *trouble) {
    const run &r = *(const run *)ctx;
    static replay_end e;
    if (trouble)
        snprintf(e.why, sizeof e.why, "%s", trouble);
    int64_t t0 = mono_us();
    if (!trouble)
        play(r.items, set_up_first(r) ? 1 : 0, e);
    e.time_us = mono_us() - t0;
    return runner_bytes(e);
}

void replay_record(void *ctx, int i, const std::string &bytes, bool last) {
    run &r = *(run *)ctx;
    device &d = r.res[(size_t)i];
    if (!last) {
        exchange x;
        if (runner_take(bytes, &x))
            d.x.push_back(x);
        return;
    }
    static replay_end e;
    if (!runner_take(bytes, &e))
        return;
    e.why[sizeof e.why - 1] = e.left[sizeof e.left - 1] = 0;
    d.why = e.why;
    d.time_us = e.time_us;
    d.stopped_line = e.stopped_line;
    d.left = e.left;
    const check_step &a = e.after;
    if (a.unasked && !d.x.empty()) {
        check_step &s = d.x.back().step;
        size_t len = strlen(s.note);
        snprintf(s.note + len, sizeof s.note - len, "; then %d byte%s came unasked after it",
                 a.unasked, a.unasked == 1 ? "" : "s");
        d.after = glyphs(a.unasked_bytes.bytes, a.unasked_bytes.len);
        d.after_n = a.unasked;
    }
}

int status_of(const device &d) {
    if (!d.why.empty())
        return CHECK_UNUSABLE;
    int status = CHECK_ALL_PASS;
    for (const exchange &x : d.x) {
        if (x.step.verdict == VERDICT_FAIL)
            return CHECK_FAILED;
        if (x.step.verdict == VERDICT_NOT_COMPARABLE)
            status = CHECK_NOT_COMPARABLE;
    }
    return status;
}

int count(const device &d, int verdict) {
    int n = 0;
    for (const exchange &x : d.x)
        n += x.step.verdict == verdict;
    return n;
}

void report(FILE *out, const std::vector<device> &devs, bool utf8, bool colour) {
    for (const device &d : devs) {
        fprintf(out, "%s\n", d.name.c_str());
        if (!d.why.empty()) {
            fprintf(out, "  cannot replay: %s\n\n", d.why.c_str());
            continue;
        }
        check_report_head(out);
        for (size_t i = 0; i < d.x.size(); i++)
            check_report_step(out, d.x[i].step, (int)i + 1, d.x[i].title, utf8, colour);
        fputc('\n', out);
    }
    for (const device &d : devs) {
        static const char *const word[] = {"PASS", "FAIL", "CANNOT REPLAY", "NOT COMPARABLE"};
        int st = status_of(d);
        if (!d.why.empty()) {
            fprintf(out, "%s: %s (%s)\n", d.name.c_str(), word[st], d.why.c_str());
            continue;
        }
        // A replay cut short proves nothing of the lines it did not come to.
        fprintf(out, "%s: %s, %d of %zu exchanges as recorded", d.name.c_str(),
                d.stopped     ? "INTERRUPTED"
                : d.x.empty() ? "PASS"
                              : word[st],
                count(d, VERDICT_PASS), d.x.size());
        if (count(d, VERDICT_FAIL))
            fprintf(out, "; %d differ", count(d, VERDICT_FAIL));
        if (count(d, VERDICT_NOT_COMPARABLE))
            fprintf(out, "; %d not comparable", count(d, VERDICT_NOT_COMPARABLE));
        if (d.stopped)
            fprintf(out, "; %s", interrupted(d).c_str());
        fprintf(out, "; %.2f s\n", (double)d.time_us / 1e6);
    }
}

// Without a comparison the replies are shown, as they came.
void show(FILE *out, const std::vector<device> &devs) {
    for (const device &d : devs) {
        if (!d.why.empty()) {
            fprintf(out, "%s: cannot replay: %s\n", d.name.c_str(), d.why.c_str());
            continue;
        }
        for (const exchange &x : d.x) {
            const check_answer &a = x.step.answer;
            fprintf(out, "%s: %s: %s", d.name.c_str(), x.title, x.step.received);
            if (a.len)
                fprintf(out, "  '%s'", glyphs(a.bytes, a.len).c_str());
            const check_step &s = x.step;
            if (s.unasked)
                fprintf(out, "; %d byte%s came unasked before the request, dropped  '%s'",
                        s.unasked, s.unasked == 1 ? "" : "s",
                        glyphs(s.unasked_bytes.bytes, s.unasked_bytes.len).c_str());
            fputc('\n', out);
        }
        if (d.after_n)
            fprintf(out, "%s: after the last exchange %d byte%s came unasked  '%s'\n",
                    d.name.c_str(), d.after_n, d.after_n == 1 ? "" : "s", d.after.c_str());
        fprintf(out, "%s: %zu exchanges replayed in %.2f s%s%s\n", d.name.c_str(), d.x.size(),
                (double)d.time_us / 1e6, d.stopped ? "; " : "",
                d.stopped ? interrupted(d).c_str() : "");
    }
}

bool junit(FILE *out, const std::vector<device> &devs, const runner &rn) {
    std::vector<junit_suite> suites;
    for (size_t i = 0; i < devs.size(); i++) {
        const device &d = devs[i];
        junit_suite u;
        const runner_display &p = rn.displays[i];
        junit_identity(u, p.name, p.display, p.unit);
        u.trace = runner_trace(rn, (int)i);
        u.port_error = d.why;
        u.time_us = d.time_us;
        for (const exchange &e : d.x)
            u.cases.push_back(junit_step(e.step, e.title));
        if (d.stopped)
            u.interrupted = interrupted(d);
        suites.push_back(u);
    }
    return junit_write(out, "dspdemo --replay", suites);
}

bool read_file(const char *path, std::string *text, std::string *why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    // No more than one byte past the largest trace read: enough for the refusal to say where.
    char buf[65536];
    while (text->size() <= TRACE_READ_MAX_BYTES) {
        size_t want = TRACE_READ_MAX_BYTES + 1 - text->size();
        ssize_t n = read(fd, buf, want < sizeof buf ? want : sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buf, (size_t)n);
    }
    close(fd);
    return true;
}

// The trace read and taken apart into r.items; false, said on standard error, when it cannot be
// replayed whole.
bool load_trace(run &r, const char *trace_in) {
    std::string text, why;
    if (!read_file(trace_in, &text, &why)) {
        fprintf(stderr, "dspdemo: cannot read the trace %s: %s\n", trace_in, why.c_str());
        return false;
    }
    trace_read_result tr = trace_read(text);
    if (!tr.ok) {
        fprintf(stderr, "dspdemo: %s:%d: %s; nothing was sent\n", trace_in, tr.line,
                tr.why.c_str());
        return false;
    }
    r.items = std::move(tr.items);
    return true;
}

// The report (with --compare) or the replies shown, and the JUnit XML; the exit status.
int write_outputs(run &r, const runner &rn, bool compare, const char *junit_path) {
    setlocale(LC_CTYPE, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    bool colour = cli_colour(STDOUT_FILENO);
    int status = CHECK_ALL_PASS;
    if (compare) {
        report(stdout, r.res, utf8, colour);
        static const int worst_first[] = {CHECK_UNUSABLE, CHECK_FAILED, CHECK_NOT_COMPARABLE};
        for (int s : worst_first)
            for (const device &d : r.res)
                if (status == CHECK_ALL_PASS && status_of(d) == s)
                    status = s;
    } else {
        show(stdout, r.res);
        for (const device &d : r.res)
            if (!d.why.empty())
                status = CHECK_UNUSABLE;
    }
    fflush(stdout);
    if (r.junit) {
        bool ok = junit(r.junit, r.res, rn);
        if (fclose(r.junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            return CHECK_UNUSABLE;
        }
    }
    return status;
}

} // namespace

namespace {

// What the command line asked of a replay beyond its arguments.
struct {
    const char *json_path; // the results file, or null
} asked;

// The compared replay as the results file tells it: an exchange a step; false, said on standard
// error, when it could not be written.
bool write_json(FILE *out, const run &r, const std::string &started, int status) {
    std::string displays;
    for (size_t i = 0; i < r.res.size(); i++) {
        const device &d = r.res[i];
        std::vector<std::string> steps;
        for (size_t k = 0; k < d.x.size(); k++) {
            // What the display answered, as the exchange kept it.
            static check_step s;
            s = d.x[k].step;
            if (s.back_n == 0)
                check_step_back(&s, s.answer.bytes, s.answer.len);
            steps.push_back(json_step((int)k + 1, d.x[k].title, s));
        }
        static const char *const verdict[] = {"pass", "fail", "cannot replay", "not comparable"};
        json_display_facts facts = {d.display.empty() ? d.device : d.display,
                                    d.device,
                                    d.unit,
                                    d.stopped ? "interrupted" : verdict[status_of(d)],
                                    "",
                                    d.why,
                                    d.stopped ? interrupted(d) : "",
                                    status_of(d),
                                    d.time_us};
        displays += std::string(i ? ",\n    " : "\n    ") + json_display_of(facts, steps);
    }
    json_run about = {"replay", cli_version(), started, json_now(), status};
    bool ok = json_write(out, about, "[" + displays + "\n  ]");
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "dspdemo: cannot write the results file %s\n", asked.json_path);
        return false;
    }
    return true;
}

} // namespace

void replay_run_json(const char *path) {
    asked.json_path = path;
}

int replay_run(const char *trace_in, bool compare, int ndev, char *const *devs, const char *com2,
               const char *junit_path, const char *trace_path) {
    run r;
    if (!load_trace(r, trace_in))
        return CHECK_UNUSABLE;
    int outputs = (junit_path != nullptr) + (asked.json_path && compare);
    if (!runner_fds_for("--replay", ndev, outputs))
        return CHECK_UNUSABLE;
    std::string started = json_now();
    FILE *json = nullptr;
    if (asked.json_path && compare && !(json = open_results_file(asked.json_path)))
        return CHECK_UNUSABLE;
    if (junit_path) {
        r.junit = open_junit_report(junit_path);
        if (!r.junit)
            return CHECK_UNUSABLE;
    }
    runner rn;
    runner_setup(rn,
                 {.option = "--replay",
                  .job = "replay",
                  .ctx = &r,
                  .first_init = replay_first_init,
                  .child = replay_child,
                  .record = replay_record},
                 ndev, devs, com2, trace_path, r.junit);
    if (json)
        rn.parent_only.push_back(fileno(json));
    size_t n = rn.displays.size();
    r.res.resize(n);
    for (size_t i = 0; i < n; i++) {
        const runner_display &p = rn.displays[i];
        r.res[i].name = runner_heading(p);
        r.res[i].device = p.name;
        r.res[i].display = p.display;
        r.res[i].unit = p.unit;
        if (!runner_start(rn, (int)i))
            r.res[i].why = rn.displays[i].early;
    }
    runner_wait(rn);
    runner_reap(rn);
    r.stopped = rn.stopped;
    for (size_t i = 0; i < n; i++) {
        const runner_display &p = rn.displays[i];
        device &d = r.res[i];
        if (p.pid > 0 && !p.told_end) {
            d.x.clear();
            d.why = p.early;
        } else if (p.pid > 0) {
            d.stopped = p.end.stopped ? p.end.stopped : rn.stopped;
        }
    }
    int status = write_outputs(r, rn, compare, junit_path);
    if (rn.stopped)
        status = runner_interrupted(rn, "replay");
    else if (runner_trace_trouble(rn))
        status = CHECK_UNUSABLE;
    if (json && !write_json(json, r, started, status) && !rn.stopped)
        status = CHECK_UNUSABLE;
    return status;
}
