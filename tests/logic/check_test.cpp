// The check's steps on the scripted machine: answers of every shape at the first request, in
// virtual time, and what the check puts on the line around them.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <functional>
#include <string>

#include "check/check.h"
#include "vdisplay/vdisplay.h"
#include "tests/logic/fresh_run.h"
#include "tests/scripted_pc.h"

namespace {

std::string verdicts(const check_device &d) {
    std::string v;
    for (const check_step &s : d.step)
        v += "PFNSG"[s.verdict];
    return v;
}

// A display at the far end of the scripted line: the display model takes every byte in the
// line format it was sent in, and each answer comes back as the test shapes it (twice, late,
// not at all). `seen` may change the display as the bytes come.
struct far_display {
    vdisplay vd;
    int answers = 0;
    // The n-th answer (from 1) as it leaves the display: the bytes, and when they start.
    std::function<void(int n, const std::string &answer)> answer = [](int, const std::string &a) {
        script::arrive(1000, a);
    };
    std::function<void(far_display &, uint8_t byte)> seen = nullptr;
    // A byte sent at a rate the display is not on, and what the test makes arrive for it.
    std::function<void(far_display &, uint8_t byte, uint8_t init)> misheard = nullptr;
    int misheard_requests = 0;
    uint8_t start_format = VD_POWER_ON_FORMAT; // the display's rate when the check begins
};

far_display *the_display;

check_device checked_against(far_display &fd, check_stop_asked stop = nullptr) {
    fresh();
    vd_power_on(&fd.vd);
    fd.vd.format = fd.start_format;
    the_display = &fd;
    script::far_end([](uint8_t byte, uint8_t init) {
        far_display &d = *the_display;
        if (d.misheard && init != d.vd.format)
            d.misheard(d, byte, init);
        vd_from_pc(&d.vd, byte, init);
        if (d.seen)
            d.seen(d, byte);
        std::string a;
        for (int b; (b = vd_to_pc(&d.vd, init)) >= 0;)
            a += (char)b;
        if (!a.empty())
            d.answer(++d.answers, a);
    });
    static check_device d;
    memset(&d, 0, sizeof d);
    check_device_run(&d, stop);
    script::far_end(nullptr);
    return d;
}

// The first request gets `answer`; every later one gets nothing.
check_device checked(const std::string &answer) {
    fresh();
    script::reply(quick(answer));
    static check_device d;
    memset(&d, 0, sizeof d);
    check_device_run(&d, nullptr);
    return d;
}

std::string line_text() {
    std::vector<uint8_t> b = script::line_bytes();
    return std::string(b.begin(), b.end());
}

const std::string blanks(40, ' ');

} // namespace

TEST(CheckSteps, TheFirstAnswerOfEachShape) {
    struct shape_case {
        std::string answer;
        const char *verdicts;
        int status;
        const char *note; // of step 1
    };
    const shape_case cases[] = {
        // Nothing at all: the rest would only time out.
        {"", "FSSSSSSSS", CHECK_FAILED,
         "no answer within the time-out at any rate (9600, 150, 300, 600, 1200, 2400, 4800 baud "
         "tried)"},
        // Cut off: the display stopped before ETB.
        {"abc", "FSSSSSSSS", CHECK_FAILED, "the answer stopped after 3 bytes, without ETB"},
        // As assumed; the next request gets nothing.
        {blanks + "\x17", "PFFFFFFFF", CHECK_FAILED, ""},
        // Another length, ended: answered, but later read-backs are judged on it.
        {std::string(20, ' ') + "\x17", "PFFFFFFFF", CHECK_FAILED,
         "answered, but not 40 positions and ETB: 21 bytes"},
        // Past the reply buffer: an overflow, and the check goes on.
        {std::string(60, 'x') + "\x17", "FFFFFFFFF", CHECK_FAILED,
         "overflow: the answer passed 49 bytes without ETB"},
    };
    for (const shape_case &c : cases) {
        SCOPED_TRACE(c.answer.size());
        check_device d = checked(c.answer);
        EXPECT_EQ(verdicts(d), c.verdicts);
        EXPECT_EQ(check_status(&d), c.status);
        EXPECT_STREQ(d.step[0].note, c.note);
    }
}

