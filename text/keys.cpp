// Terminal input decoded into PC key codes.
//
// The decoder cuts the byte stream into tokens itself (one character, one escape sequence, or
// ESC plus either for Alt) and hands libtermkey one whole token at a time. libtermkey names the
// key; the cut keeps its guesses inside the token: a sequence it does not know, which it would
// split into Alt-[ and stray characters, comes back as several keys and is dropped whole.
#include "text/keys.h"
#include "text/key_codes.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "text/cp437.h"
#include "text/keys_termkey.h"

enum {
    HELD_MAX = 256, // one read's worth, and libtermkey's own buffer size
    WAIT_MS = 40,   // how long a lone ESC waits for the rest of a sequence
    // How long a report that has begun may pause before it is given up: a control string once
    // its body has begun, a CSI sequence once it has a parameter byte. A report over a slow
    // remote link comes in pieces well over the key wait apart, and its rest is never keys.
    REPORT_PAUSE_MS = 500,
    ESC = 0x1B,
    BEL = 0x07,
    CAN = 0x18,
    SUB = 0x1A,
    NO_KEY = -1,
    UNKNOWN = -2,
};

struct keydec {
    TermKey *tk;
    unsigned char held[HELD_MAX];
    size_t count;
    // The start of a sequence too long for the buffer was dropped; drop the rest of it too.
    bool skipping;
    // Inside a control string (OSC, DCS, APC, PM, SOS): its introducer, 0 outside one. Nothing
    // of the body is kept.
    unsigned char string_kind;
    // The key of each one-byte token below 0x80, once libtermkey has named it (UNKNOWN until
    // then). A typed character is such a token, and after a wait for it the code and data of
    // libtermkey are cold: looking the key up here puts the line byte out that much sooner.
    int single[0x80];
};

// ---------------------------------------------------------------------------------------------
// The mapping onto the PC keyboard (US layout).

enum { SHIFT = TERMKEY_KEYMOD_SHIFT, ALT = TERMKEY_KEYMOD_ALT, CTRL = TERMKEY_KEYMOD_CTRL };

// A key of the typewriter area: its two characters, its scan code and its Ctrl and Alt codes.
struct typewriter_key {
    char lower, upper;
    uint8_t scan;
    int ctrl, alt;
};

static const typewriter_key typewriter_keys[] = {
    {'1', '!', 0x02, NO_KEY, 0x7800}, {'2', '@', 0x03, 0x0300, 0x7900},
    {'3', '#', 0x04, NO_KEY, 0x7A00}, {'4', '$', 0x05, NO_KEY, 0x7B00},
    {'5', '%', 0x06, NO_KEY, 0x7C00}, {'6', '^', 0x07, 0x071E, 0x7D00},
    {'7', '&', 0x08, NO_KEY, 0x7E00}, {'8', '*', 0x09, NO_KEY, 0x7F00},
    {'9', '(', 0x0A, NO_KEY, 0x8000}, {'0', ')', 0x0B, NO_KEY, 0x8100},
    {'-', '_', 0x0C, 0x0C1F, 0x8200}, {'=', '+', 0x0D, NO_KEY, 0x8300},
    {'[', '{', 0x1A, 0x1A1B, NO_KEY}, {']', '}', 0x1B, 0x1B1D, NO_KEY},
    {';', ':', 0x27, NO_KEY, NO_KEY}, {'\'', '"', 0x28, NO_KEY, NO_KEY},
    {'`', '~', 0x29, NO_KEY, NO_KEY}, {'\\', '|', 0x2B, 0x2B1C, NO_KEY},
    {',', '<', 0x33, NO_KEY, NO_KEY}, {'.', '>', 0x34, NO_KEY, NO_KEY},
    {'/', '?', 0x35, NO_KEY, NO_KEY}, {' ', ' ', 0x39, 0x3920, 0x3920},
};

// The letters in scan-code order, one keyboard row each.
static const struct {
    const char *letters;
    uint8_t first_scan;
} letter_rows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}};

static int letter_scan(int c) {
    if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
    if (c < 'a' || c > 'z')
        return -1;
    for (const auto &row : letter_rows) {
        const char *p = strchr(row.letters, c);
        if (p)
            return row.first_scan + (int)(p - row.letters);
    }
    return -1;
}

