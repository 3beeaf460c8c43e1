// The bytes to the display, decoded: command frames, the printer switch and text.
//
// One decoder for every place that names what went over the line: the display model, its view,
// the trace and the line monitor. It takes the stream as the display does. A frame is EOT SOH,
// a letter, its parameters and ETB; ESC 'G' hands the line to the printer until ESC 'S'; an ESC
// or EOT that its partner does not follow is an ordinary character; a frame that breaks off is
// dropped up to its ETB, and an EOT anywhere in a frame starts the next one.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    FD_POSITIONS = 40,  // the display's positions
    FD_FILL = 0xB2,     // the shaded block the fill writes at every position
    FD_FRAME_MAX = 6,   // EOT SOH letter, two parameters, ETB
    FD_REPLY_KEPT = 49, // reply bytes the program keeps, ETB included; the rest is dropped
};

// What one byte did, in the order the decoder saw it. A byte can close what came before it and
// start something of its own, so one byte gives at most two events.
enum fd_kind : uint8_t {
    FD_HELD,        // ESC or EOT, waiting for its partner
    FD_TEXT,        // a byte written at the cursor; a lone ESC or EOT is one too
    FD_PRINTED,     // a byte for the printer
    FD_SWITCH,      // the second byte of ESC 'G' (printer on) or ESC 'S' (display on)
    FD_FRAME_START, // the SOH after an EOT: a frame begins with these two
    FD_FRAME_BYTE,  // its letter or a parameter, so far in range
    FD_FRAME,       // the ETB of a whole frame: carry it out
    FD_BROKEN,      // the frame breaks off at this byte; `ends` when it is the frame's ETB
    FD_DROPPED,     // a byte of the rest of a broken frame; `ends` at its ETB
    FD_CUT,         // an EOT ends the rest of a broken frame (a held EOT follows)
    FD_GARBLED,     // outside a frame, a byte sent in a format the display is not on
};

// Why a frame broke off.
enum fd_reason : uint8_t {
    FD_BAD_LETTER,     // unknown command letter
    FD_BAD_PARAM,      // parameter out of range, or ETB where a parameter belongs
    FD_NO_ETB,         // another byte where the closing ETB belongs
    FD_NEW_FRAME,      // an EOT inside it (it is not part of the frame; a held EOT follows)
    FD_NOT_UNDERSTOOD, // a byte of it came in a format the display is not on
};

struct fd_event {
    uint8_t kind;   // fd_kind
    uint8_t byte;   // the byte the event is about
    uint8_t reason; // fd_reason, for FD_BROKEN
    bool ends;      // FD_BROKEN, FD_DROPPED: nothing more belongs to the broken frame
};

struct fd_decoder {
    uint8_t state; // where the stream stands between two bytes
    bool printer;  // ESC 'G' came: the printer has the line
    uint8_t frame[FD_FRAME_MAX];
    int len; // bytes of the current frame in frame[]
};

void fd_start(fd_decoder *d); // nothing pending, display on
// The next byte; fills ev and gives the number of events (1 or 2).
int fd_push(fd_decoder *d, uint8_t b, fd_event ev[2]);
// A byte that came in a format the display is not on: it means nothing, drops a frame it falls
// into and makes a held ESC or EOT a character.
int fd_garbled(fd_decoder *d, uint8_t b, fd_event ev[2]);

// The command letters, how many parameters follow each, and the range of each parameter.
struct fd_command {
    uint8_t letter;
    int params;
    uint8_t lo[2], hi[2];
};
const fd_command *fd_command_of(uint8_t letter); // null for an unknown letter

// A whole frame as numbers. Positions, layers and modes travel as 0x30 + n.
struct fd_frame {
    uint8_t letter, p1, p2; // p2 is 0 for a frame with one parameter
    int a, b;               // p1 - 0x30, p2 - 0x30
    unsigned baud;          // 'B': the rate of its digit, 0 for a digit that selects none
};
// The frame in bytes[0..len), which the decoder took whole (FD_FRAME).
fd_frame fd_frame_of(const uint8_t *bytes, int len);

const char *fd_set_name(uint8_t set);       // "USA" for 0x30 .. "Denmark II" for 0x3A, else "?"
char fd_set_digit(uint8_t set);             // '0'..'9', 'A' for 0x3A
const char *fd_mode_name(int mode);         // the demo modes 1..7, "?" for others
const char *fd_reason_name(uint8_t reason); // "parameter out of range", ...

// What a whole frame says, in words ("P cursor 12", "C clear 40..1", "B rate 1200",
// "T request, set A") and briefly ("P 12", "C 40 1"). Both give buf.
const char *fd_describe(const uint8_t *bytes, int len, char *buf, size_t size);
const char *fd_brief(const uint8_t *bytes, int len, char *buf, size_t size);
