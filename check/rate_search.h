// Looking for the rate a display is on: the PC goes to each rate in turn and asks for the view
// data there, as the rate screen leaves PC and display in step.
#pragma once

#include "check/check.h"

// What the search asks of its caller: the PC at rate choice 1..7 (protocol/rates.h), one
// view-data request there and its answer in *a. False: the search stops (the device went away,
// or a stop was asked).
typedef bool (*rate_ask)(void *ctx, int choice, check_answer *a);

unsigned rate_baud(int choice); // the baud rate of rate choice 1..7

// An answer the search takes for the display's: its 40 positions and ETB. Bytes read at a rate
// other than the sender's come as a few bytes of anything, not as 41 ending in ETB.
bool rate_answer_whole(const check_answer *a);

// Asks at `first` (0: none), then at every other rate from the slowest up, leaving out `skip`
// (0: none, else a rate already asked at, named first in f->tried). A rate is found when it is
// answered whole twice in a row. Gives false when `ask` stopped it; the PC is then wherever the
// last request left it.
bool rate_search(rate_ask ask, void *ctx, int first, int skip, check_found *found);
