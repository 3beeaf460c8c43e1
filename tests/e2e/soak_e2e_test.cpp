// dspdemo --check --repeat / --for: a soak against dspsim, flaky on purpose or unplugged and back,
// with its live lines, its summary and its JUnit XML.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program.h"
#include "harness/scratch_dir.h"

namespace {

using harness::program;

program dspsim(const std::vector<std::string> &args) {
    std::vector<std::string> all = {DSPSIM_BIN};
    all.insert(all.end(), args.begin(), args.end());
    program sim = program::start(all);
    EXPECT_TRUE(sim.wait_text("linked as")) << sim.screen().text();
    return sim;
}

void end(program &sim) {
    kill(sim.pid(), SIGTERM);
    EXPECT_TRUE(sim.wait_exit());
}

// The figures of a summary line: "DEV: FAIL, 10 rounds in 0:00:41, 2 failed; 260 exchanges,
// 2 wrong (7.7 per 1,000); ...".
struct summary {
    bool found = false;
    std::string verdict;
    unsigned rounds = 0, failed = 0, exchanges = 0, wrong = 0, reconnects = 0;
};

summary summary_of(const std::string &out, const std::string &dev) {
    std::smatch m;
    summary s;
    std::regex re(dev + ": ([A-Z ]+)[^,]*, ([0-9]+) rounds in [0-9:]+, ([0-9]+) failed; ([0-9]+) "
                        "exchanges, ([0-9]+) wrong .*; ([0-9]+) reconnects");
    if (!std::regex_search(out, m, re))
        return s;
    s.found = true;
    s.verdict = m[1];
    s.rounds = (unsigned)std::stoul(m[2]);
    s.failed = (unsigned)std::stoul(m[3]);
    s.exchanges = (unsigned)std::stoul(m[4]);
    s.wrong = (unsigned)std::stoul(m[5]);
    s.reconnects = (unsigned)std::stoul(m[6]);
    return s;
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

// What the line carried, from the summary of the check's trace: "# view-data exchanges 259:
// 259 answered, 0 time-outs, 0 overflows".
struct carried {
    bool found = false;
    unsigned exchanges = 0, answered = 0;
};

carried carried_of(const std::string &trace) {
    std::smatch m;
    carried c;
    if (!std::regex_search(trace, m,
                           std::regex("# view-data exchanges ([0-9]+): ([0-9]+) answered")))
        return c;
    c.found = true;
    c.exchanges = (unsigned)std::stoul(m[1]);
    c.answered = (unsigned)std::stoul(m[2]);
    return c;
}

// Whether the far end fell behind the line, by its own trace: it read two bytes of a frame,
// which the PC sends 10 ms apart (100 ms before the ETB of a second parameter), at once or more
// than 150 ms apart, or it answered a request more than 150 ms after reading it. A far end late
// by more than the 99 ms a display gets to take a new rate, or the second a reply may take,
// misses the request; the PC rightly calls it a time-out.
bool fell_behind(const std::string &trace) {
    static const std::regex late("gaps ([0-9. ]+) ms|first byte after ([0-9.]+) ms");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), late);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[2].matched) {
            if (std::stod((*it)[2].str()) > 150)
                return true;
            continue;
        }
        std::istringstream gaps((*it)[1].str());
        for (double ms; gaps >> ms;)
            if (ms < 1 || ms > 150)
                return true;
    }
    return false;
}

} // namespace

