// The trace on a virtual clock: bytes with their times in, event lines out.
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const int64_t MS = 1000000;

struct byte_at {
    double ms;
    uint8_t dir;
    std::string bytes; // each byte at the same time; a gap of `every` between them
    double every = 0;
};

// The event lines (without their time) of a run of the program's end, COM2, and what the summary
// said, for bytes sent and received at the given times; a key wait at the end when key_wait.
std::string trace(const std::vector<byte_at> &script, bool key_wait = false) {
    tr_setup s = {"# test\n", 0, TR_SENT, {nullptr, "COM2"}, true};
    tr_start(&s);
    int64_t now = 0;
    for (const byte_at &b : script) {
        for (size_t i = 0; i < b.bytes.size(); i++) {
            now = (int64_t)((b.ms + b.every * (double)i) * MS);
            tr_byte(1, b.dir, (uint8_t)b.bytes[i], now);
        }
        tr_catch_up(now, false);
    }
    tr_nothing_came(1, now + 1000 * MS);
    tr_catch_up(now + 1001 * MS, key_wait);
    tr_finish(now + 2000 * MS);
    size_t len;
    const char *ready = tr_text(&len);
    std::string text(ready, len);
    tr_written(len);
    // Each event without its time column.
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end - at);
        at = end + 1;
        if (l[0] == '#')
            out += l + "\n";
        else
            out += l.substr(11) + "\n";
    }
    return out;
}

const std::string P12 = std::string("\x04\x01P<\x17", 5);

TEST(TraceEvents, EventsOfTheProgramsEnd) {
    struct {
        const char *what;
        std::vector<byte_at> script;
        const char *expect; // a line the trace must hold
        bool key_wait = false;
    } cases[] = {
        {"a frame with its gaps",
         {{0, TR_SENT, P12, 10}},
         "COM2 → P cursor 12  04 01 50 3C 17  gaps 10.000 10.000 10.000 10.000 ms\n"},
        {"a frame with a second parameter",
         {{0, TR_SENT,
           std::string("\x04\x01"
                       "CX1",
                       5),
           10},
          {140, TR_SENT, "\x17"}},
         "COM2 → C clear 40..1  04 01 43 58 31 17  gaps 10.000 10.000 10.000 10.000 100.000 ms\n"},
        {"a broken frame up to its ETB",
         {{0, TR_SENT, std::string("\x04\x01Z1\x17", 5), 10}},
         "COM2 → frame dropped: unknown letter Z  04 01 5A 31 17  gaps 10.000 10.000 10.000 "
         "10.000 ms\n"},
        {"keys typed one by one are one run",
         {{0, TR_SENT, "a"}, {200, TR_SENT, "b"}, {400, TR_SENT, "c"}},
         "COM2 → text 'abc'  61 62 63  over 400.000 ms\n"},
        {"a fill after a typed key is a run of its own",
         {{0, TR_SENT, "a"}, {300, TR_SENT, std::string(40, '\xB2'), 0.001}},
         "COM2 → fill 40 × '▓'  B2 × 40  over 0.039 ms\n"},
        {"the printer switch",
         {{0, TR_SENT, "\x1bG"}, {5, TR_SENT, "hi"}},
         "COM2 → printer 'hi'  68 69  over 0.000 ms\n"},
        {"a reply",
         {{0, TR_SENT, "\x04\x01T0\x17"}, {50, TR_RECEIVED, "AB\x17"}},
         "COM2 ← reply 2 chars + ETB in 50.000 ms, first byte after 50.000 ms  'AB↨'  41 42 17\n"},
        {"a reply that stops before its ETB",
         {{0, TR_SENT, "\x04\x01T0\x17"}, {30, TR_RECEIVED, "ABC"}},
         "COM2 ← reply time-out 1000.000 ms after the last byte: 3 chars, no ETB, first byte "
         "after 30.000 ms  'ABC'  41 42 43\n",
         true},
        {"a reply longer than the program keeps",
         {{0, TR_SENT, "\x04\x01T0\x17"}, {10, TR_RECEIVED, std::string(60, 'x') + "\x17"}},
         "overflow: the program keeps 49",
         false},
        {"bytes outside an exchange",
         {{0, TR_RECEIVED, "zz"}},
         "COM2 ← received 'zz'  7A 7A  over 0.000 ms\n"},
        {"the summary counts frames, bytes and time-outs",
         {{0, TR_SENT, P12, 10}, {100, TR_SENT, "\x04\x01T0\x17", 10}},
         "# frames to the display: P 1, T 1; 2 in all, 0 dropped\n"
         "# bytes sent 10, received 0\n"
         "# 10 ms gaps (n=8): min 10.000, median 10.000, max 10.000 ms\n"
         "# 100 ms gaps: none\n"
         "# view-data exchanges 1: 0 answered, 1 time-outs, 0 overflows\n",
         true},
    };
    for (const auto &c : cases) {
        std::string t = trace(c.script, c.key_wait);
        EXPECT_NE(t.find(c.expect), std::string::npos) << c.what << ":\n" << t;
    }
}

