// A trace read back: the bytes that went to the display with their times, the line set-ups and
// the replies, as a replay needs them.
//
// Only traces written by dspdemo (its menu or its check) and by dspsim are read, of the format
// TRACE_FORMAT that their header names. Every event line is taken apart and put together again
// from what it says (a frame's words from its bytes, a run's glyphs from its bytes), so a line
// that was changed by hand, cut or written by something else is found, and named by its number.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "trace/trace.h"

enum trace_item_kind : uint8_t {
    TI_SEND,   // bytes to the display
    TI_SET_UP, // the PC's end of the line set up
    TI_REPLY,  // the display's answer to a view-data request
};

struct trace_item {
    uint8_t kind;
    int line;     // in the trace, from 1
    int64_t t_us; // of the event, from the trace's start
    // TI_SEND: each byte with its recorded time. A whole frame keeps the display's gaps.
    std::vector<uint8_t> bytes;
    std::vector<int64_t> at_us;
    bool frame = false;
    bool request = false; // a 'T' frame: the display answers it
    // TI_SET_UP: the port init byte of the line format.
    uint8_t init = 0;
    // TI_REPLY: the bytes as far as the trace holds them (bytes), how many came in all, whether
    // the last one was ETB, and when the exchange was over.
    unsigned count = 0;
    bool ended = false;
    int64_t end_us = 0;
    std::string how; // "ETB", "time-out", "cut off", "not finished"
};

struct trace_read_result {
    bool ok = false;
    int line = 0;     // where it stops making sense
    std::string why;  // why
    std::string from; // "dspdemo" or "dspsim"
    std::string port; // the one port whose traffic it holds ("COM2", "line")
    std::vector<trace_item> items;
};

// The bounds of what is read. A larger trace is refused where it passes the size (the caller
// reads no more than one byte beyond it), and so is a time of an event, a gap or a span beyond
// TRACE_READ_MAX_US (about 31 years): within them the times add up without overflow. The times
// of the events never go back, as the trace writes them.
enum : size_t { TRACE_READ_MAX_BYTES = 64u << 20 };
constexpr int64_t TRACE_READ_MAX_US = 1000000000000000; // 10^15

// Reads a whole trace. A trace with traffic to the display on more than one port is refused:
// a replay goes to one display.
trace_read_result trace_read(const std::string &text);
