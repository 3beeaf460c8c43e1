// The steps of the check that only a person can judge: what is lit on the glass. For each, the
// display is given its bytes on the link as the menu sends them, the operator is shown what the
// glass should show, as the virtual display draws it, and answers with one key.
#pragma once

#include <stdint.h>

#include "check/check.h"
#include "vdisplay/vdisplay.h"

// The cursor step puts the cursor where it is easy to count to, on the lower row: its 7th.
enum { CHECK_LOOK_CURSOR = 27 };

// What the operator is asked at one step.
struct check_look_prompt {
    const char *device; // the display's device, as the user named it
    int number;         // of the step among all of the device's steps, from 1
    int look, looks;    // of the step among the looks, from 1, and how many there are
    const char *title;
    const char *question;         // what to judge, in one line
    char glass[2][VD_VIEW_BYTES]; // the two rows as the virtual display draws them (UTF-8)
};

// The operator's answer.
enum check_look_key {
    LOOK_AS_SHOWN,     // y
    LOOK_NOT_AS_SHOWN, // n, with the note in note (may be empty)
    LOOK_SKIP,         // s
    LOOK_NO_KEY,       // no key within the time-out
    LOOK_STOPPED,      // an ending signal came while waiting: the check stops
    LOOK_NO_TERMINAL,  // the terminal went away: nobody can answer
};
struct check_look_answer {
    int key; // check_look_key
    char note[CHECK_TEXT];
    int64_t wait_us; // from the question shown to the answer given
    int timeout_s;   // the time-out it was asked with, for LOOK_NO_KEY's note
};

// Shows the prompt and waits for the answer; null prompt: the looks are over (the terminal is
// given back).
typedef void (*check_look_ask)(const check_look_prompt *prompt, check_look_answer *answer);

// After check_device_run: the looks on COM2 as the settings stand, one step each in dev->look.
// Skipped when the display did not answer at start-up or the check was stopped or lost its
// device. Leaves the display at set 0, cleared.
void check_look_run(check_device *dev, check_look_ask ask, check_stop_asked stop);

// The title of look i (from 0).
const char *check_look_title(int i);