// Eight displays that each answer one request in 100 wrongly, ten rounds each: some 2,080
// exchanges, and the wrong ones counted come within the binomial spread of 1 in 100 (20.8, sd
// 4.5). A wrong answer is counted once, not again at the next read-back that is right. Every
// exchange on the line is counted, checked against the trace of each display's check.
//
// A flaky display's answers always come, whole; a request it leaves unanswered is one its far
// end (dspsim, on a loaded machine) read too late. The check rightly times it out, and its next
// steps change with it (a rate the display missed ends the sweep early; a start-up unanswered
// has the display looked for at every rate and the round failed), so such a display is held to
// its trace alone, and only where its far end's own trace shows it fell behind; the spread then
// allows for its unanswered requests, which may or may not be counted wrong, and nothing more.
TEST(Soak, AFlakyDisplaysFailureRateLandsInItsBinomialSpread) {
    harness::scratch_dir dir;
    const int displays = 8, rounds = 10;
    std::vector<program> sims;
    std::string cmd = std::string("exec ") + DSPDEMO_BIN + " --check --repeat " +
                      std::to_string(rounds) + " --junit " + dir / "soak.xml" + " --trace " +
                      dir / "pc.txt";
    for (int i = 0; i < displays; i++) {
        std::string link = dir / ("d" + std::to_string(i));
        sims.push_back(
            dspsim({"--link", link, "--fault", "flaky=100", "--seed", std::to_string(1000 + i),
                    "--trace", dir / ("far" + std::to_string(i) + ".txt")}));
        cmd += " " + link;
    }
    program soak = program::start({"/bin/sh", "-c", cmd + " > " + dir / "out.txt"});
    ASSERT_TRUE(soak.wait_exit(110000)) << soak.screen().text();
    for (program &s : sims)
        end(s);
    std::string out = dir.read("out.txt");
    unsigned answered = 0, unanswered_all = 0, wrong = 0;
    for (int i = 0; i < displays; i++) {
        std::string link = dir / ("d" + std::to_string(i));
        summary s = summary_of(out, link);
        ASSERT_TRUE(s.found) << link << "\n" << out;
        std::string trace = dir.read("pc.txt." + std::to_string(i + 1));
        carried c = carried_of(trace);
        ASSERT_TRUE(c.found) << trace;
        EXPECT_EQ(s.rounds, (unsigned)rounds);
        EXPECT_EQ(s.exchanges, c.exchanges) << out;
        unsigned unanswered = c.exchanges - c.answered;
        if (unanswered == 0) {
            // 26 a round, but for a clear 5-8 that failed: the check goes on to the next step.
            EXPECT_LE(s.exchanges, 26u * rounds) << out;
            EXPECT_GE(s.exchanges, 26u * rounds - s.failed) << out;
        } else {
            std::string far = dir.read("far" + std::to_string(i) + ".txt");
            EXPECT_TRUE(fell_behind(far))
                << unanswered << " requests of " << link << " unanswered, and its far end kept up";
        }
        EXPECT_EQ(s.reconnects, 0u);
        EXPECT_LE(s.failed, s.wrong);
        EXPECT_EQ(s.verdict, s.wrong ? "FAIL" : "PASS");
        answered += c.answered;
        unanswered_all += unanswered;
        wrong += s.wrong;
        // Without a terminal a line per period: the soak takes some 40 s, a period 10 s.
        EXPECT_GE(count_of(out, link + ": 0:00:"), 2) << out;
    }
    double mean = answered / 100.0, sd = std::sqrt(answered * 0.01 * 0.99);
    EXPECT_GE(wrong, mean - 3 * sd) << out;
    EXPECT_LE(wrong - unanswered_all, mean + 3 * sd) << out;
    EXPECT_EQ(soak.status(), wrong ? 1 : 0) << out;

    std::string xml = dir.read("soak.xml");
    EXPECT_EQ(count_of(xml, "<testsuite "), displays);
    EXPECT_EQ(count_of(xml, "<testcase "), displays * 10);
    EXPECT_NE(xml.find(" exchanges wrong\" type=\"mismatch\">round "), std::string::npos) << xml;
}

// Unplugged in the middle of a soak and plugged in again: the soak waits for the display, takes
// it again and counts it; the round it left is not held against the display. On a terminal the
// live line says so while it waits.
TEST(Soak, ADisplayThatGoesAwayIsWaitedForAndTakenAgain) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp";
    program sim = dspsim({"--link", link});
    program soak =
        program::start({DSPDEMO_BIN, "--check", "--for", "20s", "--junit", dir / "soak.xml", link},
                       {"NO_COLOR=1"}, {25, 100});
    ASSERT_TRUE(soak.wait_text(link + ": 0:00:0", 15000)) << soak.screen().text();
    end(sim);
    ASSERT_TRUE(soak.wait_text("gone, waiting for it", 10000)) << soak.screen().text();
    program back = dspsim({"--link", link});
    ASSERT_TRUE(soak.wait_exit(40000)) << soak.screen().text();
    end(back);
    summary s = summary_of(soak.out(), link);
    ASSERT_TRUE(s.found) << soak.out();
    EXPECT_EQ(s.reconnects, 1u) << soak.out();
    EXPECT_EQ(s.failed, 0u) << soak.out();
    EXPECT_EQ(s.wrong, 0u) << soak.out();
    EXPECT_GE(s.rounds, 2u) << soak.out();
    EXPECT_NE(soak.out().find("rounds cut short by it"), std::string::npos) << soak.out();
    EXPECT_EQ(soak.status(), 0) << soak.out();
}

// A display left at 1200 baud: the first round looks for it at the other rates and sets it back
// to 9600. The requests of that search, made at rates it was not on, are no wrong answers.
TEST(Soak, ItsOwnSearchForTheDisplaysRateIsNoWrongAnswer) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp";
    program sim = dspsim({"--link", link, "--baud", "1200"});
    program soak =
        program::start({DSPDEMO_BIN, "--check", "--repeat", "2", link}, {"NO_COLOR=1"}, {25, 100});
    ASSERT_TRUE(soak.wait_exit(60000)) << soak.screen().text();
    end(sim);
    summary s = summary_of(soak.out(), link);
    ASSERT_TRUE(s.found) << soak.out();
    EXPECT_EQ(s.rounds, 2u) << soak.out();
    EXPECT_EQ(s.failed, 0u) << soak.out();
    EXPECT_EQ(s.wrong, 0u) << soak.out();
    EXPECT_EQ(soak.status(), 0) << soak.out();
}