TEST(CheckSteps, TheLineStartsAsTheMenuDoesAndEndsWithTheDisplayLeftClean) {
    // No answer at all: a request at each of the other rates, the PC going there with nothing
    // sent, then back at 9600.
    check_device d = checked("");
    const std::string request = std::string("\x04\x01T0\x17", 5);
    const std::string start = std::string("\x04\x01L\x01\x17", 5) + request;
    const std::string leave = std::string("\x04\x01I0\x17\x04\x01"
                                          "C1X\x17",
                                          11);
    std::string l = line_text();
    std::string search;
    for (int i = 0; i < 6; i++)
        search += request;
    EXPECT_EQ(l, start + search + leave);
    std::vector<int> inits;
    for (const script::init &i : script::inits())
        if (inits.empty() || inits.back() != i.init)
            inits.push_back(i.init);
    EXPECT_EQ(inits, (std::vector<int>{0xE3, 0x23, 0x43, 0x63, 0x83, 0xA3, 0xC3, 0xE3}));
    EXPECT_STREQ(d.left, "the display's state is not known: it answered at no rate (sent at 9600 "
                         "baud: I 0, C 1 40)");
}

// Display formats: each rate choice's init byte, 8N1.
const uint8_t at_9600 = 0xE3, at_2400 = 0xA3, at_1200 = 0x83;

TEST(CheckSteps, ADisplayLeftAtAnotherRateIsFoundAtTheFirstStepAndSetBackTo9600) {
    struct rate_case {
        uint8_t format;
        const char *note;
    };
    const rate_case cases[] = {
        {0xC3, "the display answered at 4800 baud; set back to 9600"},
        {0x83, "the display answered at 1200 baud; set back to 9600"},
        {0x23, "the display answered at 150 baud; set back to 9600"},
    };
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.note);
        far_display fd;
        fd.start_format = c.format;
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), "PPPPPPPPP");
        EXPECT_STREQ(d.step[0].note, c.note);
        EXPECT_EQ(check_status(&d), CHECK_ALL_PASS);
        // The display itself took the rate frame: it is at 9600 baud, and so is the PC.
        EXPECT_EQ(fd.vd.format, at_9600);
        EXPECT_EQ(script::inits().back().init, at_9600);
        EXPECT_NE(strstr(d.left, "left at 9600 baud"), nullptr) << d.left;
    }
}

TEST(CheckSteps, WhatComesAtOtherRatesIsNotTakenForTheDisplay) {
    // A display at 1200 baud on a line that gives back bytes at the rates of the search where
    // the display is not (noise, a UART's take of another rate): a few bytes and ETB, and once
    // (at 150 baud, the first rate of the search) 41 bytes that end in ETB, as an answer would.
    far_display fd;
    fd.start_format = at_1200;
    fd.misheard = [](far_display &d, uint8_t b, uint8_t init) {
        if (b != 0x17 || init == at_9600)
            return;
        d.misheard_requests++;
        script::arrive(1000, d.misheard_requests == 1 ? std::string(40, '\x80') + "\x17"
                                                      : std::string("\xF0\x17"));
    };
    check_device d = checked_against(fd);
    EXPECT_EQ(verdicts(d), "PPPPPPPPP") << d.step[0].note;
    EXPECT_STREQ(d.step[0].note, "the display answered at 1200 baud; set back to 9600");
    EXPECT_EQ(fd.vd.format, at_9600);
}

