// The check's reports from results made by hand: what any byte of an answer or a device name
// becomes in the JUnit XML and in the table, and what the verdicts make of the exit status.
#include "check/check.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

namespace {

std::string written(bool junit, const std::vector<check_device> &devs, bool utf8 = true,
                    bool colour = false) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (junit)
        EXPECT_TRUE(check_junit(f, devs.data(), (int)devs.size()));
    else
        check_report(f, devs.data(), (int)devs.size(), utf8, colour);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

check_device passed(const char *name) {
    check_device d = {};
    snprintf(d.name, sizeof d.name, "%s", name);
    for (check_step &s : d.step)
        s.verdict = VERDICT_PASS;
    return d;
}

// Every byte a display could send, in an answer that was not comparable.
check_device with_every_byte(const char *name) {
    check_device d = passed(name);
    check_step &s = d.step[1];
    s.verdict = VERDICT_NOT_COMPARABLE;
    snprintf(s.note, sizeof s.note, "read-back not comparable");
    s.answer.len = (int)sizeof s.answer.bytes;
    for (int i = 0; i < s.answer.len; i++)
        s.answer.bytes[i] = (uint8_t)(1 + i * 5);
    check_step &t = d.step[2];
    t.verdict = VERDICT_FAIL;
    t.compared = true;
    for (int i = 0; i < CHECK_POSITIONS; i++) {
        t.expected[i] = (uint8_t)('<' + (i & 1) * ('&' - '<'));
        t.got[i] = (uint8_t)(0xC0 + i);
    }
    return d;
}

TEST(CheckJunit, AnyAnswerBytesAndAnyDeviceNameGiveWellFormedXml) {
    std::string x = written(true, {with_every_byte("/dev/a&b<\"'>\x01\x1f\x7f\xc3\x28\xe2\x82")});
    for (unsigned char c : x)
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << (int)c;
    EXPECT_NE(x.find("name=\"/dev/a&amp;b&lt;&quot;&apos;&gt;\\x01\\x1F\x7f\\xC3(\\xE2\\x82\""),
              std::string::npos)
        << x;
    // The display's bytes as their glyphs, markup escaped: 01 as ☺, '<' and '&' as entities.
    EXPECT_NE(x.find("received |☺"), std::string::npos) << x;
    EXPECT_NE(x.find("expected |&lt;&amp;&lt;&amp;"), std::string::npos) << x;
    EXPECT_EQ(x.find("<&"), std::string::npos);
    EXPECT_NE(x.find("tests=\"9\" failures=\"1\" errors=\"1\" skipped=\"0\""), std::string::npos);
}

TEST(CheckReport, WithoutUtf8OnlyAsciiIsWritten) {
    std::string r = written(false, {with_every_byte("/dev/x")}, false);
    for (unsigned char c : r)
        EXPECT_LT(c, 0x80);
    EXPECT_NE(r.find("NOT COMPARABLE"), std::string::npos);
    EXPECT_NE(r.find("received  |................................"), std::string::npos) << r;
}

// Stopped by a signal after steps that passed: the summary's word is not drawn as a pass.
TEST(CheckReport, AnInterruptedCheckIsNotInThePassColour) {
    check_device d = passed("dsp");
    d.interrupted = 15;
    for (int i = 3; i < 9; i++)
        d.step[i].verdict = VERDICT_SKIPPED;
    std::string s = written(false, {d}, true, true);
    size_t at = s.find("INTERRUPTED");
    ASSERT_NE(at, std::string::npos) << s;
    size_t sgr = s.rfind("\x1b[", at);
    ASSERT_NE(sgr, std::string::npos) << s;
    EXPECT_NE(s.compare(sgr, 5, "\x1b[32m"), 0) << s;
    EXPECT_EQ(s.compare(sgr, 7, "\x1b[1;33m"), 0) << s;
}

// The time a check took, in parts that add up to it: the rate sweep's frames, answers and waits
// are among them, not beside them.
TEST(CheckReport, TheTimesPartsAddUpToTheWhole) {
    check_device d = passed("/dev/ttyUSB0");
    d.time_us = 4190000;
    d.frames_us = 3280000;
    d.replies_us = 2000;
    d.sweep_us = 2100000;
    std::string r = written(false, {d});
    std::smatch m;
    static const std::regex times(R"(; ([0-9.]+) s \(([^;)]*)(;[^)]*)?\))");
    ASSERT_TRUE(std::regex_search(r, m, times)) << r;
    double whole = std::stod(m[1].str()), parts = 0;
    std::string p = m[2].str();
    static const std::regex part(R"(([0-9]+\.[0-9]+) s)");
    for (std::sregex_iterator i(p.begin(), p.end(), part), e; i != e; ++i)
        parts += std::stod((*i)[1].str());
    EXPECT_NEAR(parts, whole, 0.015) << r;
    EXPECT_NE(m[3].str().find("rate sweep 2.10 s"), std::string::npos) << r;
}

TEST(CheckStatus, AFailureOutweighsANotComparableAndAnUnusablePortBoth) {
    check_device ok = passed("a"), failed = passed("b"), other = passed("c"), gone = passed("d");
    failed.step[4].verdict = VERDICT_FAIL;
    other.step[2].verdict = VERDICT_NOT_COMPARABLE;
    gone.unusable = 1;
    struct status_case {
        std::vector<check_device> devs;
        int status;
    };
    const status_case cases[] = {
        {{ok}, CHECK_ALL_PASS},
        {{ok, other}, CHECK_NOT_COMPARABLE},
        {{other, failed}, CHECK_FAILED},
        {{failed, gone, other}, CHECK_UNUSABLE},
    };
    for (const status_case &c : cases)
        EXPECT_EQ(check_status_all(c.devs.data(), (int)c.devs.size()), c.status);
}

} // namespace
