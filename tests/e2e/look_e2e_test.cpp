// dspdemo --check --look as an operator runs it: in a terminal, answering each look with a key
// (or with none), while the test reads the screen through a terminal emulator.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/detached.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "tests/harness/json_read.h"

namespace {

size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

// The testcase of the JUnit report named `name`, up to its end.
std::string testcase(const std::string &x, const std::string &name) {
    size_t at = x.find("name=\"" + name + "\"");
    if (at == std::string::npos)
        return "";
    return x.substr(at, x.find("</testcase>", at) - at);
}

std::string look_prompt(int n) {
    return "(look " + std::to_string(n) + " of 14)";
}

// Look n asked in full: its title, the glass, and the keys below them; then the time an operator
// takes to see it, for a key that follows the last one closer is taken for a key held down.
bool wait_look(harness::program &p, int n, int ms = 5000) {
    bool asked = p.pump(ms, [&] {
        const harness::screen &s = p.screen();
        int last = s.rows();
        while (last > 1 && s.row(last).empty())
            last--;
        return s.shows(look_prompt(n)) && s.row(last).find("left)") != std::string::npos;
    });
    if (asked)
        p.pump(300);
    return asked;
}

// Ended, and all it wrote read: the end of its output may still be on its way when it is
// reaped.
bool ended_with(harness::program &p, const std::string &last, int ms) {
    return p.wait_exit(ms) && p.pump(3000, [&] { return p.out().find(last) != std::string::npos; });
}

// The row of the screen that shows `text`, or 0.
int row_of(const harness::program &p, const std::string &text) {
    for (int r = p.screen().rows(); r >= 1; r--)
        if (p.screen().row(r).find(text) != std::string::npos)
            return r;
    return 0;
}

// The glass as the terminal must draw it, each row as the display's 20 positions.
const std::string BLOCK = "\u2593"; // the shaded block, 0xB2
std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

} // namespace

