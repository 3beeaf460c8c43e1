// The judge of the glass: a command of the operator's (a camera with character recognition, a
// golden-image comparison, a script), run after each step of the check that changed the glass,
// while the display shows it.
//
// It is run by /bin/sh -c as given: running it is the job. The step's facts reach it only
// through its environment, never through the command's text:
//   DSPDEMO_EXPECT       the 40 positions the glass must show, as glyphs in UTF-8
//   DSPDEMO_EXPECT_HEX   the bytes those positions show, as hexadecimal pairs ("20 20 41")
//   DSPDEMO_STEP         the step's number; DSPDEMO_SET the set's digit after a set of step 7
//   DSPDEMO_DEVICE       the device as named; DSPDEMO_UNIT the unit under test ("" for none)
// Exit status 0 is "as expected", 1 "not as expected"; any other, a signal or the time-out is
// "could not judge". Its first line of output may say `confidence=0.97 image=PATH note=TEXT`
// (each optional, the note the rest of the line); the rest is kept as its output, as much as a
// step holds. A judge that floods its output is read to its end and kept in part; one that
// outlives the time-out is killed with its process group; one that is not there could not judge.
#pragma once

#include <stdint.h>

#include "check/check.h"

enum { JUDGE_TIMEOUT_S = 30 };

// From now on the check's judge is `command`, each judgement given timeout_s seconds.
void judge_command_use(const char *command, int timeout_s);

// What a judge's output says: its first line's fields into j (confidence, image, the note
// after the verdict's words), the rest into j->output. For the tests.
void judge_output_take(check_step *j, const char *out, size_t n, size_t dropped);