TEST(CheckSteps, WhenTheSweepEndsEarlyTheDisplayIsBroughtBackTo9600AndTheStepSaysSo) {
    struct early_case {
        const char *what;
        std::function<void(far_display &, uint8_t)> seen;
        const char *verdicts;
        const char *note; // of step 8
        uint8_t left_at;  // the display's rate at the end
        const char *left;
    };
    const early_case cases[] = {
        // Takes 1200 but says nothing there: the rate frame to 9600 at 1200 brings it back.
        {"mute at 1200",
         [](far_display &d, uint8_t) {
             if (d.vd.format == at_1200)
                 d.vd.fault = VD_FAULT_SILENT;
             else if (d.vd.format == at_9600)
                 d.vd.fault = VD_FAULT_NONE;
         },
         "PPPPPPPFP", "no answer within the time-out at 1200 baud; back at 9600 baud it answered",
         at_9600, "left at 9600 baud"},
        // Does not take 1200 and stays at 2400: it is found there and sent back from there.
        {"stays at 2400",
         [](far_display &d, uint8_t) {
             if (d.vd.format == at_1200)
                 d.vd.format = at_2400;
         },
         "PPPPPPPFP",
         "no answer within the time-out at 1200 baud; it answered at 2400 baud, was sent back "
         "to 9600 from there and answered",
         at_9600, "left at 9600 baud"},
        // Says nothing more from 1200 on, at any rate.
        {"mute from 1200 on",
         [](far_display &d, uint8_t) {
             if (d.vd.format == at_1200)
                 d.vd.fault = VD_FAULT_SILENT;
         },
         "PPPPPPPFF",
         "no answer within the time-out at 1200 baud; it did not answer at 9600 baud "
         "afterwards, nor at any other rate (9600, 2400, 150, 300, 600, 1200, 4800 baud tried)",
         at_9600,
         "the display's state is not known: it did not answer at 9600 baud after the rate "
         "sweep, nor at any other rate"},
    };
    for (const early_case &c : cases) {
        SCOPED_TRACE(c.what);
        far_display fd;
        fd.seen = c.seen;
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), c.verdicts) << d.step[7].note;
        EXPECT_STREQ(d.step[7].note, c.note);
        EXPECT_EQ(fd.vd.format, c.left_at);
        EXPECT_EQ(script::inits().back().init, at_9600);
        EXPECT_NE(strstr(d.left, c.left), nullptr) << d.left;
    }
}

TEST(CheckSteps, ARateWithoutAnswerEndsTheSweepAndThePcGoesBackTo9600) {
    // Only the first request is answered, so the sweep gets nothing at its first rate: it sends
    // no further rates, and comes back to 9600 at once. Without an answer there either, the
    // display is looked for at the other rates, the PC going there with nothing sent.
    check_device d = checked(blanks + "\x17");
    EXPECT_STREQ(d.step[7].sent,
                 "B 4800, T 0, B 9600, T 0, PC at 150 baud, T 0, PC at 300 baud, T 0, PC at 600 "
                 "baud, T 0, PC at 1200 baud, T 0, PC at 2400 baud, T 0, PC at 4800 baud, T 0");
    EXPECT_EQ(script::inits().back().init, 0xE3);
}

TEST(CheckSteps, EachReadBackIsTheAnswerToItsOwnRequest) {
    struct twice_case {
        const char *what;
        std::function<void(int, const std::string &)> answer;
        const char *verdicts;
        int unasked_at; // the step whose request found the bytes, or 0
    };
    const twice_case cases[] = {
        {"every answer twice", [](int, const std::string &a) { script::arrive(1000, a + a); },
         "PPPPPPPPP", 2},
        {"the first answer twice",
         [](int n, const std::string &a) { script::arrive(1000, n == 1 ? a + a : a); }, "PPPPPPPPP",
         2},
        // Step 2's answer after the exchange gave up on it: step 3 must not take it.
        {"the second answer 1.1 s late",
         [](int n, const std::string &a) { script::arrive(n == 2 ? 1100000 : 1000, a); },
         "PFPPPPPPP", 3},
    };
    for (const twice_case &c : cases) {
        SCOPED_TRACE(c.what);
        far_display fd;
        fd.answer = c.answer;
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), c.verdicts) << d.step[2].note;
        EXPECT_EQ(d.step[c.unasked_at - 1].unasked, 41);
        EXPECT_EQ(d.step[c.unasked_at - 1].unasked_bytes.bytes[40], 0x17);
    }
}