static int char_code(long cp, int mods) {
    if (cp >= 0x80) {
        // Characters beyond ASCII come as Alt+keypad entry gives them: the code page 437 byte
        // with scan code 0. A modifier on them is no PC key.
        if (mods & (CTRL | ALT))
            return NO_KEY;
        int b = cp437_from_unicode((uint32_t)cp);
        return b >= 0x80 ? b : NO_KEY;
    }
    if (cp < 0x20 || cp == 0x7F)
        return NO_KEY; // libtermkey reports control bytes as Ctrl + a character
    // Byte 0x00 is Ctrl-@ (libtermkey calls it Ctrl-Space), byte 0x08 the Backspace key.
    if ((mods & CTRL) && cp == ' ')
        return 0x0300;
    if ((mods & CTRL) && (cp == 'h' || cp == 'H'))
        return 0x0E08;
    int scan = letter_scan((int)cp);
    if (scan >= 0) {
        if (mods & ALT)
            return scan << 8;
        if (mods & CTRL)
            return scan << 8 | (((int)cp & 0x1F));
        return scan << 8 | (int)cp;
    }
    for (const auto &k : typewriter_keys) {
        if (cp != k.lower && cp != k.upper)
            continue;
        if (mods & ALT)
            return k.alt;
        if (mods & CTRL)
            return k.ctrl;
        return k.scan << 8 | (int)cp;
    }
    return NO_KEY;
}

// Named keys: their codes alone, with Shift, with Ctrl and with Alt.
struct named_key {
    TermKeySym sym;
    int plain, shift, ctrl, alt;
};

static const named_key named_keys[] = {
    {TERMKEY_SYM_BACKSPACE, 0x0E08, 0x0E08, 0x0E7F, NO_KEY},
    {TERMKEY_SYM_DEL, 0x0E08, 0x0E08, 0x0E7F, NO_KEY}, // the Backspace key sending 0x7F
    {TERMKEY_SYM_TAB, 0x0F09, 0x0F00, NO_KEY, NO_KEY},
    {TERMKEY_SYM_ENTER, 0x1C0D, 0x1C0D, 0x1C0A, NO_KEY},
    {TERMKEY_SYM_ESCAPE, KEY_ESC, KEY_ESC, KEY_ESC, 0x0100},
    {TERMKEY_SYM_SPACE, 0x3920, 0x3920, 0x0300, 0x3920},
    // The grey cursor keys give the keypad's cursor codes; Shift does not change them.
    {TERMKEY_SYM_UP, 0x4800, 0x4800, NO_KEY, NO_KEY},
    {TERMKEY_SYM_DOWN, 0x5000, 0x5000, NO_KEY, NO_KEY},
    {TERMKEY_SYM_LEFT, 0x4B00, 0x4B00, 0x7300, NO_KEY},
    {TERMKEY_SYM_RIGHT, 0x4D00, 0x4D00, 0x7400, NO_KEY},
    {TERMKEY_SYM_HOME, 0x4700, 0x4700, 0x7700, NO_KEY},
    {TERMKEY_SYM_FIND, 0x4700, 0x4700, 0x7700, NO_KEY}, // xterm's ESC [ 1 ~ is Home
    {TERMKEY_SYM_END, 0x4F00, 0x4F00, 0x7500, NO_KEY},
    {TERMKEY_SYM_SELECT, 0x4F00, 0x4F00, 0x7500, NO_KEY}, // and ESC [ 4 ~ End
    {TERMKEY_SYM_PAGEUP, 0x4900, 0x4900, 0x8400, NO_KEY},
    {TERMKEY_SYM_PAGEDOWN, 0x5100, 0x5100, 0x7600, NO_KEY},
    {TERMKEY_SYM_INSERT, 0x5200, 0x5200, NO_KEY, NO_KEY},
    {TERMKEY_SYM_DELETE, 0x5300, 0x5300, NO_KEY, NO_KEY},
    {TERMKEY_SYM_BEGIN, 0x4C00, 0x4C00, NO_KEY, NO_KEY},
    // The application keypad is the keypad with NumLock on; Shift gives its cursor codes.
    {TERMKEY_SYM_KP0, 0x5230, 0x5200, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KP1, 0x4F31, 0x4F00, 0x7500, NO_KEY},
    {TERMKEY_SYM_KP2, 0x5032, 0x5000, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KP3, 0x5133, 0x5100, 0x7600, NO_KEY},
    {TERMKEY_SYM_KP4, 0x4B34, 0x4B00, 0x7300, NO_KEY},
    {TERMKEY_SYM_KP5, 0x4C35, 0x4C00, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KP6, 0x4D36, 0x4D00, 0x7400, NO_KEY},
    {TERMKEY_SYM_KP7, 0x4737, 0x4700, 0x7700, NO_KEY},
    {TERMKEY_SYM_KP8, 0x4838, 0x4800, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KP9, 0x4939, 0x4900, 0x8400, NO_KEY},
    {TERMKEY_SYM_KPPERIOD, 0x532E, 0x5300, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KPENTER, 0x1C0D, 0x1C0D, 0x1C0A, NO_KEY},
    {TERMKEY_SYM_KPPLUS, 0x4E2B, 0x4E2B, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KPMINUS, 0x4A2D, 0x4A2D, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KPMULT, 0x372A, 0x372A, NO_KEY, NO_KEY},
    {TERMKEY_SYM_KPDIV, 0x352F, 0x352F, NO_KEY, NO_KEY},
};

