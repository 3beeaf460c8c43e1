// The traffic of the serial lines as a timed trace: every byte each way with its time, gathered
// into events as they happen (frames with the gaps between their bytes, the printer switch, the
// fill, runs of text, the view-data exchange, line events), and a summary at the end.
//
// Recording a byte is an append to a buffer and nothing more, so that it adds nothing to the
// pace of a frame. The bytes are decoded into events at tr_catch_up, which the program calls only
// while it waits (for a key, for a reply). Pure: the caller gives the times, and writes out the
// text the trace has ready. The same trace serves the program (its ports send to the display)
// and the display's end (its line receives from the program).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    TR_PORTS = 2,
    // The most the end of a trace takes: the summary, and the line of what was not written. The
    // text keeps this much room for it, and so does a FIFO while its reader is slow.
    TR_SUMMARY_ROOM = 2048,
};

// The version of the text of a trace, in its header as "# trace format 1" (a replay reads it).
// It goes up whenever an event line changes in a way a reader would notice.
enum { TRACE_FORMAT = 1 };
#define TRACE_FORMAT_LINE "# trace format 1\n"
enum tr_dir : uint8_t { TR_SENT, TR_RECEIVED };

struct tr_setup {
    const char *header;               // lines of the header, each "# ...\n"
    int64_t t0_ns;                    // times in the trace count from here
    uint8_t to_display;               // the direction of the bytes that go to the display
    const char *port_names[TR_PORTS]; // "COM1", "COM2"; a null port is never recorded
    bool text;                        // write text (a trace file); without it only the monitor
};

void tr_start(const tr_setup *s);
void tr_byte(int port, uint8_t dir, uint8_t b, int64_t t_ns);
// A byte to the display in a line format the display is not on: not understood.
void tr_garbled(int port, uint8_t b, int64_t t_ns);
// A receive that found nothing: the moment a time-out would be taken.
void tr_nothing_came(int port, int64_t t_ns);
// The program's wait for a reply is over: how it ended (TR_REPLY_ETB ...). An exchange still
// open ends there, so that bytes that come later are not taken for its reply.
enum tr_reply_how : uint8_t { TR_REPLY_ETB, TR_REPLY_TIMEOUT, TR_REPLY_OVERFLOW, TR_REPLY_GONE };
void tr_reply_over(int port, uint8_t how, int64_t t_ns);
// A line event: "opened /dev/ttyUSB0", "set up 9600 8N1", "gone (EIO)".
void tr_note(int port, int64_t t_ns, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Decodes what was recorded. At a key wait an exchange still waiting for its reply was given
// up. Text runs quiet for a second are closed.
void tr_catch_up(int64_t now_ns, bool key_wait);
void tr_finish(int64_t now_ns); // everything closed, and the summary after it
// A point between two parts of a session (a soak's rounds): what was recorded is decoded, its
// runs closed and every event line made ready, so that the text up to here is whole.
void tr_settle(void);
// A line of the trace's own ("# rounds 1 to 12 passed ..."), after the events ready.
void tr_comment(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The text ready to be written out, and how much of it was.
const char *tr_text(size_t *len);
void tr_written(size_t n);
void tr_stop_text(void); // the file cannot be written: no more text is kept
// Events that could not be written: not kept while the text waiting for the file was full, and
// dropped by tr_drop_unwritten. The summary says how many.
unsigned long tr_not_written(void);
// At the end, when the reader has not taken what waits: it is dropped (but for the rest of a line
// the reader has begun) and counted, so that the summary can still reach it.
void tr_drop_unwritten(void);

// The last event each way on a port, briefly ("P 12  04 01 50 3C 17", "40 chars + ETB in 43
// ms"), "" when none; tr_version changes whenever they do.
const char *tr_last(int port, uint8_t dir);
uint32_t tr_version(void);
// Another device is open on the port: the last events are the one before's and are forgotten,
// after what was recorded before has been decoded and its runs closed.
void tr_forget_last(int port);