TEST(CheckSteps, AnAnswerThatComesWhileTheNextRequestGoesOutIsNotItsAnswer) {
    // Every answer comes a second time, 1 ms a byte, beginning as a later byte goes out: the
    // first byte of the next frame, or the next request's letter or its code, so that the copy
    // is still coming in when the request's ETB goes out. It is dropped and named, and each
    // read-back is its own request's.
    struct again_case {
        const char *what;
        int at; // the byte of the request frame the copy begins with; -1: any frame's EOT
    };
    const again_case cases[] = {{"as the next frame's EOT goes out", -1},
                                {"as the next request's T goes out", 2},
                                {"as the next request's code goes out", 3}};
    for (const again_case &c : cases) {
        SCOPED_TRACE(c.what);
        static int at;
        static std::string last, before;
        at = c.at;
        last.clear();
        before.clear();
        far_display fd;
        fd.answer = [](int, const std::string &a) {
            script::arrive(1000, a);
            last = a;
        };
        fd.seen = [](far_display &, uint8_t b) {
            before += (char)b;
            std::string request_so_far = std::string("\x04\x01T", 3).substr(0, at < 0 ? 0 : at);
            bool now = at < 0
                           ? b == 0x04
                           : before.size() > (size_t)at &&
                                 before.compare(before.size() - at - 1, at, request_so_far) == 0 &&
                                 (at != 2 || b == 'T');
            if (now && !last.empty()) {
                script::arrive(0, last);
                last.clear();
            }
        };
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), "PPPPPPPPP") << d.step[2].note << "|" << d.step[3].note;
        int unasked = 0, while_sent = 0;
        for (const check_step &s : d.step) {
            unasked += s.unasked;
            while_sent += s.unasked_while_sent;
        }
        EXPECT_GE(unasked, 41 * 15);
        if (c.at >= 0) {
            EXPECT_GE(while_sent, 41 * 20);
        }
    }
}

TEST(CheckSteps, OneWrongPositionFailsOnlyTheStepWhereItAppeared) {
    far_display fd;
    // Position 17 takes B1 for the fill's B2, and keeps it.
    fd.seen = [](far_display &d, uint8_t) {
        if (d.vd.cell[16] == 0xB2)
            d.vd.cell[16] = 0xB1;
    };
    check_device d = checked_against(fd);
    EXPECT_EQ(verdicts(d), "PPPPPFPPP");
    EXPECT_STREQ(d.step[5].note, "position 17 differs");
    EXPECT_EQ(check_status(&d), CHECK_FAILED);
}

TEST(CheckSteps, OneWrongAnswerFailsOnlyItsOwnStep) {
    // A display that holds the right positions and garbles one byte of one answer, once: the
    // next step that checks the positions stayed finds them as the commands left them.
    struct garbled_case {
        int answer; // from 1: step 3's, step 8's last (back at 9600 baud), a set's in step 7
        const char *verdicts;
    };
    const garbled_case cases[] = {{3, "PPFPPPPPP"}, {25, "PPPPPPPFP"}, {10, "PPPPPPFPP"}};
    for (const garbled_case &c : cases) {
        SCOPED_TRACE(c.answer);
        static int garbled;
        garbled = c.answer;
        far_display fd;
        fd.answer = [](int n, const std::string &a) {
            std::string b = a;
            if (n == garbled)
                b[15] = '?';
            script::arrive(1000, b);
        };
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), c.verdicts);
        int failed = (int)(strchr(c.verdicts, 'F') - c.verdicts);
        EXPECT_STREQ(strstr(d.step[failed].note, "position 16 differs"), d.step[failed].note)
            << d.step[failed].note;
        // What was expected is what the commands left, not the garbled byte.
        EXPECT_NE(d.step[failed].expected[15], '?');
        int wrong = 0;
        for (int i = 0; i < d.exchanges; i++)
            wrong += d.exchange[i].wrong;
        EXPECT_EQ(wrong, 1);
    }
}

TEST(CheckSteps, AFaultInTheRestKeptFailsThatStepAndNotTheNext) {
    far_display fd;
    // Position 3 loses its character when HELLO is written.
    fd.seen = [](far_display &d, uint8_t b) {
        if (b == 'O' && d.vd.cell[24] == 'O')
            d.vd.cell[2] = '?';
    };
    check_device d = checked_against(fd);
    EXPECT_EQ(verdicts(d), "PPPFPPPPP");
    EXPECT_STREQ(d.step[3].note, "position 3 differs");
}

TEST(CheckSteps, ADeviceThatGoesAwayIsNamedAndNothingAfterItIsSaidToBeSent) {
    far_display fd;
    // Unplugged in the middle of the rate command to 1200 baud.
    static uint8_t before;
    before = 0;
    fd.seen = [](far_display &, uint8_t b) {
        if (before == 'B' && b == '4')
            script::unplug();
        before = b;
    };
    check_device d = checked_against(fd);
    EXPECT_EQ(verdicts(d), "PPPPPPPGS");
    EXPECT_EQ(check_status(&d), CHECK_UNUSABLE);
    EXPECT_NE(strstr(d.step[7].note, "the device is gone (Input/output error)"), nullptr)
        << d.step[7].note;
    EXPECT_NE(strstr(d.step[7].sent, "B 1200 (not sent whole: the device went away)"), nullptr)
        << d.step[7].sent;
    EXPECT_EQ(strstr(d.step[7].sent, "B 9600"), nullptr) << d.step[7].sent;
    EXPECT_STREQ(d.step[8].note, "skipped: device gone");
    EXPECT_NE(strstr(d.left, "the display's state is not known"), nullptr) << d.left;
}

