// The virtual display: a model of the 40-position display at the other end of the serial line.
//
// It takes the bytes the PC sends, one at a time, together with the line format the PC sends
// them in, and keeps what the display would show; its answers wait in a queue until the PC
// reads them. No terminal or serial code lives here: the serial service of the program and the
// dspsim simulator feed it and draw it.
#pragma once

#include "protocol/frames.h"
#include "text/status_fit.h"

#include <stdint.h>

// A view line is shown as a status line.
enum { VD_VIEW_BYTES = STATUS_LINE_BYTES };

enum {
    VD_POSITIONS = FD_POSITIONS,
    VD_LAYERS = 7,            // 1-3 saved by 'S', 4-7 fixed sample texts
    VD_PRINTER_COLS = 80,     // the printer starts a new line after this many characters
    VD_ANSWER_MAX = 256,      // answer bytes waiting for the PC; later ones are dropped
    VD_LOG_ITEMS = 4,         // recent items (a frame, a run of text, ...) kept for the view
    VD_ITEM_BYTES = 8,        // bytes of one item kept for showing in hex
    VD_VIEW_COLS = 80,        // no view line is wider on screen
    VD_POWER_ON_FORMAT = 0xE3 // 9600 baud, 8 data bits, no parity, 1 stop bit
};

// What an item of the recent-bytes log is.
enum vd_item_kind {
    VD_ITEM_NONE,
    VD_ITEM_TEXT,     // a run of bytes written at the cursor
    VD_ITEM_FILL,     // a run of shaded blocks written at the cursor, up to one per position
    VD_ITEM_FRAME,    // a frame being received or carried out
    VD_ITEM_DROPPED,  // a frame that broke off, with the bytes dropped after it
    VD_ITEM_SWITCH,   // ESC 'G' or ESC 'S'
    VD_ITEM_PRINTED,  // bytes that went to the printer
    VD_ITEM_MISMATCH, // bytes sent in a format the display was not on
};

struct vd_item {
    uint8_t kind;   // vd_item_kind
    uint8_t reason; // fd_reason, for VD_ITEM_DROPPED
    uint8_t n;      // bytes kept in bytes[]: the first ones of a frame, the last ones of a run
    bool done;      // a frame that was carried out or dropped; nothing more joins the item
    unsigned count; // bytes in the item, kept or not
    uint8_t bytes[VD_ITEM_BYTES];
};

// Faults a display can be given on purpose, to show that a check finds them.
enum vd_fault {
    VD_FAULT_NONE,
    VD_FAULT_SILENT,    // never answers
    VD_FAULT_GARBLE,    // one wrong byte in every answer
    VD_FAULT_DEAF_RATE, // ignores the rate command
    VD_FAULT_SLOW,      // answers later than the PC waits; whoever carries the answers delays them
    VD_FAULT_SHORT,     // answers 20 positions and ETB
    VD_FAULT_FLAKY,     // one answer in flaky_every, at random, has a wrong byte
    VD_FAULT_TWICE,     // answers every request twice
    VD_FAULT_LATE_ONCE, // answers the second request late; whoever carries the answers delays it
    VD_FAULT_VANISH,    // goes away as it takes 1200 baud; whoever carries the line closes it
    VD_FAULT_WRONG_GLYPH, // position VD_WRONG_GLYPH_AT shows another glyph than the byte it holds
                          // (a wrong character ROM): the answers stay right
};
enum { VD_WRONG_GLYPH_AT = 13 };

struct vdisplay {
    uint8_t fault;              // vd_fault; kept by 'L'
    unsigned flaky_every;       // VD_FAULT_FLAKY: one answer in this many is wrong (1 or more)
    uint64_t random;            // its random numbers' state: a seed gives the same answers again
    unsigned answers;           // view-data answers given so far
    uint8_t cell[VD_POSITIONS]; // the bytes stored at the positions, as received
    int cursor;                 // 0..39: where the next byte is written
    uint8_t set;                // international set code, 0x30..0x3A
    uint8_t layer[VD_LAYERS][VD_POSITIONS];
    int demo_layer, demo_mode; // 1..7 while a demo shows a layer, 0 when none runs

    uint8_t printer[VD_PRINTER_COLS]; // the printer's current (or last finished) line
    int printer_len;
    bool printer_line_done; // CR or LF came: the next character starts a new line

    uint8_t format;               // init byte of the display's line: rate and byte format
    int pc_format;                // the PC's as last seen: an init byte, negative for none
    unsigned long mismatched;     // bytes lost between two ends on different rates or formats
    unsigned long not_understood; // the same since either end last changed its line settings,
                                  // so that it tells what is wrong now

    fd_decoder dec; // frames and the printer switch in the bytes received; dec.printer: the
                    // printer has the line, the display is off

    vd_item log[VD_LOG_ITEMS]; // ring of recent items, log_last the newest
    int log_last;

    uint8_t answer[VD_ANSWER_MAX]; // ring of answer bytes not yet read by the PC
    int answer_head, answer_len;
};

// The fault of a name ("garble"), or -1 for none of them; and the name of a fault.
int vd_fault_of(const char *name);
const char *vd_fault_name(int fault);
extern const char vd_fault_list[]; // "silent, garble, deaf-rate, slow, short, flaky=N, ..."
// "flaky=N" (N from 1): sets the fault and how often it strikes; false for anything else.
bool vd_flaky_of(const char *arg, unsigned *every);

// Power on: all positions blank, cursor at 1, set 0, display on, 9600 8N1, layers 1-3 blank.
void vd_power_on(vdisplay *d);
// One byte arrives on the line, sent in the PC's format (an init byte; negative for a line
// setting that has none). When it differs from the display's format the byte is not understood:
// it is counted and lost, and a frame it falls into is dropped.
void vd_from_pc(vdisplay *d, uint8_t byte, int pc_format);
// The PC's line settings as they are now, whenever they are known (an init byte; negative for
// a line setting that has none). A change, like one of the display's own rate, starts the count
// of bytes not understood afresh.
void vd_pc_format(vdisplay *d, int pc_format);
// The next answer byte on its way to the PC, or -1 when none waits. When the two ends' formats
// differ at that moment the byte is lost (and counted) instead.
int vd_to_pc(vdisplay *d, int pc_format);

// The bytes that the international sets show differently, as the ISO 646 national variants do.
enum { VD_NATIONAL = 12 };
extern const uint8_t vd_national_byte[VD_NATIONAL];

// The UTF-8 glyph that position pos (0..39) shows now: the demo layer while a demo runs, the
// national characters of the international set, otherwise the code page 437 glyph.
const char *vd_glyph(const vdisplay *d, int pos);
// The glass as one UTF-8 string: the 40 glyphs of vd_glyph in order, without the cursor.
enum { VD_GLASS_BYTES = 3 * VD_POSITIONS + 1 };
void vd_glass(const vdisplay *d, char out[VD_GLASS_BYTES]);

// The status view as UTF-8 lines, each at most VD_VIEW_COLS wide on screen and free of escape
// sequences except SGR reverse video for the cursor. port_label names the line ("COM2"),
// pc_format is the PC's init byte (negative: none). With 5 lines or more the view is framed;
// with fewer it gives up the frame, then the port line, then the state. Returns lines used.
int vd_view(const vdisplay *d, const char *port_label, int pc_format, char lines[][VD_VIEW_BYTES],
            int max_lines);
// The glass alone, as the view draws it: its two rows of 20 positions, each after the number of
// its first position; the cursor in reverse video when `cursor`.
void vd_view_glass(const vdisplay *d, bool cursor, char lines[2][VD_VIEW_BYTES]);
