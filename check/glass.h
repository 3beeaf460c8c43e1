// The glass the check's steps must leave, and its judge: a virtual display is given every byte
// the check sends, in the line format the PC sends it in, and what it shows after a step that
// changed the glass is that step's glass (check_glass), which the judge is then asked about.
#pragma once

#include <stdint.h>

#include "check/check.h"

// A check begins: the model powers on.
void check_glass_start(void);
// Bytes the check put on the line, in the PC's line format as it stands.
void check_glass_sent(const uint8_t *bytes, int n);
// After step `step` (from 1; with set: its set code '0'..':' in step 7): the glass it must show
// into dev->glass, and the judge asked about it, the judgement into dev->judge. Gives how long
// the judge took, in microseconds, which is no part of the step's own time.
int64_t check_glass_after(check_device *dev, int step, char set, check_stop_asked stop);
// The check is over: the judgements it did not come to are skipped, and why.
void check_glass_end(check_device *dev, const char *why_not);
// The title of judgement i (from 0), in the order the check comes to the glasses.
const char *check_judge_title(int i);
