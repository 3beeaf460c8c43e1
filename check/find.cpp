// dspdemo --find: the rate search on a display, --reset after it, the status and the report.
#include <stdio.h>
#include <string.h>

#include "check/check.h"
#include "check/rate_search.h"
#include "check/run.h"
#include "check/sent.h"
#include "pc/pc.h"
#include "pc/tick.h"
#include "link/link.h"
#include "protocol/rates.h"

// Finds the rate at which a display answers, sets it back to 9600 baud if asked, and turns the
// outcome into an exit status and a line of text per device. The run must come first: it fills
// found and step[0], which the status and the report only read. A device that cannot be used or
// went away outranks whatever the search found.
int check_find_status(const check_device *dev) {
    if (dev->unusable || dev->step[0].verdict == VERDICT_GONE)
        return FIND_UNUSABLE;
    // Another name of a device counts as found, so that it does not raise the status of the whole
    // list.
    if (dev->duplicate)
        return FIND_FOUND;
    const check_found &found = dev->found;
    if (!found.choice || (found.reset && !found.back_answered))
        return FIND_NOT_FOUND;
    return FIND_FOUND;
}

int check_find_status_all(const check_device *devs, int n) {
    int status = FIND_FOUND;
    for (int i = 0; i < n; i++) {
        int s = check_find_status(&devs[i]);
        // The FIND_ values rise with severity, so the largest is the worst; an empty list gives
        // FIND_FOUND.
        if (s > status)
            status = s;
    }
    return status;
}

void check_find_report(FILE *out, const check_device *devs, int n) {
    for (int i = 0; i < n; i++) {
        const check_device &d = devs[i];
        const check_found &found = d.found;
        check_display_head(out, d);
        fputs(": ", out);
        // The order matters: a device gone or a search interrupted may also have no choice, and
        // would otherwise be reported as no answer at any rate.
        if (d.duplicate)
            fprintf(out, "%s\n", d.why);
        else if (d.unusable)
            fprintf(out, "cannot be used (%s)\n", d.why);
        else if (d.step[0].verdict == VERDICT_GONE)
            fprintf(out, "%s\n", d.step[0].note);
        else if (d.interrupted)
            fprintf(out, "interrupted (%s baud tried)\n", found.tried);
        else if (d.step[0].verdict == VERDICT_FAIL)
            fprintf(out, "no display: %s\n", d.step[0].note);
        else if (!found.choice)
            fprintf(out, "no answer at any rate (%s baud tried)%s%s\n", found.tried,
                    found.odd[0] ? "; " : "", found.odd);
        else if (!found.reset)
            fprintf(out, "answers at %u baud\n", rate_baud(found.choice));
        else
            fprintf(out, "answers at %u baud; set back to 9600, %s\n", rate_baud(found.choice),
                    found.back_answered ? "it answers there" : "but it does not answer there");
    }
}

void check_find_run(check_device *dev, bool reset, check_stop_asked stop) {
    using namespace steps;
    settings_start();
    // Zeroed so that step is null: begin calls finish first, which would otherwise write a time
    // through a stray pointer.
    run r = {};
    r.dev = dev;
    r.stop_asked = stop;
    int64_t start = mono_us();
    begin(&r, 1);
    set_up_port(&r);
    check_found &found = dev->found;
    // wait_quiet also gives true when stopped or gone, hence the halted test before the search.
    if (!wait_quiet(&r, LISTEN_TICKS, QUIET_MAX_TICKS)) {
        verdict(r.step, VERDICT_FAIL, "the line sends without being asked: %d bytes in %.1f s",
                r.step->unasked, (double)(QUIET_MAX_TICKS * TICK_US) / 1e6);
    } else if (!halted(&r) && rate_search(ask_at, &r, RATE_9600, 0, &found) && reset &&
               found.choice > RATE_9600) {
        // Set only for a display found at another rate; one already at 9600 counts as found
        // without a second answer.
        found.reset = true;
        change_rate(&r, RATE_9600);
        check_answer a;
        request(&r, &a);
        found.back_answered = rate_answer_whole(&a);
    }
    // Not found, stopped or gone: nothing changed the display's rate, the PC only goes back.
    if (rate_choice() != RATE_9600 && !r.gone)
        pc_back_to_9600(&r);
    // begin times only the step before it, so the last one is closed here.
    finish(&r);
    dev->interrupted = r.stopped;
    dev->time_us = mono_us() - start;
}
