// Terminal input decoded into PC key codes (scan code << 8 | character).
//
// Bytes from a terminal or a plain byte stream are pushed in as they come; whole keys come out.
// libtermkey, in abstract mode, does the decoding against the terminal's terminfo entry: it never
// touches a file descriptor or the terminal settings. A lone ESC is held back until the caller
// has waited keydec_wait_ms() and asks again with force, since it may start a sequence.
#pragma once

#include <stddef.h>

struct keydec;

// term: the terminfo name; NULL takes $TERM, and "xterm" when that is unset or empty. An unknown
// name still gives a decoder that knows the common xterm-style sequences.
keydec *keydec_new(const char *term);
void keydec_free(keydec *kd);

// Bytes the decoder can take now without dropping any.
size_t keydec_room(const keydec *kd);
// Takes at most keydec_room() of the n bytes and gives how many it took.
size_t keydec_push(keydec *kd, const unsigned char *bytes, size_t n);

// The next key code, 0..0xFFFF, or -1 when no whole key is held. Keys the PC keyboard service
// never reports, and sequences it has no key for (mouse and status reports, unknown sequences,
// malformed UTF-8), are consumed whole and skipped. force: resolve what is held now; ESC alone
// becomes the ESC key, ESC ESC Alt-ESC and ESC O Alt-O, and anything longer left unfinished
// (a sequence or a character cut off) is dropped.
int keydec_next(keydec *kd, int force);

// -1 when nothing is held; 0 when keydec_next() has a key now; otherwise the milliseconds to wait
// after the latest byte for the rest of a sequence before calling keydec_next(kd, 1): the key
// wait of 40 ms, or half a second once a report has begun (a control string past its
// introducer, a CSI sequence past ESC [), so that the rest of a report cut by a slow link is
// still dropped and never typed.
int keydec_wait_ms(const keydec *kd);