// y, n with a note, s, a look left without a key, then y for the rest; a key typed before any
// look was asked answers none of them.
TEST(LookE2e, EachKeyIsAStepOfItsOwnAndALookWithoutAKeyIsSkipped) {
    harness::scratch_dir dir;
    auto p = harness::program::start(
        {DSPDEMO_BIN, "--check", "--look", "--look-timeout", "3", "--junit", dir / "r.xml"},
        {"LANG=C.UTF-8"}, {40, 80});
    std::string before = p.stty();
    // Typed ahead while the read-back steps run.
    ASSERT_TRUE(p.keys("y"));

    ASSERT_TRUE(wait_look(p, 1, 60000)) << p.screen().text();
    EXPECT_TRUE(p.screen().shows(" 1 \u2590" + times(BLOCK, 20) + "\u258c"));
    EXPECT_TRUE(p.screen().shows("21 \u2590" + times(BLOCK, 20) + "\u258c"));
    // Not answered by the key typed ahead: the question stays.
    p.pump(500);
    EXPECT_FALSE(p.screen().shows(look_prompt(2)));
    ASSERT_TRUE(p.keys("y"));

    ASSERT_TRUE(wait_look(p, 2)) << p.screen().text();
    EXPECT_TRUE(p.screen().shows(" 1 \u2590" + times(BLOCK + " ", 10) + "\u258c"));
    EXPECT_TRUE(p.screen().shows("21 \u2590" + times(" " + BLOCK, 10) + "\u258c"));
    ASSERT_TRUE(p.keys("n"));
    ASSERT_TRUE(p.wait_text("What does the display show?")) << p.screen().text();
    ASSERT_TRUE(p.keys("positions 3 & 4 <dark>\r"));

    ASSERT_TRUE(wait_look(p, 3)) << p.screen().text();
    // The cursor at 27: the 7th of the lower row, in reverse video, and nothing lit.
    int lower = row_of(p, "21 \u2590");
    ASSERT_GT(lower, 0) << p.screen().text();
    // The column of the row's edge: all before it is ASCII, a byte a column.
    int edge = (int)p.screen().row(lower).find("\u2590") + 1;
    EXPECT_TRUE(p.screen().reverse(lower, edge + 7)) << p.screen().text();
    EXPECT_FALSE(p.screen().reverse(lower, edge + 6));
    EXPECT_FALSE(p.screen().reverse(lower, edge + 8));
    EXPECT_EQ(p.screen().row(lower).find(BLOCK), std::string::npos);
    ASSERT_TRUE(p.keys("s"));

    // Set 0 gets no key, and is skipped after the time-out.
    ASSERT_TRUE(wait_look(p, 4)) << p.screen().text();
    EXPECT_TRUE(p.screen().shows(" 1 \u2590# $ @ [ \\ ]"));
    EXPECT_TRUE(p.screen().shows("21 \u2590^ ` { | } ~"));
    ASSERT_TRUE(p.wait_text("no key within 3 s: skipped", 6000)) << p.screen().text();

    // The sets' own characters, as the test knows them: Sweden's and Spain's.
    const std::vector<std::pair<int, std::vector<std::string>>> sets = {
        {9, {" 1 \u2590# \u00a4 \u00c9 \u00c4 \u00d6 \u00c5", "21 \u2590\u00dc \u00e9 \u00e4"}},
        {11, {" 1 \u2590\u20a7 $ @ \u00a1 \u00d1 \u00bf", "21 \u2590^ ` \u00a8 \u00f1 } ~"}},
    };
    for (int look = 5; look <= 14; look++) {
        ASSERT_TRUE(wait_look(p, look)) << p.screen().text();
        for (const auto &s : sets) {
            if (s.first != look)
                continue;
            for (const std::string &row : s.second)
                EXPECT_TRUE(p.screen().shows(row)) << look << "\n" << p.screen().text();
        }
        ASSERT_TRUE(p.keys("y"));
    }
    ASSERT_TRUE(ended_with(p, "steps passed", 20000)) << p.screen().text();
    EXPECT_EQ(p.status(), 1) << p.out();
    EXPECT_EQ(p.stty(), before);

    const std::string &out = p.out();
    EXPECT_NE(out.find("20 of 23 steps passed; failed: 11; skipped: 12 13"), std::string::npos)
        << out;
    EXPECT_NE(out.find("not as shown: positions 3 & 4 <dark>"), std::string::npos) << out;

    std::string x = dir.read("r.xml");
    EXPECT_NE(x.find("tests=\"23\" failures=\"1\" errors=\"0\" skipped=\"2\""), std::string::npos)
        << x;
    std::string yes = testcase(x, "10 look: all 40 positions lit (the full block)");
    EXPECT_NE(yes.find("the operator: y, as shown"), std::string::npos) << yes;
    EXPECT_EQ(yes.find("<failure"), std::string::npos) << yes;
    std::string no = testcase(x, "11 look: every other position lit");
    EXPECT_NE(no.find("<failure message=\"not as shown: positions 3 &amp; 4 &lt;dark&gt;\" "
                      "type=\"not-as-shown\""),
              std::string::npos)
        << no;
    std::string skip = testcase(x, "12 look: the cursor at position 27");
    EXPECT_NE(skip.find("<skipped message=\"skipped by the operator after"), std::string::npos)
        << skip;
    std::string none = testcase(x, "13 look: set 0 USA, its 12 characters");
    EXPECT_NE(none.find("<skipped message=\"skipped: no key within 3 s\"/>"), std::string::npos)
        << none;
    // The time-out is the time the step took.
    double t = atof(none.substr(none.find("time=\"") + 6).c_str());
    EXPECT_GE(t, 3.0) << none;
    EXPECT_LT(t, 4.5) << none;
    EXPECT_EQ(count_of(x, "the operator: y, as shown"), 11u);
}

