// dspdemo --check --repeat / --for: a soak of the check's rounds, each display in a process of its
// own that tells its figures to the parent after every round.
#include "app/soak.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ending_signals.h"
#include "app/runner.h"
#include "check/check.h"
#include "check/json.h"
#include "check/junit.h"
#include "cli/cli.h"
#include "link/link.h"
#include "pc/linux_clock.h"
#include "pc/pc.h"
#include "pc/start.h"
#include "serial/serial.h"

namespace {

// The live figures are those of the last period; without a terminal a line is written per period.
const int64_t PERIOD_US = 10 * 1000000LL;
// A display that went away is looked for again this often.
const int64_t LOOK_AGAIN_US = 500 * 1000LL;

// Reply times in buckets 2 % wide, from 1 µs to over an hour: percentiles to 2 % in a fixed
// space however long the soak.
enum { BUCKETS = 1100 };
const double BUCKET_RATIO = 1.02;

struct histogram {
    uint32_t n[BUCKETS];
    uint32_t count;
};

void add_time(histogram *h, int64_t us) {
    int b = us < 1 ? 0 : (int)(log((double)us) / log(BUCKET_RATIO)) + 1;
    if (b >= BUCKETS)
        b = BUCKETS - 1;
    h->n[b]++;
    h->count++;
}

// The time below which the fraction q of the replies came, in µs (the bucket's upper end); -1
// for none.
int32_t percentile(const histogram *h, double q) {
    if (h->count == 0)
        return -1;
    uint64_t want = (uint64_t)ceil(q * h->count), seen = 0;
    for (int b = 0; b < BUCKETS; b++) {
        seen += h->n[b];
        if (seen >= want && seen > 0)
            return b == 0 ? 1 : (int32_t)ceil(pow(BUCKET_RATIO, b));
    }
    return -1;
}

// How one kind of step fared over all rounds.
struct step_figures {
    uint32_t rounds, failed, not_comparable, gone, skipped;
    uint32_t exchanges, wrong;
    int64_t time_us;
    char first[CHECK_TEXT]; // the first failure: its round and why
};

// What a display's soak tells its parent, after every round and at the end.
struct figures {
    char why[CHECK_TEXT]; // the port could not be used at the start: nothing was checked
    bool final, period_end, gone_now;
    int interrupted; // the signal that ended it, or 0
    int64_t elapsed_us;
    uint32_t rounds, rounds_failed, rounds_cut, exchanges, wrong, reconnects;
    int32_t p50_us, p99_us;         // of the last period (or of the one under way, before)
    int32_t all_p50_us, all_p99_us; // of the whole soak
    step_figures step[CHECK_STEPS];
    char gone[CHECK_TEXT]; // why the display went away last
};

// A round's answers added to the figures: each exchange, and each step's verdict.
void account(figures *f, const check_device &d, histogram *period, histogram *all) {
    f->rounds++;
    bool failed = false;
    for (int i = 0; i < d.exchanges && i < CHECK_EXCHANGES; i++) {
        const check_exchange &x = d.exchange[i];
        // An answer is wrong where its step did not pass: in a step that passed, a request
        // without an answer was the search for the display's rate, at a rate it was not on.
        bool passed =
            x.step >= 1 && x.step <= CHECK_STEPS && d.step[x.step - 1].verdict == VERDICT_PASS;
        bool wrong = x.wrong && !passed;
        f->exchanges++;
        f->wrong += wrong;
        add_time(period, x.reply_us);
        add_time(all, x.reply_us);
        if (x.step >= 1 && x.step <= CHECK_STEPS) {
            f->step[x.step - 1].exchanges++;
            f->step[x.step - 1].wrong += wrong;
        }
    }
    for (int i = 0; i < CHECK_STEPS; i++) {
        const check_step &s = d.step[i];
        step_figures &sf = f->step[i];
        sf.rounds++;
        sf.time_us += s.time_us;
        switch (s.verdict) {
        case VERDICT_FAIL:
        case VERDICT_NOT_COMPARABLE:
            (s.verdict == VERDICT_FAIL ? sf.failed : sf.not_comparable)++;
            failed |= s.verdict == VERDICT_FAIL;
            if (!sf.first[0])
                snprintf(sf.first, sizeof sf.first, "round %u: %.280s", f->rounds, s.note);
            break;
        case VERDICT_GONE:
            sf.gone++;
            break;
        case VERDICT_SKIPPED:
            sf.skipped++;
            break;
        }
    }
    f->rounds_failed += failed;
}

// Every step passed, or was skipped where it cannot be done: the round shows nothing wrong, and
// its trace is not kept.
bool round_passed(const check_device &d) {
    if (d.interrupted)
        return false;
    for (const check_step &s : d.step)
        if (s.verdict != VERDICT_PASS && s.verdict != VERDICT_SKIPPED)
            return false;
    return true;
}

bool gone_in(const check_device &d) {
    for (const check_step &s : d.step)
        if (s.verdict == VERDICT_GONE)
            return true;
    return false;
}

// One soak_run: what it soaks, and each display's figures.
struct device;
struct run {
    FILE *junit;
    long rounds;
    int64_t for_us;
    std::vector<device> res;
    struct live *lv;
};

// In the child: rounds until the count or the time is reached or a signal comes, the figures
// to the parent after each; the last figures are the last record.
std::string soak_child(void *ctx, int, const char *trouble) {
    const run &r = *(const run *)ctx;
    static figures f;
    static histogram period, last_period, all;
    int64_t start = mono_us(), period_start = start;
    if (trouble) {
        snprintf(f.why, sizeof f.why, "%s", trouble);
    } else {
        static check_device d;
        for (;;) {
            if ((r.rounds && (long)f.rounds >= r.rounds) ||
                (r.for_us && mono_us() - start >= r.for_us) ||
                (f.interrupted = runner_stop_asked()) != 0)
                break;
            if (f.gone_now) {
                // Looked for again until it is back: a set-up opens the same name anew.
                settings_start();
                if (!(com_init(com - 1, init_byte()) & COM_TIMEOUT) && !com_gone(com - 1) &&
                    !serial_trouble(com - 1)) {
                    f.gone_now = false;
                    f.reconnects++;
                } else {
                    int64_t until = mono_us() + LOOK_AGAIN_US;
                    while (mono_us() < until && !runner_stop_asked())
                        delay_ms(50);
                }
            } else {
                memset(&d, 0, sizeof d);
                pc_trace_round_begin();
                check_device_run(&d, runner_stop_asked);
                pc_trace_round_end(f.rounds + f.rounds_cut + 1, round_passed(d));
                if (d.interrupted) {
                    f.interrupted = d.interrupted;
                    break;
                }
                if (gone_in(d)) {
                    // A round the display left half done says nothing of the display.
                    f.rounds_cut++;
                    f.gone_now = true;
                    for (const check_step &s : d.step)
                        if (s.verdict == VERDICT_GONE)
                            snprintf(f.gone, sizeof f.gone, "%s", s.note);
                } else {
                    account(&f, d, &period, &all);
                }
            }
            int64_t now = mono_us();
            f.period_end = now - period_start >= PERIOD_US;
            if (f.period_end) {
                last_period = period;
                memset(&period, 0, sizeof period);
                period_start = now;
            }
            const histogram *shown = last_period.count ? &last_period : &period;
            f.p50_us = percentile(shown, 0.5);
            f.p99_us = percentile(shown, 0.99);
            f.all_p50_us = percentile(&all, 0.5);
            f.all_p99_us = percentile(&all, 0.99);
            f.elapsed_us = now - start;
            if (!runner_send(runner_bytes(f)))
                break;
        }
    }
    f.final = true;
    f.period_end = false;
    f.elapsed_us = mono_us() - start;
    f.all_p50_us = percentile(&all, 0.5);
    f.all_p99_us = percentile(&all, 0.99);
    return runner_bytes(f);
}

// A round as the parent heard of it, for the results file.
struct round_seen {
    uint32_t number;
    int64_t at_us; // when it ended, from the soak's start
    bool failed;
    uint32_t exchanges, wrong; // in it
};

struct device {
    std::string name;                  // as the report heads it
    std::string device, display, unit; // as the results file names it
    figures last = {};                 // the last record
    std::string ended;                 // why its soak ended early, when it did
    std::vector<round_seen> rounds;
};

int status_of(const device &d) {
    const figures &f = d.last;
    if (f.why[0] || !d.ended.empty())
        return CHECK_UNUSABLE;
    // A soak in which the display never answered a single request has shown nothing.
    if (f.rounds_failed || f.exchanges == 0)
        return CHECK_FAILED;
    for (const step_figures &s : f.step)
        if (s.not_comparable)
            return CHECK_NOT_COMPARABLE;
    return CHECK_ALL_PASS;
}

std::string ms(int32_t us) {
    char b[32];
    if (us < 0)
        return "-";
    snprintf(b, sizeof b, "%.1f ms", us / 1000.0);
    return b;
}

double per_1000(uint32_t wrong, uint32_t of) {
    return of ? 1000.0 * wrong / of : 0;
}

std::string live_line(const device &d) {
    const figures &f = d.last;
    char b[512];
    if (f.why[0]) {
        snprintf(b, sizeof b, "%s: cannot check: %s", d.name.c_str(), f.why);
        return b;
    }
    int secs = (int)(f.elapsed_us / 1000000);
    snprintf(b, sizeof b,
             "%s: %s%d:%02d:%02d, round %u, %.1f wrong per 1,000 exchanges (%u of %u), reply "
             "p50 %s p99 %s, %u reconnects",
             d.name.c_str(), f.gone_now ? "gone, waiting for it; " : "", secs / 3600,
             secs / 60 % 60, secs % 60, f.rounds, per_1000(f.wrong, f.exchanges), f.wrong,
             f.exchanges, ms(f.p50_us).c_str(), ms(f.p99_us).c_str(), f.reconnects);
    return b;
}

// The live lines: on a terminal one line per display, drawn over in place; otherwise a line
// per display and period.
struct live {
    bool tty;
    int drawn = 0; // lines on the terminal to draw over
};

void show_live(live &lv, const std::vector<device> &devs, const device *changed) {
    if (!lv.tty) {
        if (changed && changed->last.period_end)
            printf("%s\n", live_line(*changed).c_str());
        fflush(stdout);
        return;
    }
    if (lv.drawn > 1)
        printf("\x1b[%dA", lv.drawn - 1);
    for (size_t i = 0; i < devs.size(); i++) {
        // Cut to the window's width, so that a line never wraps and the next draw comes back
        // to its start.
        struct winsize ws;
        int cols = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
        std::string l = live_line(devs[i]).substr(0, (size_t)cols - 1);
        printf("\r%s\x1b[K%s", l.c_str(), i + 1 < devs.size() ? "\n" : "");
    }
    lv.drawn = (int)devs.size();
    fflush(stdout);
}

void end_live(live &lv) {
    if (lv.tty && lv.drawn)
        printf("\n");
    lv.drawn = 0;
}

// A soak stopped by a signal proves nothing of the rounds it did not come to: where it stopped.
std::string interrupted(const figures &f) {
    char b[96];
    snprintf(b, sizeof b, "interrupted after round %u (%s)", f.rounds + f.rounds_cut,
             strsignal(f.interrupted));
    return b;
}

void summary(FILE *out, const device &d) {
    const figures &f = d.last;
    static const char *const word[] = {"PASS", "FAIL", "CANNOT CHECK", "NOT COMPARABLE"};
    int st = status_of(d);
    bool cut = f.interrupted && st != CHECK_UNUSABLE;
    fprintf(out, "%s: %s", d.name.c_str(), cut ? "INTERRUPTED" : word[st]);
    if (f.why[0]) {
        fprintf(out, " (%s)\n", f.why);
        return;
    }
    if (!d.ended.empty())
        fprintf(out, " (%s)", d.ended.c_str());
    else if (cut)
        fprintf(out, " (%s%s%s)", st == CHECK_ALL_PASS ? "" : word[st],
                st == CHECK_ALL_PASS ? "" : ", ", interrupted(f).c_str());
    int secs = (int)(f.elapsed_us / 1000000);
    fprintf(out,
            ", %u rounds in %d:%02d:%02d, %u failed; %u exchanges, %u wrong (%.1f per 1,000); "
            "reply p50 %s, p99 %s; %u reconnects",
            f.rounds, secs / 3600, secs / 60 % 60, secs % 60, f.rounds_failed, f.exchanges, f.wrong,
            per_1000(f.wrong, f.exchanges), ms(f.all_p50_us).c_str(), ms(f.all_p99_us).c_str(),
            f.reconnects);
    if (f.rounds_cut)
        fprintf(out, ", %u rounds cut short by it", f.rounds_cut);
    if (f.exchanges == 0)
        fprintf(out, "; no exchange at all");
    fputc('\n', out);
}

void report(FILE *out, const std::vector<device> &devs) {
    for (const device &d : devs) {
        const figures &f = d.last;
        if (f.why[0])
            continue;
        fprintf(out, "%s\n  %-52s %7s %7s %10s %7s\n", d.name.c_str(), "step", "rounds", "failed",
                "exchanges", "wrong");
        for (int i = 0; i < CHECK_STEPS; i++) {
            const step_figures &s = f.step[i];
            fprintf(out, "  %d  %-49s %7u %7u %10u %7u\n", i + 1, check_step_title[i], s.rounds,
                    s.failed + s.not_comparable, s.exchanges, s.wrong);
            if (s.first[0])
                fprintf(out, "       first     %s\n", s.first);
        }
        fputc('\n', out);
    }
    for (const device &d : devs)
        summary(out, d);
}

bool junit(FILE *out, const std::vector<device> &devs, const runner &rn) {
    auto num = [](uint32_t n) { return std::to_string(n); };
    std::vector<junit_suite> suites;
    for (size_t i = 0; i < devs.size(); i++) {
        const device &d = devs[i];
        const figures &f = d.last;
        junit_suite u;
        const runner_display &p = rn.displays[i];
        junit_identity(u, p.name, p.display, p.unit);
        u.trace = runner_trace(rn, (int)i);
        u.port_error = f.why;
        u.time_us = f.elapsed_us;
        if (f.interrupted)
            u.interrupted = interrupted(f);
        // The rounds as a whole, then each kind of step over all rounds.
        std::string rounds_msg = num(f.rounds_failed) + " of " + num(f.rounds) +
                                 " rounds failed; " + num(f.wrong) + " of " + num(f.exchanges) +
                                 " exchanges wrong";
        junit_case rounds;
        rounds.name = "rounds";
        rounds.time_us = f.elapsed_us;
        if (status_of(d) == CHECK_FAILED) {
            rounds.result = junit_case::FAILURE;
            rounds.type = "soak";
            rounds.message = f.exchanges ? rounds_msg : "no exchange at all";
        }
        rounds.out = rounds_msg + "\nreconnects: " + num(f.reconnects) + "\n";
        u.cases.push_back(rounds);
        for (int k = 0; k < CHECK_STEPS; k++) {
            const step_figures &s = f.step[k];
            junit_case c;
            c.name = std::to_string(k + 1) + " " + check_step_title[k];
            c.time_us = s.time_us;
            c.out = num(s.failed) + " of " + num(s.rounds) + " rounds failed, " +
                    num(s.not_comparable) + " not comparable; " + num(s.wrong) + " of " +
                    num(s.exchanges) + " exchanges wrong";
            if (s.failed || s.not_comparable) {
                c.result = s.failed ? junit_case::FAILURE : junit_case::ERROR;
                c.type = s.failed ? "mismatch" : "not-comparable";
                c.message = c.out;
                c.details = s.first;
            }
            u.cases.push_back(c);
        }
        suites.push_back(u);
    }
    return junit_write(out, "dspdemo --check soak", suites);
}

// The results file: per display its rounds, each as the parent heard of it, its totals and
// each step over all rounds; false, said on standard error, when it could not be written.
bool write_json(FILE *out, const char *path, const std::vector<device> &devs,
                const std::string &started, int status) {
    auto num = [](uint64_t n) { return std::to_string(n); };
    auto seconds = [](int64_t us) {
        char b[32];
        snprintf(b, sizeof b, "%.6f", (double)us / 1e6);
        return std::string(b);
    };
    static const char *const verdict[] = {"pass", "fail", "cannot check", "not comparable"};
    std::string displays;
    for (size_t i = 0; i < devs.size(); i++) {
        const device &d = devs[i];
        const figures &f = d.last;
        std::string rounds, steps;
        for (const round_seen &k : d.rounds)
            rounds += std::string(rounds.empty() ? "\n        " : ",\n        ") +
                      "{\"round\": " + num(k.number) + ", \"ended_s\": " + seconds(k.at_us) +
                      ", \"verdict\": \"" + (k.failed ? "fail" : "pass") +
                      "\", \"exchanges\": " + num(k.exchanges) + ", \"wrong\": " + num(k.wrong) +
                      "}";
        for (int k = 0; k < CHECK_STEPS; k++) {
            const step_figures &st = f.step[k];
            steps.push_back(k ? ',' : ' ');
            steps += "\n        {\"number\": " + num((uint64_t)k + 1) +
                     ", \"title\": " + json_string(check_step_title[k]) +
                     ", \"rounds\": " + num(st.rounds) + ", \"failed\": " + num(st.failed) +
                     ", \"not_comparable\": " + num(st.not_comparable) +
                     ", \"device_gone\": " + num(st.gone) + ", \"skipped\": " + num(st.skipped) +
                     ", \"exchanges\": " + num(st.exchanges) + ", \"wrong\": " + num(st.wrong) +
                     ", \"time_s\": " + seconds(st.time_us) +
                     ", \"first_failure\": " + json_string(st.first) + "}";
        }
        std::string totals =
            ", \"totals\": {\"rounds\": " + num(f.rounds) +
            ", \"rounds_failed\": " + num(f.rounds_failed) +
            ", \"rounds_cut\": " + num(f.rounds_cut) + ", \"exchanges\": " + num(f.exchanges) +
            ", \"wrong\": " + num(f.wrong) + ", \"reconnects\": " + num(f.reconnects) +
            ", \"reply_p50_s\": " + (f.all_p50_us < 0 ? "null" : seconds(f.all_p50_us)) +
            ", \"reply_p99_s\": " + (f.all_p99_us < 0 ? "null" : seconds(f.all_p99_us)) +
            "},\n      \"rounds\": [" + rounds + "],\n      \"step_totals\": [" + steps + "]";
        int st = status_of(d);
        json_display_facts facts = {d.display.empty() ? d.device : d.display,
                                    d.device,
                                    d.unit,
                                    f.interrupted && st != CHECK_UNUSABLE ? "interrupted"
                                                                          : verdict[st],
                                    "",
                                    f.why[0] ? f.why : d.ended,
                                    f.interrupted ? interrupted(f) : "",
                                    st,
                                    f.elapsed_us};
        displays += std::string(i ? ",\n    " : "\n    ") + json_display_of(facts, {}, totals);
    }
    json_run about = {"soak", cli_version(), started, json_now(), status};
    bool ok = json_write(out, about, "[" + displays + "\n  ]");
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "dspdemo: cannot write the results file %s\n", path);
        return false;
    }
    return true;
}