TEST(TraceEvents, TheMonitorHasTheLastEventEachWay) {
    tr_setup s = {"", 0, TR_SENT, {nullptr, "COM2"}, false};
    tr_start(&s);
    for (size_t i = 0; i < 5; i++)
        tr_byte(1, TR_SENT, (uint8_t) "\x04\x01T0\x17"[i], (int64_t)i * 10 * MS);
    uint32_t v = tr_version();
    tr_catch_up(45 * MS, false);
    EXPECT_STREQ(tr_last(1, TR_SENT), "T 0  04 01 54 30 17");
    EXPECT_NE(tr_version(), v);
    for (int i = 0; i < 40; i++)
        tr_byte(1, TR_RECEIVED, ' ', 83 * MS);
    tr_byte(1, TR_RECEIVED, 0x17, 83 * MS);
    tr_catch_up(90 * MS, false);
    EXPECT_STREQ(tr_last(1, TR_RECEIVED), "40 chars + ETB in 43 ms");
    // Without a file no text is kept.
    size_t len;
    tr_text(&len);
    EXPECT_EQ(len, 0u);
}

TEST(TraceEvents, AnotherDeviceStartsTheMonitorAfresh) {
    tr_setup s = {"", 0, TR_SENT, {nullptr, "COM2"}, false};
    tr_start(&s);
    // Text typed on the device that went away, not yet decoded and still an open run.
    tr_byte(1, TR_SENT, 'a', 0);
    tr_byte(1, TR_SENT, 'b', 200 * MS);
    uint32_t v = tr_version();
    tr_forget_last(1);
    EXPECT_STREQ(tr_last(1, TR_SENT), "");
    EXPECT_STREQ(tr_last(1, TR_RECEIVED), "");
    EXPECT_NE(tr_version(), v);
    // Nothing of it comes back once the trace catches up.
    tr_catch_up(5000 * MS, true);
    EXPECT_STREQ(tr_last(1, TR_SENT), "");
    tr_byte(1, TR_SENT, 'c', 5001 * MS);
    tr_catch_up(7000 * MS, true);
    EXPECT_STREQ(tr_last(1, TR_SENT), "text 'c'");
}

} // namespace

// Events are written when they are over, with the time they began; the lines of events that
// came meanwhile wait for them, so that the times in the file never go back.
// The text the trace has ready, taken by the reader.
static std::string taken_text() {
    size_t len;
    const char *ready = tr_text(&len);
    std::string text(ready, len);
    tr_written(len);
    return text;
}

// How many event lines of text contain `what` ("" for all); their times never go back.
static int events_in_order(const std::string &text, const std::string &what) {
    long long last = -1;
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end - at);
        at = end + 1;
        if (l[0] == '#')
            continue;
        n += l.find(what) != std::string::npos;
        long long t = std::stoll(l);
        EXPECT_GE(t, last) << l << "\nin:\n" << text;
        last = t;
    }
    return n;
}

TEST(TraceEvents, TimesNeverGoBackWhenAnEventIsOverLate) {
    tr_setup s = {"# test\n", 0, TR_SENT, {"COM1", "COM2"}, true};
    tr_start(&s);
    // Text typed on COM2, a line event on COM2 and COM1 while the run is open, a frame that
    // a line event cuts into, and the reply of an exchange with a line event inside it.
    tr_byte(1, TR_SENT, 'a', 0);
    tr_byte(1, TR_SENT, 'b', 200 * MS);
    tr_note(1, 300 * MS, "gone (hung up)");
    tr_note(0, 310 * MS, "set up 9600 8N1");
    tr_catch_up(320 * MS, false);
    const char frame[] = "\x04\x01P1\x17";
    for (int i = 0; i < 5; i++) {
        tr_byte(1, TR_SENT, (uint8_t)frame[i], (500 + 10 * i) * MS);
        if (i == 2)
            tr_note(1, 525 * MS, "opened /dev/pts/9");
    }
    const char request[] = "\x04\x01T0\x17";
    for (int i = 0; i < 5; i++)
        tr_byte(1, TR_SENT, (uint8_t)request[i], (700 + 10 * i) * MS);
    tr_byte(1, TR_RECEIVED, 'x', 800 * MS);
    tr_catch_up(801 * MS, false);
    tr_note(0, 850 * MS, "set up 9600 8N1");
    tr_byte(1, TR_RECEIVED, 0x17, 900 * MS);
    tr_catch_up(3000 * MS, true);
    tr_finish(3000 * MS);
    std::string text = taken_text();
    EXPECT_EQ(events_in_order(text, ""), 8) << text; // nothing is lost on the way
}

