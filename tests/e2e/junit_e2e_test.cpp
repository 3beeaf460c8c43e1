// The JUnit file of the check, the soak and the replay, read back as a CI server reads it: a
// suite per display, each row classed under its display, and what failed carrying the trace of
// its display.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "harness/detached.h"
#include "tests/harness/sim_link.h"
#include "harness/line.h"
#include "harness/scratch_dir.h"

namespace {

// What the test needs of the XML: the suites, their rows and what each row holds.
struct row {
    std::map<std::string, std::string> attr;
    std::string outcome; // "", "failure", "error" or "skipped"
    std::string out;     // system-out
};
struct suite {
    std::map<std::string, std::string> attr;
    std::vector<row> rows;
};

std::string unescaped(std::string s) {
    static const std::pair<const char *, const char *> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &e : ents)
        for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1))
            s.replace(at, strlen(e.first), e.second);
    return s;
}

std::map<std::string, std::string> attributes(const std::string &tag) {
    std::map<std::string, std::string> a;
    static const std::regex one(R"re(([a-z_]+)="([^"]*)")re");
    for (std::sregex_iterator i(tag.begin(), tag.end(), one), end; i != end; ++i)
        a[(*i)[1]] = unescaped((*i)[2]);
    return a;
}

// The text between `open` (from `at` on) and `close`, moving `at` past it; false when there is
// none. The tag's own attributes go to *head.
bool element(const std::string &x, size_t &at, const std::string &open, const std::string &close,
             std::string *head, std::string *body) {
    size_t start = x.find(open, at);
    if (start == std::string::npos)
        return false;
    size_t head_end = x.find('>', start);
    size_t end = x.find(close, head_end);
    if (head_end == std::string::npos || end == std::string::npos)
        return false;
    *head = x.substr(start + open.size(), head_end - start - open.size());
    *body = x.substr(head_end + 1, end - head_end - 1);
    at = end + close.size();
    return true;
}

// The suites of a JUnit file (std::regex recurses once a character: a whole report overflows
// the stack under the sanitizers).
std::vector<suite> parse(const std::string &x) {
    std::vector<suite> all;
    std::string head, body;
    for (size_t at = 0; element(x, at, "<testsuite ", "</testsuite>", &head, &body);) {
        suite u;
        u.attr = attributes(head);
        std::string chead, inner;
        for (size_t c = 0; element(body, c, "<testcase ", "</testcase>", &chead, &inner);) {
            row r;
            r.attr = attributes(chead);
            for (const char *o : {"failure", "error", "skipped"})
                if (inner.find(std::string("<") + o) != std::string::npos && r.outcome.empty())
                    r.outcome = o;
            std::string ohead, out;
            size_t o = 0;
            if (element(inner, o, "<system-out", "</system-out>", &ohead, &out))
                r.out = unescaped(out);
            u.rows.push_back(r);
        }
        all.push_back(u);
    }
    return all;
}

// dspsim offered at a link in dir, with a fault.
struct sim : harness::sim_link {
    sim(const harness::scratch_dir &dir, const std::string &name, const std::string &fault)
        : sim_link(DSPSIM_BIN, dir / name,
                   fault.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{"--fault", fault}) {
        EXPECT_TRUE(offered()) << "dspsim did not offer " << path();
    }
};

struct junit_case {
    const char *name;
    std::vector<std::string> args; // before --junit, --trace and the devices
};

class JunitOfEachMode : public testing::TestWithParam<junit_case> {};

// Two displays, one broken: each suite is named after its display, its rows are classed under
// it, and only the broken display's failed rows carry a trace, its own.
TEST_P(JunitOfEachMode, RowsAreClassedUnderTheirDisplayAndFailuresCarryItsTrace) {
    const junit_case &jc = GetParam();
    harness::scratch_dir dir;
    sim good(dir, "good", ""), bad(dir, "bad", "garble");
    if (std::string(jc.name) == "replay") {
        // A recording of the good display's check, replayed to both.
        pid_t rec = harness::spawn_detached(
            {DSPDEMO_BIN, "--check", "--trace", dir / "rec.txt", good.path()},
            {"DSPDEMO_COM1", "DSPDEMO_COM2"});
        ASSERT_EQ(harness::wait_status(rec), 0);
    }
    std::vector<std::string> argv = {DSPDEMO_BIN};
    for (const std::string &a : jc.args)
        argv.push_back(a == "REC" ? dir / "rec.txt" : a);
    argv.insert(argv.end(),
                {"--junit", dir / "r.xml", "--trace", dir / "t", good.path(), bad.path()});
    pid_t pid = harness::spawn_detached(argv, {"DSPDEMO_COM1", "DSPDEMO_COM2"});
    EXPECT_EQ(harness::wait_status(pid), 1);
    std::string x = dir.read("r.xml");
    std::vector<suite> suites = parse(x);
    ASSERT_EQ(suites.size(), 2u) << x;
    const std::string traces[] = {std::filesystem::canonical(dir / "t.1"),
                                  std::filesystem::canonical(dir / "t.2")};
    int failed = 0;
    for (size_t i = 0; i < 2; i++) {
        const suite &u = suites[i];
        EXPECT_EQ(u.attr.at("name"), i == 0 ? good.path() : bad.path());
        ASSERT_FALSE(u.rows.empty()) << x;
        for (const row &r : u.rows) {
            EXPECT_EQ(r.attr.at("classname"), u.attr.at("name")) << r.attr.at("name");
            bool attached = r.out.find("[[ATTACHMENT|" + traces[i] + "]]") != std::string::npos;
            bool failing = r.outcome == "failure" || r.outcome == "error";
            EXPECT_EQ(attached, failing) << u.attr.at("name") << ": " << r.attr.at("name") << "\n"
                                         << r.out;
            EXPECT_EQ(r.out.find("[[ATTACHMENT|" + traces[1 - i]), std::string::npos);
            failed += failing;
            EXPECT_TRUE(!failing || i == 1) << "the good display failed " << r.attr.at("name");
        }
    }
    EXPECT_GT(failed, 0) << x;
}

INSTANTIATE_TEST_SUITE_P(Modes, JunitOfEachMode,
                         testing::Values(junit_case{"check", {"--check"}},
                                         junit_case{"soak", {"--check", "--repeat", "1"}},
                                         junit_case{"replay", {"--replay", "REC", "--compare"}}),
                         [](const testing::TestParamInfo<junit_case> &i) { return i.param.name; });

} // namespace
