// The steps' names and what the verdicts make of the exit status.
#include "check/check.h"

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

int check_status(const check_device *dev) {
    if (dev->unusable)
        return CHECK_UNUSABLE;
    if (dev->duplicate)
        return CHECK_ALL_PASS;
    for (const check_step &s : dev->step)
        if (s.verdict == VERDICT_GONE)
            return CHECK_UNUSABLE;
    int status = CHECK_ALL_PASS;
    for (const check_step &s : dev->step) {
        if (s.verdict == VERDICT_FAIL)
            return CHECK_FAILED;
        if (s.verdict == VERDICT_NOT_COMPARABLE)
            status = CHECK_NOT_COMPARABLE;
    }
    return status;
}

int check_status_all(const check_device *devs, int n) {
    static const int worst_first[] = {CHECK_UNUSABLE, CHECK_FAILED, CHECK_NOT_COMPARABLE};
    for (int status : worst_first)
        for (int i = 0; i < n; i++)
            if (check_status(&devs[i]) == status)
                return status;
    return CHECK_ALL_PASS;
}