int stop_from_now;
int stop_when_asked(void) {
    return stop_from_now;
}

TEST(CheckSteps, AnInterruptedCheckBringsTheDisplayBackTo9600AndSaysWhere) {
    far_display fd;
    stop_from_now = 0;
    // SIGTERM comes while the display is at 2400 baud.
    fd.seen = [](far_display &d, uint8_t b) {
        if (b == 0x17 && d.vd.format == 0xA3)
            stop_from_now = SIGTERM;
    };
    check_device d = checked_against(fd, stop_when_asked);
    EXPECT_EQ(verdicts(d), "PPPPPPPSS");
    EXPECT_EQ(d.interrupted, SIGTERM);
    EXPECT_NE(strstr(d.step[7].note, "interrupted at step 8"), nullptr) << d.step[7].note;
    EXPECT_STREQ(d.step[8].note, "skipped: interrupted at step 8");
    EXPECT_STREQ(d.left, "interrupted at step 8: set back to 9600 baud (B 9600)");
    // The rate frame went at 2400 baud, then the PC followed, and nothing more was sent.
    EXPECT_EQ(fd.vd.format, 0xE3);
    EXPECT_EQ(script::inits().back().init, 0xE3);
    std::string l = line_text();
    EXPECT_EQ(l.substr(l.size() - 6), std::string("\x04\x01"
                                                  "B1N\x17",
                                                  6));
}

TEST(CheckSteps, ACheckInterruptedWhileLookingForTheDisplaysRateSaysItIsNotKnown) {
    // A display at 1200 baud; SIGTERM comes while the PC asks at 300.
    far_display fd;
    fd.start_format = at_1200;
    stop_from_now = 0;
    fd.misheard = [](far_display &, uint8_t b, uint8_t init) {
        if (b == 0x17 && init == 0x43)
            stop_from_now = SIGTERM;
    };
    check_device d = checked_against(fd, stop_when_asked);
    EXPECT_EQ(verdicts(d), "SSSSSSSSS");
    EXPECT_STREQ(d.left, "interrupted at step 1: the display's rate is not known: it had not "
                         "answered at 9600 baud, nor at the other rates asked so far");
    // Nothing was sent to change its rate: the PC goes back alone.
    EXPECT_EQ(fd.vd.format, at_1200);
    EXPECT_EQ(script::inits().back().init, at_9600);
    EXPECT_EQ(line_text().find("B1N"), std::string::npos);
}

TEST(CheckSteps, LinesThatAreNotADisplayFailTheFirstStep) {
    struct line_case {
        const char *what;
        std::function<void(far_display &, uint8_t)> seen;
        const char *note;
    };
    const line_case cases[] = {
        {"a loopback plug",
         [](far_display &, uint8_t b) { script::arrive(100, std::string(1, (char)b)); },
         "the line echoes what is sent (a loopback plug or an echoing adapter): no display "
         "answered"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.what);
        far_display fd;
        fd.seen = c.seen;
        fd.answer = [](int, const std::string &) {};
        check_device d = checked_against(fd);
        EXPECT_EQ(verdicts(d), "FSSSSSSSS");
        EXPECT_STREQ(d.step[0].note, c.note);
        EXPECT_EQ(check_status(&d), CHECK_FAILED);
    }
    // A line that talks without end, with nothing asked.
    fresh();
    script::arrive(0, std::string(20000, 'x'));
    static check_device d;
    memset(&d, 0, sizeof d);
    check_device_run(&d, nullptr);
    EXPECT_EQ(verdicts(d), "FSSSSSSSS");
    EXPECT_NE(strstr(d.step[0].note, "the line sends without being asked"), nullptr)
        << d.step[0].note;
    EXPECT_LT(script::now_us(), 5000000);
}
