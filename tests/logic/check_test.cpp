// The check's steps on the scripted machine: answers of every shape at the first request, in
// virtual time, and what the check puts on the line around them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "check/check.h"
#include "tests/logic/fresh_run.h"
#include "tests/scripted_pc.h"

namespace {

std::string verdicts(const check_device &d) {
    std::string v;
    for (const check_step &s : d.step)
        v += "PFNS"[s.verdict];
    return v;
}

// The first request gets `answer`; every later one gets nothing.
check_device checked(const std::string &answer) {
    fresh();
    script::reply(quick(answer));
    static check_device d;
    memset(&d, 0, sizeof d);
    check_device_run(&d);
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
        {"", "FSSSSSSSS", CHECK_FAILED, "no answer within the time-out"},
        // Cut off: the display stopped before ETB.
        {"abc", "FSSSSSSSS", CHECK_FAILED, "the answer stopped after 3 bytes, without ETB"},
        // As assumed; the next request gets nothing.
        {blanks + "\x17", "PFFFFFFFF", CHECK_FAILED, ""},
        // Another length, ended: answered, but later read-backs are judged on it.
        {std::string(20, ' ') + "\x17", "PFFFFFFFF", CHECK_FAILED,
         "answered, but not 40 positions and ETB: 21 bytes"},
        // Past the reply buffer: not comparable, and the check goes on.
        {std::string(60, 'x') + "\x17", "NFFFFFFFF", CHECK_FAILED,
         "read-back not comparable: 49 bytes or more without ETB"},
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
    check_device d = checked("");
    const std::string start = std::string("\x04\x01L\x01\x17\x04\x01T0\x17", 10);
    const std::string leave = std::string("\x04\x01I0\x17\x04\x01"
                                          "C1X\x17",
                                          11);
    std::string l = line_text();
    EXPECT_EQ(l, start + leave);
    EXPECT_EQ(script::inits().back().init, 0xE3);
    EXPECT_STREQ(d.left, "left at 9600 baud, set 0, cleared (I 0, C 1 40)");
}

TEST(CheckSteps, ARateWithoutAnswerEndsTheSweepAndThePcGoesBackTo9600) {
    // Only the first request is answered, so the sweep gets nothing at its first rate: it sends
    // no further rates, and comes back to 9600 at once.
    check_device d = checked(blanks + "\x17");
    EXPECT_STREQ(d.step[7].sent, "B 4800, T 0, B 9600, T 0");
    EXPECT_EQ(script::inits().back().init, 0xE3);
}
