// The decoder's use of libtermkey, for keys.cpp and its tests only: nothing above the decoder
// sees a libtermkey type, so only the decoder links the library.
#pragma once

#include <termkey.h>

// The PC key code of one libtermkey key, or -1 when the PC keyboard service has none for it.
int pc_key_code(const TermKeyKey *key);
