// The looks on the scripted machine: what goes on the line for each (the menu's frames and gaps),
// what the operator is shown, and what each answer makes of its step.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "check/look.h"
#include "tests/logic/fresh_run.h"
#include "tests/scripted_pc.h"

namespace {

// Plays the operator for one test. Answers are taken from the front, one per prompt, and every
// prompt is copied into asked, so a test can examine them after the run. given_back turns true
// when the looks call with a null prompt.
struct operator_script {
    std::deque<check_look_answer> answers; // in order; when they run out, no key
    std::vector<check_look_prompt> asked;
    bool given_back = false;
};
// The ask callback is a plain function pointer without a context argument, so the script reaches
// it through this global. It points at a local of the running test, which has to set it before
// check_look_run.
operator_script *the_operator;

void scripted_ask(const check_look_prompt *p, check_look_answer *a) {
    if (!p) {
        the_operator->given_back = true;
        return;
    }
    the_operator->asked.push_back(*p);
    if (the_operator->answers.empty()) {
        // A used-up script stands for an operator who has gone away. The 120 comes back in the
        // note "skipped: no key within 120 s".
        a->key = LOOK_NO_KEY;
        a->timeout_s = 120;
        return;
    }
    *a = the_operator->answers.front();
    the_operator->answers.pop_front();
}

// Builds one scripted answer. wait_us is the time the operator took, in microseconds: 2300000 is
// reported as "after 2.3 s".
check_look_answer key(int k, const char *note = "", int64_t wait_us = 1500000) {
    check_look_answer a = {};
    a.key = k;
    snprintf(a.note, sizeof a.note, "%s", note);
    a.wait_us = wait_us;
    return a;
}

int stop_signal;
int stop_when_asked(void) {
    return stop_signal;
}

// The looks after a check whose nine steps passed.
check_device looked(operator_script &op, check_stop_asked stop = nullptr) {
    fresh();
    the_operator = &op;
    static check_device d;
    // d is static and keeps the previous test's contents, so it has to be cleared on each call.
    // Zero is also the verdict that verdicts() prints as P, which is how the nine steps count as
    // passed.
    memset(&d, 0, sizeof d);
    snprintf(d.name, sizeof d.name, "/dev/ttyUSB0");
    check_look_run(&d, scripted_ask, stop);
    return d;
}

// One letter per look, taken by verdict number: 0 gives P, 1 F, 3 S. The string must keep the
// order of the verdict values. Since only d.looks entries are read, comparing the result also
// checks how many looks were recorded.
std::string verdicts(const check_device &d) {
    std::string v;
    for (int i = 0; i < d.looks; i++)
        v += "PFNSG"[d.look[i].verdict];
    return v;
}

std::string line_text() {
    std::vector<uint8_t> b = script::line_bytes();
    return std::string(b.begin(), b.end());
}

// EOT SOH, the letter, one or two parameters, ETB. A p2 of 0 means there is no second parameter:
// frame('C', '1', 'X') has six bytes, frame('P', '1') five.
std::string frame(char letter, char p1, char p2 = 0) {
    std::string f = {'\x04', '\x01', letter, p1};
    if (p2)
        f += p2;
    return f + '\x17';
}

} // namespace

TEST(CheckLooks, EachLookSendsItsBytesWithTheMenusFramesAndGaps) {
    operator_script op;
    for (int i = 0; i < CHECK_LOOKS; i++)
        op.answers.push_back(key(LOOK_AS_SHOWN));
    check_device d = looked(op);
    EXPECT_EQ(verdicts(d), std::string(CHECK_LOOKS, 'P'));

    const std::string block(40, '\xB2');
    // The pattern changes phase at the second row of 20: positions 0, 2, 4 are blocks in the first
    // row, but 21, 23, 25 in the second, so blocks and blanks also alternate vertically.
    std::string alternating;
    for (int i = 0; i < 40; i++)
        alternating += (i % 2 == 0) == (i < 20) ? '\xB2' : ' ';
    // The twelve codes that national sets replace, six to a row: 11 characters and 9 blanks fill
    // each row of 20.
    std::string national = "# $ @ [ \\ ]         ^ ` { | } ~         ";
    // A position n travels as the character 0x30 + n, so 'X' (0x58) is 40 and 'K' (0x4B) is 27.
    std::string want = frame('P', '1') + block + frame('P', '1') + alternating +
                       frame('C', '1', 'X') + frame('P', 'K');
    // Eleven sets: the digits, then ':' which follows '9' in ASCII and selects the set the menu
    // calls A.
    for (char c : std::string("0123456789:"))
        want += frame('I', c) + frame('P', '1') + national;
    // The closing frames put back set 0 and clear positions 1 to 40, as d.left says below.
    want += frame('I', '0') + frame('C', '1', 'X');
    EXPECT_EQ(line_text(), want);

    // Every frame byte waits 10 ms for the next, the second parameter 100 ms for the ETB; the
    // text goes out without waits.
    const auto &l = script::line();
    int frames = 0;
    for (size_t i = 0; i + 1 < l.size(); i++) {
        if (l[i].byte != 0x04 || l[i + 1].byte != 0x01)
            continue;
        frames++;
        // With an ETB at offset 4 the frame has one parameter and five bytes, otherwise six. Gap k
        // == 4 therefore exists only between a second parameter and its ETB.
        size_t n = l[i + 4].byte == 0x17 ? 5 : 6;
        for (size_t k = 0; k + 1 < n; k++) {
            int64_t gap = l[i + k + 1].t_us - l[i + k].t_us;
            EXPECT_GE(gap, k == 4 ? 100000 : 10000) << "frame at byte " << i << ", gap " << k;
        }
    }
    EXPECT_EQ(frames, 2 + 2 + 2 * 11 + 2);
    // The text of each look comes straight after its frame's ETB.
    for (size_t i = 1; i < l.size(); i++) {
        // An EOT after an ETB opens another frame, whose distance from the last one is not judged
        // here.
        if (l[i - 1].byte != 0x17 || l[i].byte == 0x04)
            continue;
        EXPECT_LT(l[i].t_us - l[i - 1].t_us, 10000) << "byte " << i;
    }
    EXPECT_TRUE(op.given_back);
    EXPECT_STREQ(d.left, "left at 9600 baud, set 0, cleared (I 0, C 1 40)");
}

