// The trace file of the program's ports, and the line monitor behind the status line.
//
// The trace is kept always, so that the status line can show the last traffic each way; its
// text is kept and written only when a file was asked for.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "trace/trace.h"
#include "pc/linux_clock.h"
#include "pc/linux_trace.h"
#include "pc/start.h"
#include "trace/trace_file.h"

static const char *path, *version;
static trace_file file = {-1, false, "", false, false};
// A problem is said on the status line until the first set-up of a port after it was shown.
static enum { NOTHING_TO_SAY, TO_SAY, SAID, DONE } problem_state;
static uint32_t problem_version;

static void problem_now(void) {
    problem_state = TO_SAY;
    problem_version++;
}

void trace_ask(const char *p, const char *v) {
    path = p;
    version = v;
}

// A trace target that is refused ends the program before it touches the terminal or a port.
void trace_open(void) {
    if (path && !trace_file_open(&file, path, "dspdemo") && file.refused) {
        fprintf(stderr, "dspdemo: --trace: %s\n", file.problem);
        exit(2);
    }
}

void trace_begin(const char *com1, const char *com2) {
    char header[1024], when[64];
    trace_wall_clock(when, sizeof when);
    snprintf(header, sizeof header,
             "# dspdemo %s trace\n" TRACE_FORMAT_LINE "# started %s\n"
             "# COM1 %s\n"
             "# COM2 %s\n"
             "# µs since the start (monotonic clock), port, → sent or ← received or · line event\n",
             version ? version : "", when, com1, com2);
    tr_setup s = {header, mono_ns(), TR_SENT, {"COM1", "COM2"}, file.fd >= 0};
    tr_start(&s);
    if (file.problem[0])
        problem_now();
}

// Events that a slow reader made the trace drop are said once, with their count as it grows
// while it is shown; a problem that stops the trace goes before it.
static unsigned long slow_said;

static void say_slow(void) {
    unsigned long n = tr_not_written();
    if (n == slow_said || (file.problem[0] && !slow_said) || problem_state == DONE)
        return;
    snprintf(file.problem, sizeof file.problem, "%lu events not written (the reader is slow)", n);
    slow_said = n;
    if (problem_state == NOTHING_TO_SAY)
        problem_now();
    else
        problem_version++;
}

void trace_wait(bool for_key) {
    tr_catch_up(mono_ns(), for_key);
    if (file.fd < 0)
        return;
    if (!trace_file_write(&file, 0)) {
        tr_stop_text();
        problem_now();
        return;
    }
    say_slow();
}

void trace_end(void) {
    bool open = file.fd >= 0;
    if (!trace_file_end(&file, mono_ns())) {
        problem_now();
    } else if (open && tr_not_written() && (!file.problem[0] || slow_said)) {
        snprintf(file.problem, sizeof file.problem, "%lu events not written (the reader is slow)",
                 tr_not_written());
    }
    // The terminal is back: a problem said only on the status line would be gone with it.
    if (file.problem[0])
        fprintf(stderr, "dspdemo: trace: %s\n", file.problem);
}

// The rounds of a soak: where the round under way began in the file, and the run of rounds
// that passed just before it, whose line is rewritten as the run grows.
static struct {
    int64_t round_at = -1, note_at = -1;
    unsigned first_passed;
} rounds;

// The lines of the file from `from` on that contain `what`.
static std::string lines_after(int64_t from, const char *what) {
    std::string text, found;
    char buf[65536];
    for (ssize_t n;
         (n = pread(file.fd, buf, sizeof buf, (off_t)(from + (int64_t)text.size()))) > 0;)
        text.append(buf, (size_t)n);
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (text.find(what, at) < end)
            found.append(text, at, end - at);
        at = end;
    }
    return found;
}

void pc_trace_round_begin(void) {
    tr_settle();
    rounds.round_at = trace_file_mark(&file);
}

void pc_trace_round_end(unsigned round, bool passed) {
    tr_settle();
    if (rounds.round_at < 0 || trace_file_mark(&file) < 0)
        return;
    if (!passed) {
        rounds.first_passed = 0;
        return;
    }
    int64_t cut = rounds.first_passed ? rounds.note_at : rounds.round_at;
    if (!rounds.first_passed)
        rounds.first_passed = round;
    // Which device was opened stays, wherever the opening fell.
    std::string opened = lines_after(rounds.round_at, " · opened ");
    if (!trace_file_cut(&file, cut)) {
        tr_stop_text();
        problem_now();
        return;
    }
    if (!opened.empty()) {
        tr_comment("%s", opened.c_str());
        cut = trace_file_mark(&file);
    }
    rounds.note_at = cut;
    if (rounds.first_passed == round)
        tr_comment("# round %u passed: its events are not kept\n", round);
    else
        tr_comment("# rounds %u to %u passed: their events are not kept\n", rounds.first_passed,
                   round);
    trace_file_mark(&file);
}

const char *pc_trace_trouble(void) {
    return file.problem[0] ? file.problem : nullptr;
}

const char *trace_problem(void) {
    return problem_state == TO_SAY || problem_state == SAID ? file.problem : nullptr;
}

void trace_problem_shown(void) {
    if (problem_state == TO_SAY)
        problem_state = SAID;
}

void trace_port_set_up(void) {
    if (problem_state == SAID) {
        problem_state = DONE;
        problem_version++;
    }
}

uint32_t trace_version(void) {
    return tr_version() + problem_version;
}