// Keys typed ahead answer no look, and a run where every look was skipped proves nothing of
// the glass: it does not pass, nor is it green in its JUnit report, and its results file says
// the glass was not judged, as the report does. On a dumb terminal the looks are asked in plain
// lines, without a sequence.
TEST(LookE2e, KeysTypedAheadAnswerNoLookAndOnlySkippedLooksDoNotPass) {
    for (const char *term : {"TERM=xterm-256color", "TERM=dumb"}) {
        SCOPED_TRACE(term);
        bool dumb = std::string(term) == "TERM=dumb";
        harness::scratch_dir dir;
        auto p = harness::program::start(
            {DSPDEMO_BIN, "--check", "--look", "--junit", dir / "r.xml", "--json", dir / "r.json"},
            {"LANG=C.UTF-8", term}, {40, 80});
        // Typed ahead while the read-back steps run: a key for every look, and then some.
        ASSERT_TRUE(p.keys(std::string(40, 'y')));
        for (int look = 1; look <= 14; look++) {
            ASSERT_TRUE(wait_look(p, look, look == 1 ? 60000 : 5000)) << p.screen().text();
            if (look == 1) {
                p.pump(500);
                EXPECT_FALSE(p.screen().shows(look_prompt(2))) << p.screen().text();
            }
            ASSERT_TRUE(p.keys("s"));
        }
        ASSERT_TRUE(ended_with(p, "steps passed", 20000)) << p.screen().text();
        EXPECT_EQ(p.status(), 3) << p.out();
        const std::string &out = p.out();
        EXPECT_EQ(out.find("the operator: y"), std::string::npos) << out;
        EXPECT_NE(out.find("NOT JUDGED (no look was answered: the glass was not judged)"),
                  std::string::npos)
            << out;
        EXPECT_NE(
            out.find("9 of 23 steps passed; skipped: 10 11 12 13 14 15 16 17 18 19 20 21 22 23"),
            std::string::npos)
            << out;
        EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
        if (dumb) {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        }

        std::string x = dir.read("r.xml");
        EXPECT_NE(x.find("tests=\"24\" failures=\"0\" errors=\"1\" skipped=\"14\""),
                  std::string::npos)
            << x;
        std::string row = testcase(x, "the glass judged by a look");
        EXPECT_NE(row.find("<error message=\"no look was answered: the glass was not judged\" "
                           "type=\"not-judged\""),
                  std::string::npos)
            << x;

        bool whole = false;
        std::string text = dir.read("r.json");
        harness::json doc = harness::read_json(text, &whole);
        ASSERT_TRUE(whole) << text;
        EXPECT_EQ(doc["exit_status"].n, 3) << text;
        const harness::json &d = doc["displays"][0];
        EXPECT_EQ(d["verdict"].s, "not judged") << text;
        EXPECT_EQ(d["why"].s, "no look was answered: the glass was not judged") << text;
        EXPECT_EQ(d["exit_status"].n, 3) << text;
        ASSERT_EQ(d["steps"].a.size(), 23u) << text;
        for (size_t i = 0; i < 23; i++)
            EXPECT_EQ(d["steps"][i]["verdict"].s, i < 9 ? "pass" : "skipped") << i;
    }
}

// A key held down, its repeats coming every 20 ms: it answers the look that was shown before
// it came, and no look after it until the key is let go.
TEST(LookE2e, AKeyHeldDownAnswersOnlyTheLookShownBeforeIt) {
    auto p =
        harness::program::start({DSPDEMO_BIN, "--check", "--look"}, {"LANG=C.UTF-8"}, {40, 80});
    ASSERT_TRUE(wait_look(p, 1, 60000)) << p.screen().text();
    // Held for 2 s; the first bursts of the repeats may come at once.
    ASSERT_TRUE(p.keys(std::string(200, 'y')));
    for (int k = 0; k < 100; k++) {
        ASSERT_TRUE(p.keys("yy"));
        p.pump(20);
    }
    p.pump(500);
    EXPECT_TRUE(p.screen().shows(look_prompt(2))) << p.screen().text();
    EXPECT_FALSE(p.screen().shows(look_prompt(3))) << p.screen().text();
    for (int look = 2; look <= 14; look++) {
        ASSERT_TRUE(wait_look(p, look)) << p.screen().text();
        ASSERT_TRUE(p.keys("s"));
    }
    ASSERT_TRUE(ended_with(p, "steps passed", 20000)) << p.screen().text();
    EXPECT_EQ(p.status(), 0) << p.out();
    EXPECT_EQ(count_of(p.out(), "the operator: y, as shown"), 1u) << p.out();
    EXPECT_NE(p.out().find("10 of 23 steps passed; skipped: 11 12 13"), std::string::npos)
        << p.out();
}