TEST(CheckLooks, TheOperatorIsShownTheGlassAsTheVirtualDisplayDrawsIt) {
    operator_script op;
    // The script is empty, so each look ends without a key, yet each prompt is still shown and
    // recorded.
    check_device d = looked(op);
    ASSERT_EQ(op.asked.size(), (size_t)CHECK_LOOKS);
    const check_look_prompt &full = op.asked[0];
    // Numbering carries on from the nine steps of the check, so the first look is 10.
    EXPECT_EQ(full.number, 10);
    EXPECT_STREQ(full.device, "/dev/ttyUSB0");
    std::string blocks;
    for (int i = 0; i < 20; i++)
        blocks += "\u2593";
    EXPECT_EQ(std::string(full.glass[0]), " 1 \u2590" + blocks + "\u258c");
    EXPECT_EQ(std::string(full.glass[1]), "21 \u2590" + blocks + "\u258c");
    // The cursor in reverse video only where it is judged.
    EXPECT_EQ(std::string(full.glass[0]).find("\x1b["), std::string::npos);
    // Position 27 is the seventh cell of the row that starts at 21: six blanks, the cursor,
    // thirteen blanks.
    EXPECT_EQ(std::string(op.asked[2].glass[1]),
              "21 \u2590      \x1b[7m \x1b[27m             \u258c");
    // Sweden, as its national variant has them.
    EXPECT_EQ(std::string(op.asked[3 + 5].glass[0]),
              " 1 \u2590# \u00a4 \u00c9 \u00c4 \u00d6 \u00c5         \u258c");
    EXPECT_EQ(std::string(op.asked[3 + 5].glass[1]),
              "21 \u2590\u00dc \u00e9 \u00e4 \u00f6 \u00e5 \u00fc         \u258c");
    EXPECT_STREQ(op.asked[3 + 5].title, "look: set 5 Sweden, its 12 characters");
    // The report keeps the glass without the cursor.
    EXPECT_TRUE(d.look[2].looked);
    EXPECT_EQ(std::string(d.look[2].glass[1]), "21 \u2590                    \u258c");
}

TEST(CheckLooks, EachAnswerMakesItsStepAndNonePassesWithoutAKey) {
    operator_script op;
    op.answers = {key(LOOK_AS_SHOWN, "", 2300000), key(LOOK_NOT_AS_SHOWN, "3 and 4 dark"),
                  key(LOOK_NOT_AS_SHOWN), key(LOOK_SKIP, "", 800000)};
    check_device d = looked(op);
    // The rest get no key.
    EXPECT_EQ(verdicts(d), "PFFS" + std::string(CHECK_LOOKS - 4, 'S'));
    EXPECT_STREQ(d.look[0].received, "the operator: y, as shown, after 2.3 s");
    EXPECT_STREQ(d.look[1].note, "not as shown: 3 and 4 dark");
    EXPECT_STREQ(d.look[2].note, "not as shown (no note)");
    EXPECT_STREQ(d.look[3].note, "skipped by the operator after 0.8 s");
    EXPECT_STREQ(d.look[4].note, "skipped: no key within 120 s");
    EXPECT_EQ(check_status(&d), CHECK_FAILED);
    EXPECT_EQ(check_step_count(&d), (int)CHECK_STEPS + (int)CHECK_LOOKS);
    EXPECT_STREQ(check_step_name(&d, CHECK_STEPS + 2), "look: the cursor at position 27");
}

