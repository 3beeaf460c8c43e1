// dspdemo --check: each device checked in a process of its own, all at the same time, and one
// report of them all.
#include "app/check_run.h"

#include <errno.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "app/ending_signals.h"
#include "app/look_term.h"
#include "app/runner.h"
#include "check/check.h"
#include "check/json.h"
#include "check/look.h"
#include "link/link.h"
#include "serial/list.h"
#include "pc/pc.h"

namespace {

// One check_run: what it checks, and each display's result.
struct run {
    check_job job = JOB_CHECK;
    int look_timeout_s = 0; // 0: no looks
    int ndev = 0;
    char *const *devs = nullptr;
    const char *named = nullptr; // the device COM2 stands for without one named, or null
    FILE *junit = nullptr;
    FILE *json = nullptr; // --json's file, or null
    const char *json_path = nullptr;
    std::string started;        // when the run began, for the results file
    bool verbose = false;       // the report shows the glass of each step
    const char *unit = nullptr; // the unit under test, or null
    std::vector<check_device> res;
};
run the_run;

// The option the devices were named for, for messages.
const char *job_option(check_job job) {
    return job == JOB_CHECK ? "--check" : "--find";
}

void unusable(check_device *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void unusable(check_device *d, const char *fmt, ...) {
    d->unusable = 1;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(d->why, sizeof d->why, fmt, ap);
    va_end(ap);
}

// In the child: the check, the look or the search on COM2, its result the last record.
std::string check_child(void *ctx, int i, const char *trouble) {
    run &r = *(run *)ctx;
    check_device *d = &r.res[(size_t)i];
    // The search for a display's rate changes the rate: not on a port whose rate is the server's.
    if (!trouble && r.job != JOB_CHECK && com_rate_fixed(com - 1))
        trouble = "a raw TCP port cannot change its rate: name it rfc2217:// to find the "
                  "display's rate";
    if (trouble)
        unusable(d, "%s", trouble);
    else if (r.job == JOB_CHECK) {
        check_device_run(d, runner_stop_asked);
        if (r.look_timeout_s)
            check_look_run(d, look_term_ask, runner_stop_asked);
    } else {
        check_find_run(d, r.job == JOB_FIND_RESET, runner_stop_asked);
    }
    return runner_bytes(*d);
}

void check_record(void *ctx, int i, const std::string &bytes, bool) {
    run &r = *(run *)ctx;
    runner_take(bytes, &r.res[(size_t)i]);
}

// The terminal device a name stands for: a path, or an adapter's identity (serial:, path:)
// through the one device it names; false when it names no terminal device.
bool terminal_of(const char *name, struct stat *st) {
    char path[PATH_MAX], why[CHECK_TEXT];
    if (list_is_identity(name)) {
        if (!list_identity_path(name, path, sizeof path, why, sizeof why))
            return false;
        name = path;
    }
    return stat(name, st) == 0 && S_ISCHR(st->st_mode);
}

// The first of devs[0..i) that names the same terminal device as devs[i], or -1.
int same_device_as(char *const *devs, int i) {
    struct stat st;
    if (!terminal_of(devs[i], &st))
        return -1;
    for (int j = 0; j < i; j++) {
        struct stat other;
        if (terminal_of(devs[j], &other) && other.st_rdev == st.st_rdev)
            return j;
    }
    return -1;
}

// The report on standard output; false, said on standard error, when it could not be written.
bool write_report(const run &r) {
    setlocale(LC_CTYPE, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    errno = 0;
    if (r.job == JOB_CHECK)
        check_report(stdout, r.res.data(), (int)r.res.size(), utf8, cli_colour(STDOUT_FILENO),
                     r.verbose);
    else
        check_find_report(stdout, r.res.data(), (int)r.res.size());
    if (fflush(stdout) == 0 && !ferror(stdout))
        return true;
    fprintf(stderr, "dspdemo: cannot write the report to standard output: %s\n",
            errno ? strerror(errno) : "write error");
    return false;
}

bool names_given(int ndev, char *const *devs, check_job job) {
    for (int i = 0; i < ndev; i++)
        if (!*devs[i]) {
            fprintf(stderr,
                    "dspdemo: %s: an empty device name (an unset variable?); name a tty, virtual "
                    "or none (try 'dspdemo --help')\n",
                    job_option(job));
            return false;
        }
    return true;
}

// Check i named, and started in a process of its own unless it cannot be.
void start_check(runner &rn, run &r, int i) {
    const char *device = rn.displays[(size_t)i].device;
    check_device &d = r.res[(size_t)i];
    snprintf(d.name, sizeof d.name, "%s", rn.displays[(size_t)i].name.c_str());
    d.no_hardware = !device && !r.named;
    // A display of a line's list is named, and has its unit, as the list says.
    const runner_display &p = rn.displays[(size_t)i];
    snprintf(d.display, sizeof d.display, "%s", p.display.c_str());
    snprintf(d.unit, sizeof d.unit, "%s", !p.unit.empty() ? p.unit.c_str() : r.unit ? r.unit : "");
    // Two names of one device (a by-id link and its tty) would have the second check find
    // the port held, as if by another program.
    int same = device ? same_device_as(r.devs, i) : -1;
    if (same >= 0) {
        d.duplicate = true;
        snprintf(d.why, sizeof d.why, "the same device as %s, %s once", r.devs[same],
                 r.job == JOB_CHECK ? "checked" : "looked at");
        return;
    }
    if (!runner_start(rn, i))
        unusable(&d, "%s", rn.displays[(size_t)i].early.c_str());
}

// What each process told of its end, in the results: its trace's trouble, a signal that came
// after its last step (it proved what it did, but the run did not end as asked), or nothing
// whole at all.
void take_ends(const runner &rn, run &r) {
    for (size_t i = 0; i < r.res.size(); i++) {
        const runner_display &p = rn.displays[i];
        check_device &d = r.res[i];
        if (p.pid <= 0)
            continue;
        if (!p.told_end) {
            char name[sizeof d.name];
            memcpy(name, d.name, sizeof name);
            memset(&d, 0, sizeof d);
            memcpy(d.name, name, sizeof name);
            unusable(&d, "%s", p.early.c_str());
            continue;
        }
        snprintf(d.trace_trouble, sizeof d.trace_trouble, "%s", p.end.trace_trouble);
        int stopped = p.end.stopped ? p.end.stopped : rn.stopped;
        if (stopped && !d.interrupted && !d.unusable) {
            d.interrupted = stopped;
            char was[sizeof d.left];
            snprintf(was, sizeof was, "%s", d.left);
            snprintf(d.left, sizeof d.left, "interrupted after step %d: %.200s",
                     check_step_count(&d), was);
        }
    }
}

// The report and the JUnit XML written; the exit status of the results and of those outputs.
int write_outputs(run &r, const runner &rn, const char *junit_path) {
    int n = (int)r.res.size();
    int status = r.job == JOB_CHECK ? check_status_all(r.res.data(), n)
                                    : check_find_status_all(r.res.data(), n);
    if (!write_report(r))
        status = CHECK_UNUSABLE;
    if (r.junit) {
        std::vector<std::string> traces;
        for (int i = 0; i < n; i++)
            traces.push_back(runner_trace(rn, i));
        bool ok = check_junit(r.junit, r.res.data(), n, &traces);
        if (fclose(r.junit) != 0 || !ok) {
            fprintf(stderr, "dspdemo: cannot write the JUnit report %s\n", junit_path);
            status = CHECK_UNUSABLE;
        }
    }
    // The trace asked for is an output of the check like the others (its problem was said on
    // standard error by the check that had it).
    for (const check_device &d : r.res)
        if (d.trace_trouble[0])
            status = CHECK_UNUSABLE;
    return status;
}

// The results file written and closed; false, said on standard error, when it could not be.
bool write_json(run &r, int status) {
    std::string displays;
    for (size_t i = 0; i < r.res.size(); i++)
        displays += std::string(i ? ",\n    " : "\n    ") + json_display(r.res[i]);
    json_run about = {r.job == JOB_CHECK ? "check" : "find", cli_version(), r.started, json_now(),
                      status};
    bool ok = json_write(r.json, about, "[" + displays + "\n  ]");
    if (fclose(r.json) != 0 || !ok) {
        fprintf(stderr, "dspdemo: cannot write the results file %s\n", r.json_path);
        return false;
    }
    return true;
}

} // namespace

void check_run_json(const char *path) {
    the_run.json_path = path;
}

void check_run_look(int timeout_s) {
    the_run.look_timeout_s = timeout_s;
}

void check_run_verbose(bool verbose) {
    the_run.verbose = verbose;
}

void check_run_unit(const char *unit) {
    the_run.unit = unit;
}

int check_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
              const char *trace_path, check_job what) {
    run &r = the_run;
    r.job = what;
    if (!names_given(ndev, devs, what))
        return CHECK_UNUSABLE;
    int outputs = (junit_path != nullptr) + (r.json_path != nullptr);
    if (!runner_fds_for(job_option(what), ndev, outputs))
        return CHECK_UNUSABLE;
    r.ndev = ndev;
    r.devs = devs;
    // Without a device the port COM2 stands for now is checked.
    r.named = runner_com2(com2);
    r.junit = nullptr;
    if (junit_path) {
        r.junit = open_junit_report(junit_path);
        if (!r.junit)
            return CHECK_UNUSABLE;
    }
    r.started = json_now();
    if (r.json_path) {
        r.json = open_results_file(r.json_path);
        if (!r.json)
            return CHECK_UNUSABLE;
    }
    runner rn;
    runner_setup(rn,
                 {.option = job_option(what),
                  .job = what == JOB_CHECK ? "check" : "search",
                  .ctx = &r,
                  .first_init = nullptr,
                  .child = check_child,
                  .record = check_record},
                 ndev, devs, com2, trace_path, r.junit);
    if (r.json)
        rn.parent_only.push_back(fileno(r.json));
    size_t n = rn.displays.size();
    r.res.assign(n, check_device{});
    if (r.look_timeout_s)
        look_term_start(r.look_timeout_s);
    for (int i = 0; i < (int)n; i++)
        start_check(rn, r, i);
    runner_wait(rn);
    runner_reap(rn);
    // A check that could not give the terminal back (killed, crashed) leaves it to this.
    if (r.look_timeout_s)
        look_term_restore();
    take_ends(rn, r);
    int status = write_outputs(r, rn, junit_path);
    if (rn.stopped)
        status = runner_interrupted(rn, what == JOB_CHECK ? "check" : "search");
    if (r.json && !write_json(r, status))
        status = rn.stopped ? status : CHECK_UNUSABLE;
    return status;
}