// Ctrl-C while a look waits: the check is interrupted as at any step, the report says so and
// the terminal has its modes back.
TEST(LookE2e, CtrlCWhileALookWaitsInterruptsTheCheckAndGivesTheTerminalBack) {
    auto p = harness::program::start({DSPDEMO_BIN, "--check", "--look"}, {"LANG=C.UTF-8"});
    std::string before = p.stty();
    ASSERT_TRUE(wait_look(p, 1, 60000)) << p.screen().text();
    ASSERT_TRUE(p.keys("\x03"));
    ASSERT_TRUE(ended_with(p, "the check was interrupted", 10000)) << p.screen().text();
    EXPECT_EQ(p.status(), 128 + SIGINT);
    EXPECT_FALSE(p.signalled());
    EXPECT_EQ(p.stty(), before);
    EXPECT_NE(p.out().find("interrupted at step 10"), std::string::npos) << p.out();
    EXPECT_TRUE(p.screen().shows("virtual: INTERRUPTED")) << p.screen().text();
}

// Ctrl-Z while a look waits gives the terminal its modes while stopped; continued, the look
// asks again and takes its key.
TEST(LookE2e, StoppedWhileALookWaitsTheTerminalIsTheUsersUntilContinued) {
    auto p = harness::program::start_job({DSPDEMO_BIN, "--check", "--look"}, {"LANG=C.UTF-8"});
    std::string before = p.stty();
    ASSERT_TRUE(wait_look(p, 1, 60000)) << p.screen().text();
    EXPECT_NE(p.stty(), before); // single keys, no echo
    ASSERT_TRUE(p.keys("\x1a"));
    // The job is stopped once the display's process, which asks, is stopped too: it gives the
    // terminal back before it stops, where the parent stops at once.
    auto stopped = [&] {
        if (harness::proc_state(p.job()) != 'T')
            return false;
        for (pid_t c : harness::children_of(p.job()))
            if (harness::proc_state(c) != 'T')
                return false;
        return true;
    };
    ASSERT_TRUE(p.pump(5000, stopped));
    EXPECT_EQ(p.stty(), before);
    kill(-p.job(), SIGCONT);
    ASSERT_TRUE(p.pump(5000, [&] { return p.stty() != before; }));
    ASSERT_TRUE(p.keys("y"));
    ASSERT_TRUE(wait_look(p, 2)) << p.screen().text();
    ASSERT_TRUE(p.keys("\x03"));
    ASSERT_TRUE(p.wait_exit(10000));
    EXPECT_EQ(p.stty(), before);
}