void soak_record(void *ctx, int i, const std::string &bytes, bool last) {
    run &r = *(run *)ctx;
    device &d = r.res[(size_t)i];
    figures before = d.last;
    if (!runner_take(bytes, &d.last))
        return;
    const figures &f = d.last;
    if (f.rounds > before.rounds)
        d.rounds.push_back({f.rounds, f.elapsed_us, f.rounds_failed > before.rounds_failed,
                            f.exchanges - before.exchanges, f.wrong - before.wrong});
    if (!last)
        show_live(*r.lv, r.res, &d);
}

// The table and the summary, and the JUnit XML; the exit status.
int write_outputs(run &r, const runner &rn, const char *junit_path) {
    report(stdout, r.res);
    fflush(stdout);
    int status = CHECK_ALL_PASS;
    static const int worst_first[] = {CHECK_UNUSABLE, CHECK_FAILED, CHECK_NOT_COMPARABLE};
    for (int s : worst_first)
        for (const device &d : r.res)
            if (status == CHECK_ALL_PASS && status_of(d) == s)
                status = s;
    if (r.junit) {
        bool ok = junit(r.junit, r.res, rn);
        if (fclose(r.junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            status = CHECK_UNUSABLE;
        }
    }
    return status;
}

} // namespace

// What the command line asked of a soak beyond its arguments.
static struct {
    const char *json_path; // the results file, or null
} asked;

