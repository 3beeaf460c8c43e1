// A scripted machine beneath the console and the link: keys in, a recorded 80x25 window and the
// bytes written to it, the line as bytes with virtual timestamps, scripted replies, and a virtual
// clock that delays and waits advance.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "text/window.h"

namespace script {

struct sent {
    int port;
    uint8_t byte;
    int64_t t_us; // virtual time when the byte was handed to the port
};
struct init {
    int port;
    uint8_t init;
    int64_t t_us;
};
struct timed_byte {
    int64_t gap_us; // after the previous reply byte; the first after the request's ETB
    uint8_t byte;
};

// A fresh machine at time 0: no keys, blank window, empty line.
void reset();
// Keys to be read, in order. When they run out every further key is ESC, so a run always ends.
void keys(const std::vector<uint16_t> &codes);
// What the display answers to the next view-data request (EOT SOH 'T' code ETB).
void reply(const std::vector<timed_byte> &bytes);
// Every send from now on times out (a line that takes no bytes).
void stall_line(bool on);
// A far end of the test's own: every byte that goes out is handed to it with the line format
// the port was last set up with (an init byte), and it answers with `arrive`. Null: none.
void far_end(std::function<void(uint8_t byte, uint8_t init)> f);
// Bytes that arrive from the far end, the first `after_us` from now, the rest 1 ms apart.
void arrive(int64_t after_us, const std::string &bytes);
// The device goes away now: sends fail, nothing more arrives, and the port says it is gone.
void unplug();

int64_t now_us();
const std::vector<sent> &line();
std::vector<uint8_t> line_bytes(); // just the bytes, all ports
const std::vector<init> &inits();
const struct window &screen();
std::string row(int y); // one window row, trailing blanks removed
std::string text();     // every byte written to the window, in order
int clears();           // how often the window was cleared
int keys_left();

} // namespace script