// Without a terminal to ask on, or with more than one display to look at, --look is refused
// before anything is sent.
TEST(LookE2e, WithoutATerminalOrWithSeveralDisplaysLookIsAUsageError) {
    struct usage_case {
        std::vector<std::string> args;
        bool terminal;
        const char *err;
    };
    const usage_case cases[] = {
        {{"--check", "--look"}, false, "--look needs a terminal"},
        {{"--check", "--look", "virtual", "virtual"}, true, "one display at a time"},
        {{"--look"}, true, "--look goes with --check"},
        {{"--check", "--look-timeout", "5"}, true, "--look-timeout goes with --look"},
        {{"--check", "--look", "--look-timeout", "0"}, true, "seconds from 1 to 86400, not '0'"},
        {{"--check", "--look", "--look-timeout", "2m"}, true, "seconds from 1 to 86400, not '2m'"},
    };
    for (const usage_case &c : cases) {
        std::vector<std::string> args = {DSPDEMO_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.err);
        if (c.terminal) {
            auto p = harness::program::start(args);
            ASSERT_TRUE(p.wait_exit(5000));
            EXPECT_EQ(p.status(), 2);
            EXPECT_NE(p.out().find(c.err), std::string::npos) << p.out();
            continue;
        }
        harness::scratch_dir dir;
        harness::ran_to_files r = harness::run_to_files(dir.path(), args, {"DSPDEMO_COM2"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

namespace {

// The "+gaps" lines of a far end's trace, each the gaps of one frame in ms.
std::vector<std::string> gap_lines(const std::string &trace) {
    std::vector<std::string> lines;
    std::regex re(R"( \+gaps ([0-9. ]+)ms)");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), re);
         it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    return lines;
}

// Whether a frame's gaps, as the far end saw them, are the display's: 10 ms each, 100 ms before
// the ETB of a frame of five gaps. A pseudo-terminal's reads blur an arrival by up to a
// millisecond; a byte read late on a loaded machine makes its gap long and the next one short by
// as much, so a short gap is the display's when the one before it is long by the same. A gap left
// out would be a few microseconds, and no late read makes it up.
bool gaps_kept(const std::string &line) {
    std::vector<double> gaps;
    for (size_t at = 0; at < line.size();) {
        size_t used = 0;
        try {
            gaps.push_back(std::stod(line.substr(at), &used));
        } catch (...) {
            break;
        }
        at += used;
    }
    if (gaps.size() != 4 && gaps.size() != 5)
        return false;
    for (size_t k = 0; k < gaps.size(); k++) {
        double want = k == 4 ? 100 : 10;
        if (gaps[k] >= want - 1)
            continue;
        if (k == 0 || gaps[k] < want / 2 || gaps[k - 1] + gaps[k] < 10 - 1 + want - 1)
            return false;
    }
    return true;
}

} // namespace

// Through a line to dspsim, traced at the display's end: what reached the display for the looks
// is each look's bytes in order, on the menu's frames and gaps.
TEST(LookE2e, TheLooksBytesReachTheDisplayOnTheMenusFramesAndGaps) {
    harness::scratch_dir dir;
    std::string link = dir / "dsp", trace = dir / "far.trace";
    pid_t sim = harness::spawn_detached({DSPSIM_BIN, "--link", link, "--trace", trace}, {});
    int64_t end = harness::now_ns() + 3000000000LL;
    while (!std::filesystem::is_symlink(link) && harness::now_ns() < end)
        usleep(5000);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    auto p = harness::program::start({DSPDEMO_BIN, "--check", "--look", link}, {"LANG=C.UTF-8"});
    for (int look = 1; look <= 14; look++) {
        ASSERT_TRUE(wait_look(p, look, look == 1 ? 60000 : 5000)) << p.screen().text();
        ASSERT_TRUE(p.keys("s"));
    }
    ASSERT_TRUE(ended_with(p, "steps passed", 20000)) << p.screen().text();
    // Every look skipped: the glass was not judged.
    EXPECT_EQ(p.status(), 3) << p.out();
    kill(sim, SIGTERM);
    harness::wait_status(sim);

    std::string t = dir.read("far.trace");
    size_t from = t.find("ESC S display on");
    ASSERT_NE(from, std::string::npos) << t;
    std::string looks = t.substr(from);
    // The frames' shape here; their gaps are judged below.
    const std::string g = R"(\d+\.\d+ )";
    const std::string frame = " +gaps " + g + g + g + g + "ms\\n";
    const std::string frame2 = " +gaps " + g + g + g + g + g + "ms\\n";
    const std::string any = R"([^\n]*\n)";
    std::string want = R"(P cursor 1  04 01 50 31 17)" + frame + R"([^\n]*fill 40 × '▓'  B2 × 40)" +
                       any + R"([^\n]*P cursor 1 )" + any + R"([^\n]*text '▓ ▓ ▓)" + any +
                       R"([^\n]*C clear 1..40  04 01 43 31 58 17)" + frame2 +
                       R"([^\n]*P cursor 27  04 01 50 4B 17)" + frame;
    for (const char *set : {"0 USA", "1 France", "2 Germany", "3 UK", "4 Denmark I", "5 Sweden",
                            "6 Italy", "7 Spain", "8 Japan", "9 Norway", "A Denmark II"})
        want += std::string(R"([^\n]*I set )") + set + R"(  04 01 49 3. 17)" + frame +
                R"([^\n]*P cursor 1 )" + any +
                R"([^\n]*text '# \$ @ \[ \\ \]         \^ ` \{ \| \} ~         ')" + any;
    want += R"([^\n]*I set 0 USA )" + any + R"([^\n]*C clear 1..40 )";
    std::smatch m;
    EXPECT_TRUE(std::regex_search(looks, m, std::regex(want))) << looks;
    for (const std::string &line : gap_lines(looks))
        EXPECT_TRUE(gaps_kept(line)) << line << "\n" << looks;
}