void soak_run_json(const char *path) {
    asked.json_path = path;
}

int64_t soak_duration_us(const char *text) {
    if (!*text)
        return -1;
    int64_t total = 0;
    const char *p = text;
    bool unit_seen = false;
    while (*p) {
        if (*p < '0' || *p > '9')
            return -1;
        char *end;
        errno = 0;
        unsigned long long n = strtoull(p, &end, 10);
        if (errno || n > 1000000000ull)
            return -1;
        int64_t unit = 1000000;
        if (*end == 'h' || *end == 'm' || *end == 's') {
            unit = *end == 'h' ? 3600000000LL : *end == 'm' ? 60000000LL : 1000000LL;
            unit_seen = true;
            end++;
        } else if (*end || unit_seen) {
            return -1; // a bare number only alone: "90", not "1h30"
        }
        total += (int64_t)n * unit;
        p = end;
    }
    return total > 0 ? total : -1;
}

int soak_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
             const char *trace_path, long rounds, int64_t for_us) {
    run r;
    r.junit = nullptr;
    r.rounds = rounds;
    r.for_us = for_us;
    int outputs = (junit_path != nullptr) + (asked.json_path != nullptr);
    if (!runner_fds_for(for_us ? "--check --for" : "--check --repeat", ndev, outputs))
        return CHECK_UNUSABLE;
    if (junit_path) {
        r.junit = open_junit_report(junit_path);
        if (!r.junit)
            return CHECK_UNUSABLE;
    }
    std::string started = json_now();
    FILE *json = nullptr;
    if (asked.json_path && !(json = open_results_file(asked.json_path)))
        return CHECK_UNUSABLE;
    live lv;
    lv.tty = isatty(STDOUT_FILENO);
    r.lv = &lv;
    runner rn;
    runner_setup(rn,
                 {.option = "--check",
                  .job = "soak",
                  .ctx = &r,
                  .first_init = nullptr,
                  .child = soak_child,
                  .record = soak_record},
                 ndev, devs, com2, trace_path, r.junit);
    if (json)
        rn.parent_only.push_back(fileno(json));
    size_t n = rn.displays.size();
    r.res.resize(n);
    for (size_t i = 0; i < n; i++) {
        device &d = r.res[i];
        const runner_display &p = rn.displays[i];
        d.name = runner_heading(p);
        d.device = p.name;
        d.display = p.display;
        d.unit = p.unit;
        if (!runner_start(rn, (int)i))
            snprintf(d.last.why, sizeof d.last.why, "%s", rn.displays[i].early.c_str());
    }
    runner_wait(rn);
    runner_reap(rn);
    end_live(lv);
    for (size_t i = 0; i < n; i++) {
        const runner_display &p = rn.displays[i];
        device &d = r.res[i];
        if (p.pid > 0 && !p.told_end)
            d.ended = p.early;
        // A signal that came as the last round ended still cut the soak short.
        if (rn.stopped && !d.last.interrupted)
            d.last.interrupted = rn.stopped;
    }
    int status = write_outputs(r, rn, junit_path);
    if (rn.stopped)
        status = runner_interrupted(rn, "soak");
    else if (runner_trace_trouble(rn))
        status = CHECK_UNUSABLE;
    if (json && !write_json(json, asked.json_path, r.res, started, status) && !rn.stopped)
        status = CHECK_UNUSABLE;
    return status;
}
