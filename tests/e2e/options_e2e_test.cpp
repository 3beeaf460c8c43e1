// The command lines of dspdemo and dspsim: what each option does to the exit status and what
// goes to standard error and standard output, run in a terminal as a user would.
#include <gtest/gtest.h>

#include <sstream>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/program.h"

using harness::program;

namespace {

struct run_result {
    int status;
    std::string out; // what the terminal showed, \r\n folded to \n
};

// Runs `args` in a terminal with one of its output streams sent to /dev/null, so that the
// terminal shows only the other one.
run_result run(const std::vector<std::string> &args, bool show_stderr) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c", show_stderr ? "exec \"$@\" >/dev/null" : "exec \"$@\" 2>/dev/null", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = program::start(argv);
    bool ended = p.wait_exit(5000);
    p.pump(50);
    EXPECT_TRUE(ended) << args[0];
    std::string out;
    for (char c : p.out())
        if (c != '\r')
            out += c;
    return {p.status(), out};
}

std::string first_line(const std::string &s) {
    return s.substr(0, s.find('\n'));
}

struct option_case {
    const char *name;
    std::vector<std::string> args; // after the program
    bool sim;                      // dspsim, not dspdemo
    int status;
    const char *stderr_line; // the first line of standard error; "" for none
};

const option_case option_cases[] = {
    {"HelpLong", {"--help"}, false, 0, ""},
    {"HelpShort", {"-h"}, false, 0, ""},
    {"VersionLong", {"--version"}, false, 0, ""},
    {"VersionShort", {"-V"}, false, 0, ""},
    {"UnknownLong",
     {"--baud=9600"},
     false,
     2,
     "dspdemo: unknown option '--baud=9600' (try 'dspdemo --help')"},
    {"UnknownShort", {"-x"}, false, 2, "dspdemo: unknown option '-x' (try 'dspdemo --help')"},
    {"UnknownShortInACluster", {"-hx"}, false, 0, ""}, // help comes first and ends the run
    {"MissingDevice",
     {"--com1"},
     false,
     2,
     "dspdemo: option '--com1' is missing its DEV (try 'dspdemo --help')"},
    {"EmptyDevice",
     {"--com2="},
     false,
     2,
     "dspdemo: option '--com2' has an empty DEV (try 'dspdemo --help')"},
    {"AmbiguousPrefix",
     {"--com", "x"},
     false,
     2,
     "dspdemo: option '--com' is ambiguous: --com1, --com2, --compare (try 'dspdemo --help')"},
    {"UniquePrefix", {"--vers"}, false, 0, ""},
    {"NoName", {"--=x"}, false, 2, "dspdemo: unknown option '--=x' (try 'dspdemo --help')"},
    {"ArgumentToAFlag",
     {"--help=yes"},
     false,
     2,
     "dspdemo: option '--help' takes no argument (try 'dspdemo --help')"},
    {"StrayOperand",
     {"--com1", "none", "COM3"},
     false,
     2,
     "dspdemo: unexpected argument 'COM3' (try 'dspdemo --help')"},
    {"SimHelp", {"-h"}, true, 0, ""},
    {"SimVersion", {"--version"}, true, 0, ""},
    {"SimMissingPath",
     {"--link"},
     true,
     2,
     "dspsim: option '--link' is missing its PATH (try 'dspsim --help')"},
    {"SimEmptyPath",
     {"--link", ""},
     true,
     2,
     "dspsim: option '--link' has an empty PATH (try 'dspsim --help')"},
    {"SimUnknown",
     {"--rate=9600"},
     true,
     2,
     "dspsim: unknown option '--rate=9600' (try 'dspsim --help')"},
    {"SimStrayOperand",
     {"/tmp/x"},
     true,
     2,
     "dspsim: unexpected argument '/tmp/x' (try 'dspsim --help')"},
};

