// The decoder of the bytes to the display, and the words for frames.
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/frames.h"

namespace {

// The events of a byte string, one word each: "held start byte frame".
std::string events(const std::string &bytes, const std::string &garbled = "") {
    // The table is indexed by an event's kind, so its words must stand in the order of the FD_
    // values; a kind added in their midst would shift the words after it.
    static const char *const names[] = {"held",  "text",   "printed", "switch", "start",  "byte",
                                        "frame", "broken", "dropped", "cut",    "garbled"};
    fd_decoder d;
    fd_start(&d);
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        // One byte can yield two events, because a held ESC or EOT is settled only by the byte
        // after it: ESC A gives held for the ESC, then text:1B and text:41 together for the A.
        fd_event ev[2];
        // A '~' in garbled marks a byte sent in a format the display is not on.
        bool bad = i < garbled.size() && garbled[i] == '~';
        // Good and garbled bytes go through the same decoder, so a garbled byte meets whatever
        // frame or held ESC the bytes before it left.
        int n = bad ? fd_garbled(&d, (uint8_t)bytes[i], ev) : fd_push(&d, (uint8_t)bytes[i], ev);
        for (int k = 0; k < n; k++) {
            if (!out.empty())
                out += ' ';
            out += names[ev[k].kind];
            // The value is shown for these kinds only. The bytes of a frame come out as bare
            // words, so an expected string does not check what they were.
            if (ev[k].kind == FD_TEXT || ev[k].kind == FD_PRINTED || ev[k].kind == FD_GARBLED) {
                char hex[4];
                snprintf(hex, sizeof hex, ":%02X", ev[k].byte);
                out += hex;
            }
            if (ev[k].kind == FD_SWITCH)
                out += (char)ev[k].byte;
            if (ev[k].kind == FD_BROKEN)
                out += std::string("(") + fd_reason_name(ev[k].reason) + ")";
            // The dot shows which event closes a broken frame. In frame Z the reason comes at the
            // letter, but the dot comes two bytes later, with the dropped ETB.
            if (ev[k].ends)
                out += '.';
        }
    }
    return out;
}

using frames::frame;

TEST(FrameDecoder, EventsOfTheStream) {
    struct {
        const char *what;
        std::string bytes;
        const char *events;
        // Lines up with bytes by position, and positions past its end count as good. For EOT SOH P
        // 3C ETB, "...~" garbles the parameter and "...~~" the ETB as well, so the x that follows
        // is still dropped.
        std::string garbled = "";
    } cases[] = {
        {"a frame", frame('P', 0x3C), "held start byte byte frame"},
        {"two parameters", frame('C', 0x58, 0x31), "held start byte byte byte frame"},
        {"text", "AB", "text:41 text:42"},
        {"unknown letter, dropped up to its ETB", frame('Z', 0x31) + "x",
         "held start broken(unknown letter) dropped dropped. text:78"},
        {"parameter out of range", frame('P', 0x59),
         "held start byte broken(parameter out of range) dropped."},
        {"ETB where a parameter belongs ends it there", std::string("\x04\x01\x43\x31\x17", 5),
         "held start byte byte broken(parameter out of range)."},
        {"another byte where the ETB belongs", std::string("\x04\x01P5a\x17", 6),
         "held start byte byte broken(no ETB) dropped."},
        {"an EOT inside a frame starts the next", std::string("\x04\x01P") + frame('P', 0x31),
         "held start byte broken(broken off by EOT). held start byte byte frame"},
        {"an EOT in the dropped rest starts the next", std::string("\x04\x01Z1") + frame('P', 0x31),
         "held start broken(unknown letter) dropped cut held start byte byte frame"},
        {"a lone ESC and a lone EOT are text",
         "\x1b"
         "A\x04\x04\x01",
         "held text:1B text:41 held text:04 held start"},
        {"ESC G hands the line to the printer until ESC S", "\x1bG\x04\x01\x1bGa\x1b\x1bSb",
         "held switchG printed:04 printed:01 held printed:1B printed:47 printed:61 held printed:1B "
         "held switchS text:62"},
        {"ESC S with the display on is a switch too", "\x1bS", "held switchS"},
        {"a garbled byte drops a frame it falls into", frame('P', 0x3C),
         "held start byte broken(not understood) dropped.", "...~"},
        {"a garbled byte is not the ETB", frame('P', 0x3C) + "x",
         "held start byte broken(not understood) dropped dropped", "...~~"},
        {"a held ESC before a garbled byte is a character", "\x1bx", "held text:1B garbled:78",
         ".~"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(events(c.bytes, c.garbled), c.events) << c.what;
}

// Numeric parameters are sent with 0x30 added: 3C reads as 12, and 58 31 as 40..1. A rate digit
// that selects nothing is shown as its raw hex instead, so 'x' becomes 78.
TEST(FrameDecoder, WordsForEachFrame) {
    struct {
        std::string bytes;
        const char *describe, *brief;
    } cases[] = {
        {frame('L', 0x01), "L start-up", "L"},
        {frame('B', '1', 'N'), "B rate 9600", "B 9600"},
        {frame('B', '4', 'N'), "B rate 1200", "B 1200"},
        {frame('B', '7', 'N'), "B rate 150", "B 150"},
        {frame('B', 'x', 'N'), "B digit 78 selects no rate", "B 78"},
        {frame('I', 0x33), "I set 3 UK", "I 3"},
        {frame('S', 0x32), "S save layer 2", "S 2"},
        {frame('P', 0x3C), "P cursor 12", "P 12"},
        {frame('C', 0x58, 0x31), "C clear 40..1", "C 40 1"},
        {frame('D', 0x34, 0x32), "D demo layer 4 mode 2 blinking", "D 4 2"},
        {frame('T', 0x30), "T request, set 0", "T 0"},
        {frame('T', 0x3A), "T request, set A", "T A"},
    };
    // The last five characters must be the word frame, which also rules out a closing dot. With
    // fewer than five characters the subtraction would wrap and substr would throw.
    for (const auto &c : cases) {
        // Each is a whole frame to the decoder.
        EXPECT_EQ(events(c.bytes).substr(events(c.bytes).size() - 5), "frame") << c.describe;
        // One buffer serves both calls, since the first result is compared before the second call
        // can overwrite it.
        char buf[64];
        const uint8_t *b = (const uint8_t *)c.bytes.data();
        EXPECT_STREQ(fd_describe(b, (int)c.bytes.size(), buf, sizeof buf), c.describe);
        EXPECT_STREQ(fd_brief(b, (int)c.bytes.size(), buf, sizeof buf), c.brief);
    }
}

// Set 0x3A is the tenth after 0x30 and its digit is 'A', not the ':' that 0x3A is in ASCII. The
// values just outside the known ones, set 0x3B and mode 0, give "?" and not a null pointer.
TEST(FrameDecoder, NamesOfSetsAndModes) {
    EXPECT_STREQ(fd_set_name(0x30), "USA");
    EXPECT_STREQ(fd_set_name(0x3A), "Denmark II");
    EXPECT_STREQ(fd_set_name(0x3B), "?");
    EXPECT_EQ(fd_set_digit(0x3A), 'A');
    EXPECT_STREQ(fd_mode_name(7), "typewriter");
    EXPECT_STREQ(fd_mode_name(0), "?");
}

} // namespace
