// The steps' names and what the verdicts make of the exit status.
#include <stdio.h>

#include "check/check.h"
#include "check/glass.h"
#include "check/look.h"

// Gives the steps their titles, keeps the bytes a step sent and got back, and reduces verdicts to
// a status. A device's steps form one sequence numbered from 0: the fixed steps, then its looks,
// then its judges. Counting, fetching and naming a step all split that index at the same places,
// so a change to the order must be made in each. The status of one device is worked out from that
// sequence, and the status of a whole run from the devices' statuses.
const char *const check_step_title[CHECK_STEPS] = {
    "start-up, then the display answers",
    "clear 1-40: 40 blanks",
    "40 characters from position 1",
    "HELLO at 21: 21-25 changed, the rest kept",
    "clear 5-8; clear 40 to 31",
    "fill: 40 x B2",
    "international sets 0-9 and A",
    "rate sweep 4800 to 150, back to 9600",
    "printer on and off",
};

const char *check_look_title(int i) {
    static char titles[CHECK_LOOKS][64];
    // The first call fills the whole table, and an empty first title means that has not happened
    // yet. The storage is static, so a returned title stays valid after the call.
    if (!titles[0][0]) {
        snprintf(titles[0], sizeof titles[0], "look: all 40 positions lit (the full block)");
        snprintf(titles[1], sizeof titles[1], "look: every other position lit");
        snprintf(titles[2], sizeof titles[2], "look: the cursor at position %d", CHECK_LOOK_CURSOR);
        for (int s = 0; s + 3 < CHECK_LOOKS; s++) {
            uint8_t code = (uint8_t)('0' + s);
            snprintf(titles[3 + s], sizeof titles[0], "look: set %c %s, its %d characters",
                     fd_set_digit(code), fd_set_name(code), VD_NATIONAL);
        }
    }
    return i >= 0 && i < CHECK_LOOKS ? titles[i] : "?";
}

// The judge's titles: steps 2 to 6 leave a glass each before the sets of step 7.
const int GLASS_STEPS = 5;

const char *check_judge_title(int i) {
    static char titles[CHECK_GLASSES][64];
    if (!titles[0][0]) {
        for (int k = 0; k < GLASS_STEPS; k++)
            snprintf(titles[k], sizeof titles[k], "judge: the glass after step %d", 2 + k);
        // The sets' titles follow the five of the earlier steps, so set 0 lands at index 5.
        // CHECK_GLASSES must be at least GLASS_STEPS + CHECK_SETS, or this writes past the table.
        for (int s = 0; s < CHECK_SETS; s++) {
            uint8_t code = (uint8_t)('0' + s);
            snprintf(titles[GLASS_STEPS + s], sizeof titles[0],
                     "judge: the glass of step %d with set %c %s", 7, fd_set_digit(code),
                     fd_set_name(code));
        }
    }
    return i >= 0 && i < CHECK_GLASSES ? titles[i] : "?";
}

std::string check_hex(const uint8_t *b, int n) {
    std::string s;
    char h[4];
    for (int i = 0; i < n; i++) {
        snprintf(h, sizeof h, "%s%02X", i ? " " : "", b[i]);
        s += h;
    }
    return s;
}

// The count goes on rising after the buffer is full, so sent_n tells how many bytes went out, not
// how many are stored. A reader of sent_bytes must stop at CHECK_STEP_SENT.
void check_step_sent(check_step *s, const uint8_t *b, int n) {
    for (int i = 0; i < n; i++, s->sent_n++)
        if (s->sent_n < CHECK_STEP_SENT)
            s->sent_bytes[s->sent_n] = b[i];
}

void check_step_back(check_step *s, const uint8_t *b, int n) {
    for (int i = 0; i < n; i++, s->back_n++)
        if (s->back_n < CHECK_STEP_BACK)
            s->back_bytes[s->back_n] = b[i];
}

int check_step_count(const check_device *dev) {
    return CHECK_STEPS + dev->looks + dev->judges;
}

// The index must be from 0 to below check_step_count. With 2 looks, CHECK_STEPS + 1 is the second
// look and CHECK_STEPS + 2 the first judge.
const check_step *check_step_at(const check_device *dev, int i) {
    if (i < CHECK_STEPS)
        return &dev->step[i];
    if (i < CHECK_STEPS + dev->looks)
        return &dev->look[i - CHECK_STEPS];
    return &dev->judge[i - CHECK_STEPS - dev->looks];
}

const char *check_step_name(const check_device *dev, int i) {
    if (i < CHECK_STEPS)
        return check_step_title[i];
    if (i < CHECK_STEPS + dev->looks)
        return check_look_title(i - CHECK_STEPS);
    return check_judge_title(i - CHECK_STEPS - dev->looks);
}

int check_status(const check_device *dev) {
    if (dev->unusable)
        return CHECK_UNUSABLE;
    if (dev->duplicate)
        return CHECK_ALL_PASS;
    // A separate pass looks for a lost device first, because it outranks a failure at an earlier
    // step.
    int n = check_step_count(dev);
    for (int i = 0; i < n; i++)
        if (check_step_at(dev, i)->verdict == VERDICT_GONE)
            return CHECK_UNUSABLE;
    int status = CHECK_ALL_PASS;
    for (int i = 0; i < n; i++) {
        const check_step &s = *check_step_at(dev, i);
        if (s.verdict == VERDICT_FAIL)
            return CHECK_FAILED;
        // The loop goes on after this, since a later failure still outranks it.
        if (s.verdict == VERDICT_NOT_COMPARABLE)
            status = CHECK_NOT_COMPARABLE;
    }
    return check_looks_unanswered(dev) ? CHECK_NOT_COMPARABLE : status;
}

const char check_unjudged_why[] = "no look was answered: the glass was not judged";

bool check_looks_unanswered(const check_device *dev) {
    // Without looks there was nothing to answer, so the status is not lowered.
    if (dev->looks == 0)
        return false;
    for (int i = 0; i < dev->looks; i++)
        if (dev->look[i].verdict == VERDICT_PASS || dev->look[i].verdict == VERDICT_FAIL)
            return false;
    return true;
}

int check_status_all(const check_device *devs, int n) {
    // The order here is the ranking: one unusable device outweighs any number of failed ones. With
    // no devices the result is a pass.
    static const int worst_first[] = {CHECK_UNUSABLE, CHECK_FAILED, CHECK_NOT_COMPARABLE};
    for (int status : worst_first)
        for (int i = 0; i < n; i++)
            if (check_status(&devs[i]) == status)
                return status;
    return CHECK_ALL_PASS;
}

const char *check_unasked_when(const check_step &s) {
    // unasked_while_sent counts a part of unasked: of 3 bytes, 0 gives the first text, 3 the
    // second, and 1 or 2 the last.
    return s.unasked_while_sent == 0           ? "before the request"
           : s.unasked_while_sent == s.unasked ? "while the request went out"
                                               : "before the request and while it went out";
}