// Test names and failure messages name a case by its name.
void PrintTo(const option_case &c, std::ostream *os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<option_case> {};

TEST_P(CommandLine, ExitStatusAndTheOneLineOnStandardError) {
    const option_case &c = GetParam();
    std::vector<std::string> args = {c.sim ? DSPSIM_BIN : DSPDEMO_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run(args, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(first_line(r.out), c.stderr_line);
    // A complaint is one line, and nothing but it.
    if (*c.stderr_line) {
        EXPECT_EQ(r.out, std::string(c.stderr_line) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLine, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case> &i) {
                             return std::string(i.param.name);
                         });

struct program_case {
    const char *name;
    const char *bin;
    std::vector<std::string> options; // each must be in its help
};

const program_case programs[] = {
    {"dspdemo",
     DSPDEMO_BIN,
     {"--com1 DEV", "--com2 DEV", "-l, --list", "--trace FILE", "--check", "--junit FILE",
      "-h, --help", "-V, --version"}},
    {"dspsim",
     DSPSIM_BIN,
     {"--link PATH", "--fault KIND", "--trace FILE", "-h, --help", "-V, --version"}},
};

void PrintTo(const program_case &c, std::ostream *os) {
    *os << c.name;
}

class EachProgram : public testing::TestWithParam<program_case> {};

TEST_P(EachProgram, HelpGoesToStandardOutputWithinEightyColumnsAndNamesEveryOption) {
    const program_case &c = GetParam();
    run_result r = run({c.bin, "--help"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_line(r.out), std::string("Usage: ") + c.name + " [OPTION]...");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line; // the help is ASCII
    for (const std::string &o : c.options)
        EXPECT_NE(r.out.find("  " + o + " "), std::string::npos) << o << "\n" << r.out;
}

TEST_P(EachProgram, VersionIsTheProjectsAndTheCommitInAGitCheckout) {
    const program_case &c = GetParam();
    run_result r = run({c.bin, "--version"}, false);
    EXPECT_EQ(r.status, 0);
    // "dspdemo 0.1.0", and in a git checkout " (git 68d0a55)" or the like before the newline.
    std::string plain = std::string(c.name) + " " + PROJECT_VERSION;
    EXPECT_TRUE(r.out == plain + "\n" ||
                (r.out.rfind(plain + " (git ", 0) == 0 && r.out.size() > plain.size() + 8 &&
                 r.out.find(' ', plain.size() + 6) == std::string::npos &&
                 r.out.substr(r.out.size() - 2) == ")\n"))
        << r.out;
}

TEST_P(EachProgram, HelpThatCannotBeWrittenIsAFailure) {
    const program_case &c = GetParam();
    run_result r = run({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", c.bin}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.out),
              std::string(c.name) + ": cannot write to standard output: No space left on device");
}

INSTANTIATE_TEST_SUITE_P(Options, EachProgram, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<program_case> &i) {
                             return std::string(i.param.name);
                         });

TEST(Options, BothProgramsGiveTheSameVersion) {
    std::string demo = run({DSPDEMO_BIN, "-V"}, false).out;
    std::string sim = run({DSPSIM_BIN, "-V"}, false).out;
    EXPECT_EQ(demo.substr(demo.find(' ')), sim.substr(sim.find(' ')));
}

// The option names the device over the environment; the environment over the default.
TEST(Options, ComOptionWinsOverTheEnvironment) {
    harness::line com2;
    auto p = program::start({DSPDEMO_BIN, "--com2", com2.path(), "--com1", "none"},
                            {"DSPDEMO_COM2=/dev/null/not-this", "DSPDEMO_COM1=/dev/null/nor-this"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, 5)) << p.screen().text();
    EXPECT_EQ(com2.bytes(), frames::start);
    ASSERT_TRUE(p.wait_text("ESC   QUIT"));
    EXPECT_FALSE(p.screen().shows("not-this")) << p.screen().text();
    EXPECT_FALSE(p.screen().shows("nor-this")) << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
    EXPECT_EQ(p.status(), 0);
}

} // namespace
