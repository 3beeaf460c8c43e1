// dspdemo --replay: a recorded session played again against a display.
#include "app/replay.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check/check.h"
#include "app/cli.h"
#include "app/ending_signals.h"
#include "app/result_pipes.h"
#include "text/cp437.h"
#include "protocol/trace_read.h"
#include "link/link.h"
#include "pc/pc.h"
#include "pc/start.h"

namespace {

// The display takes a frame only with 10 ms between its bytes, and 100 ms before the ETB of a
// frame with two parameters: a recorded gap shorter than that is stretched to it.
const int64_t FRAME_GAP_US = 10000, LONG_GAP_US = 100000;
// A replay that falls behind by more than this moves the rest of the trace later, so that the
// following gaps keep their recorded length instead of catching up.
const int64_t LATE_US = 500;
// The last stretch of a wait is spun, not slept: a sleep wakes up tens of µs late.
const int64_t SPIN_US = 200;

int64_t now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

void wait_until(int64_t t_us) {
    int64_t sleep_to = t_us - SPIN_US;
    if (sleep_to > now_us()) {
        struct timespec ts = {(time_t)(sleep_to / 1000000), (long)(sleep_to % 1000000) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    while (now_us() < t_us) {
    }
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

// Plays the trace on COM2 as the settings stand and judges each exchange.
// The port was set up as the first item says when it was opened: it starts from the next.
std::vector<exchange> play(const std::vector<trace_item> &items, size_t first) {
    std::vector<exchange> out;
    int64_t base = now_us() - (items.size() > first ? items[first].t_us : 0);
    int64_t last_sent = 0;
    for (size_t i = first; i < items.size(); i++) {
        const trace_item &it = items[i];
        if (it.kind == TI_REPLY)
            continue;
        if (it.kind == TI_SET_UP) {
            wait_until(base + it.t_us);
            f1_ref = (int16_t)(it.init & 0xE0);
            f1_refp = (int16_t)(it.init & 0x18);
            com_init(com - 1, it.init);
            continue;
        }
        for (size_t k = 0; k < it.bytes.size(); k++) {
            int64_t target = base + it.at_us[k];
            if (it.frame && k > 0) {
                bool long_gap = it.bytes.size() == FD_FRAME_MAX && k == FD_FRAME_MAX - 1;
                int64_t need = last_sent + (long_gap ? LONG_GAP_US : FRAME_GAP_US);
                // A gap stretched moves the rest of the trace later with it.
                if (target < need) {
                    base += need - target;
                    target = need;
                }
            }
            wait_until(target);
            sent_char((char)it.bytes[k]);
            // The byte is on the line once the send is back; later than planned, it moves the
            // rest of the trace with it.
            int64_t now = now_us();
            if (now - target > LATE_US)
                base += now - target;
            last_sent = now;
        }
        if (!it.request)
            continue;
        // The exchange as the menu runs it, then the rest of the trace from the moment it was
        // over, as it was in the recording.
        exchange x = {};
        x.line = it.line;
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
        int64_t t0 = now_us();
        char buf[TX_DATA_SIZE];
        receive_data(buf);
        check_answer a = {};
        a.len = (int)strlen(buf);
        memcpy(a.bytes, buf, (size_t)a.len);
        a.ended = a.len > 0 && a.bytes[a.len - 1] == ETB;
        int64_t now = now_us();
        x.step.time_us = now - t0;
        judge(x, rec, a);
        out.push_back(x);
        if (rec && now - rec->end_us > base)
            base = now - rec->end_us;
    }
    return out;
}

bool read_all(int fd, void *buf, size_t n) {
    char *p = (char *)buf;
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR && !ending_signal)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// What a device's replay gives its parent: why it could not be used (empty: it was), the
// exchanges, and how long it took.
struct device {
    std::string name, why;
    std::vector<exchange> x;
    int64_t time_us = 0;
    bool whole = false; // its child told all
};

[[noreturn]] void replay_in_child(const std::vector<trace_item> &items, const char *device,
                                  int fd) {
    if (device)
        pc_set_port(2, device, "--replay");
    pc_start_headless();
    settings_start();
    char why[CHECK_TEXT] = "";
    // The port opened in the format the recording starts with, as its first set-up.
    bool set_up_first = !items.empty() && items[0].kind == TI_SET_UP;
    const char *trouble = pc_port_trouble(com - 1);
    if (!trouble && (com_init(com - 1, set_up_first ? items[0].init : init_byte()) & COM_TIMEOUT))
        trouble = pc_port_trouble(com - 1);
    if (trouble)
        snprintf(why, sizeof why, "%s", trouble);
    int64_t t0 = now_us();
    std::vector<exchange> x;
    if (!trouble)
        x = play(items, set_up_first ? 1 : 0);
    int64_t took = now_us() - t0;
    uint32_t n = (uint32_t)x.size();
    bool sent = result_pipe_write(fd, why, sizeof why) &&
                result_pipe_write(fd, &took, sizeof took) && result_pipe_write(fd, &n, sizeof n) &&
                (n == 0 || result_pipe_write(fd, x.data(), sizeof(exchange) * n));
    close(fd);
    pc_exit(sent ? 0 : 1);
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
        fprintf(out, "%s: %s, %d of %zu exchanges as recorded", d.name.c_str(),
                d.x.empty() ? "PASS" : word[st], count(d, VERDICT_PASS), d.x.size());
        if (count(d, VERDICT_FAIL))
            fprintf(out, "; %d differ", count(d, VERDICT_FAIL));
        if (count(d, VERDICT_NOT_COMPARABLE))
            fprintf(out, "; %d not comparable", count(d, VERDICT_NOT_COMPARABLE));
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
            fputc('\n', out);
        }
        fprintf(out, "%s: %zu exchanges replayed in %.2f s\n", d.name.c_str(), d.x.size(),
                (double)d.time_us / 1e6);
    }
}

bool junit(FILE *out, const std::vector<device> &devs) {
    int tests = 0, failures = 0, errors = 0;
    int64_t time_us = 0;
    for (const device &d : devs) {
        tests += d.why.empty() ? (int)d.x.size() : 1;
        failures += count(d, VERDICT_FAIL);
        errors += d.why.empty() ? count(d, VERDICT_NOT_COMPARABLE) : 1;
        if (d.time_us > time_us)
            time_us = d.time_us;
    }
    auto seconds = [](int64_t us) {
        char t[32];
        snprintf(t, sizeof t, "%.3f", (double)us / 1e6);
        return std::string(t);
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"dspdemo --replay\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" skipped=\"0\" time=\"" + seconds(time_us) + "\">\n";
    for (const device &d : devs) {
        std::string name = check_xml(d.name.c_str());
        if (!d.why.empty()) {
            x += "  <testsuite name=\"" + name +
                 "\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0\">\n";
            x += "    <testcase classname=\"dspdemo.replay\" name=\"open the port\" time=\"0\">\n";
            x += "      <error message=\"" + check_xml(d.why.c_str()) + "\" type=\"port\"/>\n";
            x += "    </testcase>\n  </testsuite>\n";
            continue;
        }
        x += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(d.x.size()) +
             "\" failures=\"" + std::to_string(count(d, VERDICT_FAIL)) + "\" errors=\"" +
             std::to_string(count(d, VERDICT_NOT_COMPARABLE)) + "\" skipped=\"0\" time=\"" +
             seconds(d.time_us) + "\">\n";
        for (const exchange &e : d.x)
            check_junit_testcase(x, e.step, "dspdemo.replay", e.title);
        x += "  </testsuite>\n";
    }
    x += "</testsuites>\n";
    return fwrite(x.data(), 1, x.size(), out) == x.size() && fflush(out) == 0 && !ferror(out);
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

// One replay_run: what it replays, on which devices, and each replay's result and process.
struct run {
    std::vector<trace_item> items;
    int ndev;
    char *const *devs;
    const char *com2;
    const char *trace_path;
    FILE *junit;
    std::vector<device> res;
    std::vector<pid_t> pids;
    std::vector<int> fds;
};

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

// Replay i started in a process of its own, unless it cannot be.
void start_replay(run &r, int i) {
    const char *dev = r.ndev > 0 ? r.devs[i] : nullptr;
    device &d = r.res[(size_t)i];
    d.name = dev ? dev : r.com2 && *r.com2 ? r.com2 : "virtual";
    int p[2];
    if (pipe(p) < 0) {
        d.why = std::string("cannot start its replay: ") + strerror(errno);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        for (int j = 0; j < i; j++)
            if (r.fds[(size_t)j] >= 0)
                close(r.fds[(size_t)j]);
        if (r.junit)
            close(fileno(r.junit));
        default_ending_signals();
        static char trace[PATH_MAX];
        if (r.trace_path && r.res.size() > 1) {
            snprintf(trace, sizeof trace, "%s.%d", r.trace_path, i + 1);
            pc_trace(trace, cli_version());
        }
        replay_in_child(r.items, dev, p[1]);
    }
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        d.why = std::string("cannot start its replay: ") + strerror(errno);
        return;
    }
    r.pids[(size_t)i] = pid;
    r.fds[(size_t)i] = p[0];
}

// Each child tells only at its end: reading them in turn takes as long as the slowest.
void read_results(run &r) {
    for (size_t i = 0; i < r.res.size(); i++) {
        if (r.fds[i] < 0)
            continue;
        device &d = r.res[i];
        char w[CHECK_TEXT];
        uint32_t count = 0;
        if (read_all(r.fds[i], w, sizeof w) && read_all(r.fds[i], &d.time_us, sizeof d.time_us) &&
            read_all(r.fds[i], &count, sizeof count)) {
            d.x.resize(count);
            d.whole = count == 0 || read_all(r.fds[i], d.x.data(), sizeof(exchange) * count);
            w[sizeof w - 1] = 0;
            d.why = w;
        }
        close(r.fds[i]);
        if (ending_signal)
            break;
    }
}

// Every replay's process waited for (told of an ending signal first); one that told nothing
// whole is said as such.
void reap(run &r) {
    for (size_t i = 0; i < r.res.size(); i++) {
        if (r.pids[i] <= 0)
            continue;
        if (ending_signal)
            kill(r.pids[i], ending_signal);
        int st = 0;
        while (waitpid(r.pids[i], &st, 0) < 0 && errno == EINTR) {
        }
        device &d = r.res[i];
        if (d.whole || ending_signal)
            continue;
        d.x.clear();
        char w[64];
        if (WIFSIGNALED(st))
            snprintf(w, sizeof w, "its replay ended early, by signal %d", WTERMSIG(st));
        else
            snprintf(w, sizeof w, "its replay ended early, with status %d", WEXITSTATUS(st));
        d.why = w;
    }
}

// The report (with --compare) or the replies shown, and the JUnit XML; the exit status.
int write_outputs(run &r, bool compare, const char *junit_path) {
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
        bool ok = junit(r.junit, r.res);
        if (fclose(r.junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            return CHECK_UNUSABLE;
        }
    }
    return status;
}

} // namespace

int replay_run(const char *trace_in, bool compare, int ndev, char *const *devs, const char *com2,
               const char *junit_path, const char *trace_path) {
    run r;
    if (!load_trace(r, trace_in))
        return CHECK_UNUSABLE;
    size_t n = ndev > 0 ? (size_t)ndev : 1;
    r.ndev = ndev;
    r.devs = devs;
    r.com2 = com2 ? com2 : getenv("DSPDEMO_COM2");
    r.trace_path = trace_path;
    r.junit = nullptr;
    if (junit_path) {
        r.junit = open_junit_report(junit_path);
        if (!r.junit)
            return CHECK_UNUSABLE;
    }
    take_ending_signals();
    r.res.resize(n);
    r.pids.assign(n, -1);
    r.fds.assign(n, -1);
    for (int i = 0; i < (int)n; i++)
        start_replay(r, i);
    read_results(r);
    reap(r);
    if (ending_signal) {
        if (r.junit)
            fclose(r.junit);
        fprintf(stderr, "dspdemo: the replay was interrupted\n");
        return 128 + ending_signal;
    }
    return write_outputs(r, compare, junit_path);
}