// A display that talks unasked, a byte every 300 ms, keeps its run open while more frames go out
// than the lines that can wait for it: the times still never go back.
TEST(TraceEvents, TimesNeverGoBackWhileARunStaysOpenLongerThanTheLinesCanWait) {
    tr_setup s = {"# test\n", 0, TR_SENT, {nullptr, "COM2"}, true};
    tr_start(&s);
    const char frame[] = "\x04\x01P1\x17";
    int64_t t = 0;
    for (int f = 0; f < 60; f++) {
        for (int i = 0; i < 5; i++, t += 10 * MS)
            tr_byte(1, TR_SENT, (uint8_t)frame[i], t);
        if (f % 6 == 0)
            tr_byte(1, TR_RECEIVED, 'z', t);
        tr_catch_up(t, false);
    }
    tr_finish(t + 2000 * MS);
    std::string text = taken_text();
    EXPECT_EQ(events_in_order(text, "P cursor"), 60) << text;
}

// A reader that takes nothing: events beyond the room are counted, and at the end what still
// waits is dropped but for the rest of the line begun, so that the summary comes with the count.
TEST(TraceEvents, WhatTheReaderDidNotTakeIsCountedAndTheSummaryStillFits) {
    tr_setup s = {"# test\n", 0, TR_SENT, {nullptr, "COM2"}, true};
    tr_start(&s);
    const char frame[] = "\x04\x01P1\x17";
    int64_t t = 0;
    for (int n = 0; n < 2000; n++) {
        for (int i = 0; i < 5; i++)
            tr_byte(1, TR_SENT, (uint8_t)frame[i], t += 10 * MS);
        tr_catch_up(t, false);
    }
    unsigned long kept_out = tr_not_written();
    EXPECT_GT(kept_out, 0u);
    size_t len;
    const char *ready = tr_text(&len);
    // The reader takes the header, a line and a bit of the next.
    size_t line_end = std::string(ready, len).find('\n', 8);
    tr_written(line_end + 5);
    tr_drop_unwritten();
    EXPECT_GT(tr_not_written(), kept_out);
    ready = tr_text(&len);
    std::string rest(ready, len);
    ASSERT_NE(rest.find('\n'), std::string::npos);
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "more than the line begun is left: " << rest;
    unsigned long all = tr_not_written();
    tr_finish(t + 2000 * MS);
    ready = tr_text(&len);
    std::string text(ready, len);
    tr_written(len);
    EXPECT_NE(text.find("# view-data exchanges 0"), std::string::npos) << text;
    EXPECT_NE(
        text.find("# events not written (the reader was slow): " + std::to_string(all) + "\n"),
        std::string::npos)
        << text;
    // 2000 frames, each a line: two written (one of them only begun), the others counted.
    EXPECT_EQ(all + 2, 2000u);
}

// A long session: the summary's median is that of every gap, however many frames went out.
TEST(TraceEvents, TheMedianGapCountsEveryFrameOfALongSession) {
    tr_setup s = {"", 0, TR_SENT, {nullptr, "COM2"}, true};
    tr_start(&s);
    const char frame[] = "\x04\x01P1\x17";
    int64_t t = 0;
    for (int n = 0; n < 20000; n++) {
        // The first 8000 frames with gaps of 10 ms, the 12000 after them of 10.5 ms.
        int64_t gap = n < 8000 ? 10 * MS : 10 * MS + MS / 2;
        for (int i = 0; i < 5; i++)
            tr_byte(1, TR_SENT, (uint8_t)frame[i], t += gap);
        tr_catch_up(t, false);
        size_t len;
        tr_text(&len);
        tr_written(len);
    }
    tr_finish(t + MS);
    size_t len;
    const char *ready = tr_text(&len);
    std::string text(ready, len);
    tr_written(len);
    EXPECT_NE(text.find("# 10 ms gaps (n=80000): min 10.000, median 10.500, max 10.500 ms\n"),
              std::string::npos)
        << text;
}
