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

// A problem is said on the status line until the first set-up of a port after it was shown.
enum problem_stage { NOTHING_TO_SAY, TO_SAY, SAID, DONE };

// The program's trace: the file asked for, and what the status line says of it.
static struct {
    const char *path, *version; // asked for
    trace_file file = {-1, false, "", false, false};
    problem_stage problem_state;
    uint32_t problem_version;
    // Events that a slow reader made the trace drop are said once, with their count as it grows
    // while it is shown; a problem that stops the trace goes before it.
    unsigned long slow_said;
    // The rounds of a soak: where the round under way began in the file, and the run of rounds
    // that passed just before it, whose line is rewritten as the run grows.
    struct {
        int64_t round_at = -1, note_at = -1;
        unsigned first_passed;
    } rounds;
} pt;

static void problem_now(void) {
    pt.problem_state = TO_SAY;
    pt.problem_version++;
}

void trace_ask(const char *p, const char *v) {
    pt.path = p;
    pt.version = v;
}

// A trace target that is refused ends the program before it touches the terminal or a port.
void trace_open(void) {
    if (pt.path && !trace_file_open(&pt.file, pt.path, "dspdemo") && pt.file.refused) {
        fprintf(stderr, "dspdemo: --trace: %s\n", pt.file.problem);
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
             pt.version ? pt.version : "", when, com1, com2);
    tr_setup s = {header, mono_ns(), TR_SENT, {"COM1", "COM2"}, pt.file.fd >= 0};
    tr_start(&s);
    if (pt.file.problem[0])
        problem_now();
}

static void say_slow(void) {
    unsigned long n = tr_not_written();
    if (n == pt.slow_said || (pt.file.problem[0] && !pt.slow_said) || pt.problem_state == DONE)
        return;
    snprintf(pt.file.problem, sizeof pt.file.problem, "%lu events not written (the reader is slow)",
             n);
    pt.slow_said = n;
    if (pt.problem_state == NOTHING_TO_SAY)
        problem_now();
    else
        pt.problem_version++;
}

void trace_wait(bool for_key) {
    tr_catch_up(mono_ns(), for_key);
    if (pt.file.fd < 0)
        return;
    if (!trace_file_write(&pt.file, 0)) {
        tr_stop_text();
        problem_now();
        return;
    }
    say_slow();
}

void trace_end(void) {
    bool open = pt.file.fd >= 0;
    if (!trace_file_end(&pt.file, mono_ns())) {
        problem_now();
    } else if (open && tr_not_written() && (!pt.file.problem[0] || pt.slow_said)) {
        snprintf(pt.file.problem, sizeof pt.file.problem,
                 "%lu events not written (the reader is slow)", tr_not_written());
    }
    // The terminal is back: a problem said only on the status line would be gone with it.
    if (pt.file.problem[0])
        fprintf(stderr, "dspdemo: trace: %s\n", pt.file.problem);
}

// The lines of the file from `from` on that contain `what`.
static std::string lines_after(int64_t from, const char *what) {
    std::string text, found;
    char buf[65536];
    for (ssize_t n;
         (n = pread(pt.file.fd, buf, sizeof buf, (off_t)(from + (int64_t)text.size()))) > 0;)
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
    pt.rounds.round_at = trace_file_mark(&pt.file);
}

void pc_trace_round_end(unsigned round, bool passed) {
    tr_settle();
    if (pt.rounds.round_at < 0 || trace_file_mark(&pt.file) < 0)
        return;
    if (!passed) {
        pt.rounds.first_passed = 0;
        return;
    }
    int64_t cut = pt.rounds.first_passed ? pt.rounds.note_at : pt.rounds.round_at;
    if (!pt.rounds.first_passed)
        pt.rounds.first_passed = round;
    // Which device was opened stays, wherever the opening fell.
    std::string opened = lines_after(pt.rounds.round_at, " · opened ");
    if (!trace_file_cut(&pt.file, cut)) {
        tr_stop_text();
        problem_now();
        return;
    }
    if (!opened.empty()) {
        tr_comment("%s", opened.c_str());
        cut = trace_file_mark(&pt.file);
    }
    pt.rounds.note_at = cut;
    if (pt.rounds.first_passed == round)
        tr_comment("# round %u passed: its events are not kept\n", round);
    else
        tr_comment("# rounds %u to %u passed: their events are not kept\n", pt.rounds.first_passed,
                   round);
    trace_file_mark(&pt.file);
}

const char *pc_trace_trouble(void) {
    return pt.file.problem[0] ? pt.file.problem : nullptr;
}

const char *trace_problem(void) {
    return pt.problem_state == TO_SAY || pt.problem_state == SAID ? pt.file.problem : nullptr;
}

void trace_problem_shown(void) {
    if (pt.problem_state == TO_SAY)
        pt.problem_state = SAID;
}

void trace_port_set_up(void) {
    if (pt.problem_state == SAID) {
        pt.problem_state = DONE;
        pt.problem_version++;
    }
}

uint32_t trace_version(void) {
    return tr_version() + pt.problem_version;
}