static int named_code(TermKeySym sym, int mods) {
    for (const auto &k : named_keys) {
        if (k.sym != sym)
            continue;
        if (mods & ALT)
            return k.alt;
        if (mods & CTRL)
            return k.ctrl;
        if (mods & SHIFT)
            return k.shift;
        return k.plain;
    }
    return NO_KEY;
}

// F1-F10. Beyond F12 terminfo numbers the modified forms in groups of twelve, as xterm and the
// Linux console send them: F13-F24 Shift, F25-F36 Ctrl, F37-F48 Ctrl-Shift, F49-F60 Alt,
// F61-F63 Alt-Shift.
static int function_code(int n, int mods) {
    static const int group_mods[] = {0, SHIFT, CTRL, CTRL | SHIFT, ALT, ALT | SHIFT};
    if (n < 1 || n > 63)
        return NO_KEY;
    mods |= group_mods[(n - 1) / 12];
    int f = (n - 1) % 12; // 0 for F1
    if (f >= 10 || ((mods & CTRL) && (mods & ALT)))
        return NO_KEY; // F11 and F12 are not reported by the PC keyboard service
    if (mods & ALT)
        return 0x6800 + (f << 8);
    if (mods & CTRL)
        return 0x5E00 + (f << 8);
    if (mods & SHIFT)
        return 0x5400 + (f << 8);
    return 0x3B00 + (f << 8);
}

int pc_key_code(const TermKeyKey *key) {
    int mods = key->modifiers;
    if (mods & ~(SHIFT | ALT | CTRL))
        return NO_KEY; // e.g. a cursor position report read as F3 with odd modifiers
    if (key->type == TERMKEY_TYPE_FUNCTION)
        return function_code(key->code.number, mods);
    // Shift gives way to Ctrl and Alt, as on the PC. Ctrl+Alt gives no key: in a terminal it
    // is also what a stray C1 byte looks like.
    if ((mods & CTRL) && (mods & ALT))
        return NO_KEY;
    switch (key->type) {
    case TERMKEY_TYPE_UNICODE:
        return char_code(key->code.codepoint, mods);
    case TERMKEY_TYPE_KEYSYM:
        return named_code(key->code.sym, mods);
    case TERMKEY_TYPE_UNKNOWN_CSI:
        // The Linux console's keypad 5 without NumLock: ESC [ G.
        if (key->code.number == 'G')
            return named_code(TERMKEY_SYM_BEGIN, mods);
        return NO_KEY;
    default:
        return NO_KEY; // mouse, position and mode reports, control strings
    }
}

// ---------------------------------------------------------------------------------------------
// Cutting the byte stream into tokens.

struct token {
    size_t len;          // 0: not whole yet
    bool junk;           // bytes that are no key in any terminal; dropped without asking libtermkey
    bool string = false; // the introducer of a control string, whose body follows
};

// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM) and ESC X (SOS) begin a string that runs
// to its terminator. Terminals send them as reports (a colour, the clipboard, a terminfo
// answer), never as keys.
static bool starts_string(unsigned char c) {
    return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// A byte that ends a CSI or SS3 sequence; rxvt also ends its modified keys with '$'.
static bool is_final(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || c == '$';
}
// Parameter and intermediate bytes.
static bool is_inside(unsigned char c) {
    return c >= 0x20 && c <= 0x3F && c != '$';
}

// One UTF-8 character at p. A malformed one ends where it goes wrong, as libtermkey reads it.
static token char_token(const unsigned char *p, size_t n) {
    unsigned char b = p[0];
    if (b < 0x80)
        return {1, false};
    // A continuation byte out of place, or a C1 control: libtermkey would read 0x8F and 0x9B as
    // the start of a sequence and make Alt keys of them.
    if (b < 0xC0 || b >= 0xFE)
        return {1, true};
    size_t len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
    for (size_t i = 1; i < len; i++) {
        if (i >= n)
            return {0, false};
        if ((p[i] & 0xC0) != 0x80)
            return {i, false};
    }
    return {len, false};
}

// A sequence cut short by a byte that cannot be inside it. Only ESC [ and ESC O alone are keys
// (Alt-[ and Alt-O); anything longer is dropped.
static token cut_short(size_t len) {
    return {len, len > 2};
}

// The CSI or SS3 sequence whose body starts at p[i], up to its final byte. Keys send at most
// four numeric parameters (SS3 none); anything else - mouse and status reports with their
// '<' '?' '>' markers, intermediate bytes, sub-parameters, numbers past nine digits - is a report
// or noise and is dropped whole without asking libtermkey. libtermkey 0.22 crashes on
// intermediates (ESC [ SP D) and reads parameters that are not there for ESC [ u, ESC [ ~ and
// ESC [ 27 ~.
static token sequence_token(const unsigned char *p, size_t n, size_t i, bool csi) {
    size_t start = i;
    bool bad = false;
    int params = 1, filled = 0, digits = 0;
    long value[2] = {-1, -1}; // the first two parameters, -1 when empty
    for (; i < n; i++) {
        unsigned char c = p[i];
        // rxvt ends its modified keys with '$' (ESC [ 2 $); after two parameters or a marker it
        // is the intermediate of a mode report (ESC [ ? 1 ; 2 $ y), whose final byte follows.
        if (c == '$' && csi && (bad || params > 1)) {
            bad = true;
            continue;
        }
        if (is_final(c)) {
            if (digits)
                filled++;
            if (!csi)
                return {i + 1, i > start};
            // ESC [ code ; modifiers u and ESC [ number ; modifiers ~ need their first
            // number: without it libtermkey takes whatever an earlier sequence left there.
            if ((c == 'u' || c == '~') && value[0] < 0)
                bad = true;
            if (c == '~' && value[0] == 27 && (params != 3 || filled != 3))
                bad = true; // ESC [ 27 ; modifiers ; code ~
            // A cursor position report, row ; column R. Only ESC [ 1 ; modifiers R is a key:
            // F3 with Shift, Ctrl or Alt as xterm sends it.
            if (c == 'R' && filled > 0 &&
                !(params == 2 && value[0] == 1 && value[1] >= 2 && value[1] <= 8))
                bad = true;
            return {i + 1, bad || params > 4};
        }
        if (!is_inside(c))
            return cut_short(i);
        if (c >= '0' && c <= '9') {
            if (++digits > 9)
                bad = true;
            else if (params <= 2)
                value[params - 1] =
                    (value[params - 1] < 0 ? 0 : value[params - 1] * 10) + (c - '0');
        } else if (c == ';') {
            if (digits)
                filled++;
            params++;
            digits = 0;
        } else {
            bad = true;
        }
    }
    return {0, false};
}

static token csi_token(const unsigned char *p, size_t n, size_t i) {
    if (i >= n)
        return {0, false};
    if (p[i] == '[') {
        // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
        if (i + 1 >= n)
            return {0, false};
        return is_final(p[i + 1]) ? token{i + 2, false} : cut_short(i + 1);
    }
    if (p[i] == 'M') // an X10 mouse report: button and position follow as three bytes
        return {i + 4 <= n ? i + 4 : 0, true};
    return sequence_token(p, n, i, true);
}

static token next_token(const unsigned char *p, size_t n) {
    if (p[0] != ESC)
        return char_token(p, n);
    if (n < 2)
        return {0, false};
    if (p[1] == '[')
        return csi_token(p, n, 2);
    if (p[1] == 'O')
        return sequence_token(p, n, 2, false);
    if (starts_string(p[1])) {
        // Alone it is the Alt key, once nothing follows within the wait.
        if (n < 3)
            return {0, false};
        return {2, false, true};
    }
    if (p[1] == ESC) {
        // Alt plus a sequence, or Alt-ESC.
        if (n < 3)
            return {0, false};
        if (p[2] == '[')
            return csi_token(p, n, 3);
        if (p[2] == 'O')
            return sequence_token(p, n, 3, false);
        return {2, false};
    }
    token t = char_token(p + 1, n - 1); // Alt plus a character
    return {t.len ? t.len + 1 : 0, t.junk};
}

// ---------------------------------------------------------------------------------------------
// The decoder.

// libtermkey would take single control bytes named in terminfo as keys of their own: the Linux
// console's entry calls Ctrl-Z "suspend". They are the control keys themselves.
static const char *skip_single_bytes(const char *name, const char *value, void *data) {
    (void)name;
    (void)data;
    return value && value[0] && !value[1] ? nullptr : value;
}

static TermKey *open_termkey(const char *term) {
    // NOTERMIOS and no fd: the decoder only ever sees the bytes pushed into it.
    TermKey *tk = termkey_new_abstract(term, TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS |
                                                 TERMKEY_FLAG_NOSTART);
    if (!tk)
        return nullptr;
    // The hook has to be in place before terminfo is read, which happens at start.
    termkey_hook_terminfo_getstr(tk, skip_single_bytes, nullptr);
    if (!termkey_start(tk) || termkey_get_buffer_size(tk) < HELD_MAX) {
        termkey_free(tk);
        return nullptr;
    }
    termkey_set_waittime(tk, WAIT_MS);
    return tk;
}

keydec *keydec_new(const char *term) {
    if (!term)
        term = getenv("TERM");
    if (!term || !*term)
        term = "xterm";
    TermKey *tk = open_termkey(term);
    if (!tk)
        tk = open_termkey("xterm");
    if (!tk)
        return nullptr;
    keydec *kd = new keydec{};
    kd->tk = tk;
    for (int &code : kd->single)
        code = UNKNOWN;
    return kd;
}

void keydec_free(keydec *kd) {
    if (!kd)
        return;
    termkey_free(kd->tk);
    delete kd;
}

size_t keydec_room(const keydec *kd) {
    return HELD_MAX - kd->count;
}

size_t keydec_push(keydec *kd, const unsigned char *bytes, size_t n) {
    size_t room = keydec_room(kd);
    if (n > room)
        n = room;
    if (n == 0)
        return 0;
    memcpy(kd->held + kd->count, bytes, n);
    kd->count += n;
    return n;
}

static void drop_front(keydec *kd, size_t n) {
    memmove(kd->held, kd->held + n, kd->count - n);
    kd->count -= n;
}

// The key of one whole token, or -1 when libtermkey makes no single PC key of it.
static int termkey_token(keydec *kd, const unsigned char *p, size_t n) {
    TermKey *tk = kd->tk;
    size_t size = termkey_get_buffer_size(tk);
    termkey_push_bytes(tk, (const char *)p, n);
    TermKeyKey key;
    int keys = 0, code = NO_KEY;
    // Forcing, since the token is all there is: a lone ESC is the ESC key. Each key takes at
    // least one byte, so this ends with libtermkey empty again.
    while (termkey_get_buffer_remaining(tk) < size && keys <= (int)n) {
        if (termkey_getkey_force(tk, &key) != TERMKEY_RES_KEY)
            break;
        if (keys++ == 0)
            code = pc_key_code(&key);
    }
    return keys == 1 ? code : NO_KEY;
}

// libtermkey is emptied after every token, so a one-byte token is always the same key.
static int decode_token(keydec *kd, const unsigned char *p, size_t n) {
    if (n != 1 || p[0] >= 0x80)
        return termkey_token(kd, p, n);
    int &code = kd->single[p[0]];
    if (code == UNKNOWN)
        code = termkey_token(kd, p, n);
    return code;
}

// Drops what is left of an overlong sequence: its parameters and its final byte.
static void skip_rest(keydec *kd) {
    size_t i = 0;
    while (i < kd->count && is_inside(kd->held[i]))
        i++;
    if (i < kd->count) {
        if (is_final(kd->held[i]))
            i++;
        kd->skipping = false;
    }
    drop_front(kd, i);
}

// Drops the body of a control string as it comes, up to its terminator: ST (ESC backslash), BEL for
// OSC, or CAN or SUB, which cancel it. Any other ESC ends the string and begins what follows.
// A string of any length (a clipboard's OSC 52 runs to megabytes) is dropped to its end; only a
// pause of REPORT_PAUSE_MS ends one without its terminator. Returns false when the held bytes
// end with an ESC that may begin ST.
static bool skip_string(keydec *kd, int force) {
    size_t i = 0;
    while (i < kd->count && kd->string_kind) {
        unsigned char c = kd->held[i];
        if (c == ESC) {
            if (i + 1 == kd->count) {
                if (!force) {
                    drop_front(kd, i);
                    return false;
                }
                i++; // the rest of ST is late; the ESC goes with the string
            } else if (kd->held[i + 1] == '\\') {
                i += 2;
            }
            kd->string_kind = 0;
        } else if ((c == BEL && kd->string_kind == ']') || c == CAN || c == SUB) {
            i++;
            kd->string_kind = 0;
        } else {
            i++;
        }
    }
    drop_front(kd, i);
    return true;
}

int keydec_next(keydec *kd, int force) {
    for (;;) {
        if (kd->string_kind && !skip_string(kd, force))
            return NO_KEY;
        if (kd->skipping)
            skip_rest(kd);
        if (kd->count == 0) {
            if (force) {
                // A string that pauses for the whole wait is over, ended or not.
                kd->skipping = false;
                kd->string_kind = 0;
            }
            return NO_KEY;
        }
        token t = next_token(kd->held, kd->count);
        if (t.len == 0) {
            if (kd->count == HELD_MAX) {
                // A sequence that does not end within the buffer is no key: drop it all.
                kd->count = 0;
                kd->skipping = true;
                continue;
            }
            if (!force)
                return NO_KEY;
            // Forced: ESC, ESC ESC and ESC O are keys of their own (ESC, Alt-ESC, Alt-O);
            // anything longer is a sequence or a character cut off, and is dropped.
            t.len = kd->count;
            t.junk = t.len > 2;
        }
        if (t.string) {
            kd->string_kind = kd->held[1];
            drop_front(kd, t.len);
            continue;
        }
        int code = t.junk ? NO_KEY : decode_token(kd, kd->held, t.len);
        drop_front(kd, t.len);
        if (code >= 0)
            return code;
    }
}

// Whether the unfinished token held is a CSI sequence past its introducer: ESC [ (or Alt's
// ESC ESC [) and at least one byte more. Only ESC [ alone may be a key, Alt-[.
static bool csi_begun(const keydec *kd) {
    size_t at = kd->count > 1 && kd->held[1] == ESC ? 1 : 0;
    return kd->count > at + 2 && kd->held[at] == ESC && kd->held[at + 1] == '[';
}

int keydec_wait_ms(const keydec *kd) {
    if (kd->string_kind)
        return kd->count == 0 || (kd->count == 1 && kd->held[0] == ESC) ? REPORT_PAUSE_MS : 0;
    if (kd->count == 0)
        return kd->skipping ? REPORT_PAUSE_MS : -1;
    if (kd->skipping || kd->count == HELD_MAX || next_token(kd->held, kd->count).len > 0)
        return 0;
    return csi_begun(kd) ? REPORT_PAUSE_MS : termkey_get_waittime(kd->tk);
}