// A display that never answers fails every round; one that goes away in the first round and
// does not come back leaves a soak without a single exchange, which fails too; bad counts and
// durations are refused before anything is sent.
TEST(Soak, ASoakWithoutAGoodExchangeFailsAndBadArgumentsAreRefused) {
    harness::scratch_dir dir;
    std::string link = dir / "silent";
    program sim = dspsim({"--link", link, "--fault", "silent"});
    program soak = program::start({DSPDEMO_BIN, "--check", "--repeat", "2", link}, {"NO_COLOR=1"});
    ASSERT_TRUE(soak.wait_exit(20000)) << soak.screen().text();
    end(sim);
    EXPECT_EQ(soak.status(), 1) << soak.out();
    summary s = summary_of(soak.out(), link);
    EXPECT_EQ(s.verdict, "FAIL");
    EXPECT_EQ(s.failed, 2u);
    // Every request unanswered: at 9600 baud and at each rate it was looked for at.
    EXPECT_GE(s.wrong, 2u);
    EXPECT_EQ(s.wrong, s.exchanges);

    link = dir / "brief";
    std::string trace = dir / "brief.txt";
    program brief = dspsim({"--link", link, "--trace", trace});
    program gone = program::start({DSPDEMO_BIN, "--check", "--for", "6s", link}, {"NO_COLOR=1"});
    // Gone as soon as the first round has begun.
    ASSERT_TRUE(gone.pump(
        5000, [&] { return dir.read("brief.txt").find("L start-up") != std::string::npos; }));
    end(brief);
    ASSERT_TRUE(gone.wait_exit(20000)) << gone.screen().text();
    EXPECT_EQ(gone.status(), 1) << gone.out();
    EXPECT_NE(gone.out().find("; no exchange at all"), std::string::npos) << gone.out();
    EXPECT_EQ(summary_of(gone.out(), link).rounds, 0u) << gone.out();

    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--check", "--repeat", "0"}, "--repeat takes a number of rounds from 1, not '0'"},
        {{"--check", "--repeat", "ten"}, "--repeat takes a number of rounds from 1, not 'ten'"},
        {{"--check", "--for", "8x"}, "--for takes a duration such as 8h"},
        {{"--check", "--for", "1h30"}, "--for takes a duration such as 8h"},
        {{"--check", "--for", "0s"}, "--for takes a duration such as 8h"},
        {{"--repeat", "3"}, "--repeat and --for go with --check"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {DSPDEMO_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        program p = program::start(argv);
        ASSERT_TRUE(p.wait_exit());
        EXPECT_EQ(p.status(), 2) << c.says;
        EXPECT_NE(p.out().find(c.says), std::string::npos) << p.out();
    }
}

// A soak's trace keeps the rounds that failed in full, and of those that passed only their
// count: three rounds of a display that answers right leave one line for the three and the
// device's opening; a display that answers wrongly now and then leaves each failed round whole.
TEST(Soak, ItsTraceKeepsTheFailedRoundsAndCountsThePassedOnes) {
    for (bool flaky : {false, true}) {
        SCOPED_TRACE(flaky ? "a flaky display" : "a good display");
        harness::scratch_dir dir;
        std::string link = dir / "dsp";
        std::vector<std::string> sim_args = {"--link", link};
        if (flaky)
            sim_args.insert(sim_args.end(), {"--fault", "flaky=20", "--seed", "7"});
        program sim = dspsim(sim_args);
        program soak = program::start(
            {DSPDEMO_BIN, "--check", "--repeat", "3", "--trace", dir / "t.txt", link},
            {"NO_COLOR=1"}, {25, 100});
        ASSERT_TRUE(soak.wait_exit(60000)) << soak.screen().text();
        end(sim);
        summary s = summary_of(soak.out(), link);
        ASSERT_TRUE(s.found) << soak.out();
        std::string t = dir.read("t.txt");
        // Each round begins with the start-up frame.
        EXPECT_EQ(count_of(t, "→ L start-up"), (int)s.failed) << t;
        EXPECT_EQ(count_of(t, " · opened "), 1) << t;
        EXPECT_NE(t.find("\n# summary after "), std::string::npos) << t;
        if (!flaky) {
            EXPECT_NE(t.find("\n# rounds 1 to 3 passed: their events are not kept\n"),
                      std::string::npos)
                << t;
        } else {
            EXPECT_GT(s.failed, 0u) << soak.out();
        }
    }
}
