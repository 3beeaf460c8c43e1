// The rate sweep, and the search for a display that does not answer at 9600 baud: each rate as
// the display's rate screen sets it, the command at the old rate and the PC following.
#include <stdio.h>
#include <string.h>

#include "check/rate_search.h"
#include "check/run.h"
#include "check/sent.h"
#include "link/link.h"
#include "pc/pc.h"
#include "protocol/line_format.h"
#include "protocol/rates.h"

namespace steps {

namespace {

// The display needs this long to take a new rate before the PC follows.
const unsigned RATE_SWITCH_MS = 99;

unsigned baud_now(void) {
    return line_baud(init_byte());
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
        pc_back_to_9600(r);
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

} // namespace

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
void pc_back_to_9600(run *r) {
    set_rate_choice(RATE_9600);
    // A device that went away is not opened anew for it.
    if (!gone_now(r))
        init_port();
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
    // A line that gives back what is sent is no display at any rate: the search ends there.
    if (echoed(a)) {
        judge_answered(r, a, "");
        return false;
    }
    describe_answer(r, a);
    return !halted(r);
}

// No answer at 9600 baud: the display may be at another rate, where a rate command left it (the
// rate screen changes it until the next). It is looked for at each, sent back to 9600 from where
// it answers and started afresh there, with its answer in *a. Gives false when it answered at
// no rate, or not at 9600 once sent back (the step has failed then), or the check stopped.
bool answer_elsewhere(run *r, check_answer *a) {
    describe_answer(r, a);
    // Where the PC cannot change the rate, no other rate is tried: a rate command would leave
    // the display where the PC cannot follow.
    if (com_rate_fixed(com - 1)) {
        verdict(r->step, VERDICT_FAIL,
                "no answer within the time-out at %u baud, the rate of the server's port; no "
                "other rate is tried on a raw TCP port",
                baud_now());
        r->lost = "it did not answer at the server's rate";
        return false;
    }
    check_found f = {};
    bool whole = rate_search(ask_at, r, 0, RATE_9600, &f);
    if (!whole || !f.choice) {
        pc_back_to_9600(r);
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
void step_sweep(run *r) {
    // A port whose rate is set on its server: no rate command would be followed by the PC.
    if (com_rate_fixed(com - 1)) {
        r->step->verdict = VERDICT_SKIPPED;
        snprintf(r->step->note, sizeof r->step->note,
                 "skipped: a raw TCP port cannot change its rate");
        return;
    }
    int64_t t0 = mono_us();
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
    r->dev->sweep_us = mono_us() - t0;
}

} // namespace steps