TEST(CheckLooks, AStopWhileTheOperatorLooksSkipsTheRestAndLeavesTheDisplayAsItIs) {
    operator_script op;
    op.answers = {key(LOOK_AS_SHOWN), key(LOOK_STOPPED)};
    stop_signal = 0;
    // The stop comes while the second look waits.
    struct stopper {
        // A local struct's static function can serve as a plain callback. asked still holds one
        // entry when the second prompt arrives, because scripted_ask records it afterwards; the
        // signal is therefore set before that look gets its answer.
        static void ask(const check_look_prompt *p, check_look_answer *a) {
            if (p && the_operator->asked.size() == 1)
                stop_signal = SIGINT;
            scripted_ask(p, a);
        }
    };
    // Repeats the set-up of looked(), which always passes scripted_ask and so cannot take this
    // callback.
    fresh();
    the_operator = &op;
    static check_device d;
    memset(&d, 0, sizeof d);
    check_look_run(&d, stopper::ask, stop_when_asked);
    EXPECT_EQ(verdicts(d), "PS" + std::string(CHECK_LOOKS - 2, 'S'));
    EXPECT_STREQ(d.look[1].note, "interrupted at step 11 (Interrupt)");
    EXPECT_STREQ(d.look[2].note, "skipped: interrupted at step 11");
    EXPECT_STREQ(d.look[13].note, "skipped: interrupted at step 11");
    EXPECT_EQ(d.interrupted, SIGINT);
    // Neither the look at set 0 nor the closing clean-up may have been sent, and both would begin
    // with this frame.
    EXPECT_EQ(line_text().find(frame('I', '0')), std::string::npos);
    EXPECT_STREQ(d.left, "interrupted at step 11: left at 9600 baud as it was");
    EXPECT_TRUE(op.given_back);
}

TEST(CheckLooks, ADisplayThatDidNotAnswerAtStartUpIsNotLookedAt) {
    operator_script op;
    fresh();
    the_operator = &op;
    static check_device d;
    memset(&d, 0, sizeof d);
    // Step 0 keeps its zero verdict and the others are skipped: the picture left by a display that
    // gave no answer at start-up.
    for (int i = 1; i < CHECK_STEPS; i++)
        d.step[i].verdict = VERDICT_SKIPPED;
    check_look_run(&d, scripted_ask, nullptr);
    EXPECT_EQ(verdicts(d), std::string(CHECK_LOOKS, 'S'));
    EXPECT_STREQ(d.look[0].note, "skipped: no answer at start-up");
    EXPECT_TRUE(op.asked.empty());
    EXPECT_TRUE(script::line().empty());
}

// Pulled inside a look's text or inside its frame: the look is failed as the read-back steps
// fail a step whose device went away, the operator is not asked about a glass that cannot be
// there, and nothing after it is said to be sent.
TEST(CheckLooks, ADevicePulledDuringALookIsNamedAndTheRestAreNotLookedAt) {
    struct pulled {
        const char *where;
        int look;            // from 0
        uint8_t after, byte; // it is pulled as `byte` goes out after `after` (0: after any)
        int count;           // the count-th time
        const char *sent;    // what the look says it sent
    };
    const pulled cases[] = {
        {"in the full block's text", 0, 0, 0xB2, 20,
         "P 1, 40 x B2 (not sent whole: the device went away)"},
        {"in the frame of set 1", 4, 'I', '1', 1, "I 1 (not sent whole: the device went away)"},
    };
    for (const pulled &c : cases) {
        SCOPED_TRACE(c.where);
        operator_script op;
        for (int i = 0; i < CHECK_LOOKS; i++)
            op.answers.push_back(key(LOOK_AS_SHOWN));
        static const pulled *now;
        static int seen;
        static uint8_t before;
        now = &c;
        seen = 0;
        before = 0;
        script::far_end(nullptr);
        fresh();
        script::far_end([](uint8_t b, uint8_t) {
            if (b == now->byte && (!now->after || before == now->after) && ++seen == now->count)
                script::unplug();
            before = b;
        });
        the_operator = &op;
        static check_device d;
        memset(&d, 0, sizeof d);
        check_look_run(&d, scripted_ask, nullptr);
        script::far_end(nullptr);

        EXPECT_EQ(verdicts(d), std::string((size_t)c.look, 'P') + "G" +
                                   std::string((size_t)(CHECK_LOOKS - c.look - 1), 'S'));
        const check_step &s = d.look[c.look];
        EXPECT_STREQ(s.note, "the device is gone (Input/output error): not checked further");
        EXPECT_STREQ(s.sent, c.sent);
        EXPECT_FALSE(s.looked);
        EXPECT_EQ(op.asked.size(), (size_t)c.look);
        EXPECT_STREQ(d.look[CHECK_LOOKS - 1].note, "skipped: device gone");
        EXPECT_EQ(check_status(&d), CHECK_UNUSABLE);
        char left[sizeof d.left];
        snprintf(left, sizeof left,
                 "the display's state is not known: the device is gone (Input/output error) "
                 "since step %d",
                 CHECK_STEPS + c.look + 1);
        EXPECT_STREQ(d.left, left);
        EXPECT_TRUE(op.given_back);
    }
}
