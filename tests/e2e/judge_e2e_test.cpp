// dspdemo --check --judge: a judge of the test's own reads the glass dspsim shows (--glass), as
// a camera would, and judges it against what the check says the glass must show; judges that
// hang, crash, flood or are not there never hang or end the check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/detached.h"
#include "harness/line.h"
#include "harness/scratch_dir.h"
#include "tests/harness/sim_link.h"

namespace {

using ran = harness::ran_to_files;

// dspdemo run as a line's test machine runs it: no terminal, its streams to files.
ran dspdemo(const harness::scratch_dir &dir, std::vector<std::string> args) {
    args.insert(args.begin(), DSPDEMO_BIN);
    return harness::run_to_files(dir.path(), args,
                                 {"DSPDEMO_COM1", "DSPDEMO_COM2", "NO_COLOR=1", "LC_ALL=C.UTF-8"});
}

// dspsim at a link in the folder, its glass in a file there.
class sim : public harness::sim_link {
  public:
    sim(const harness::scratch_dir &dir, const std::string &name, const std::string &fault = "")
        : sim_link(DSPSIM_BIN, dir / name, options(dir / (name + ".glass"), fault)),
          glass_(dir / (name + ".glass")) {
        EXPECT_TRUE(offered()) << "dspsim did not offer " << path();
    }
    const std::string &glass() const { return glass_; }

  private:
    static std::vector<std::string> options(const std::string &glass, const std::string &fault) {
        std::vector<std::string> args = {"--glass", glass};
        if (!fault.empty())
            args.insert(args.end(), {"--fault", fault});
        return args;
    }
    std::string glass_;
};

std::string script(const harness::scratch_dir &dir, const std::string &name,
                   const std::string &body) {
    std::string path = dir.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// The camera of the test: the glass dspsim shows against the one the check expects, position
// by position, and every fact it was given to a log.
std::string camera(const harness::scratch_dir &dir, const std::string &glass) {
    return script(dir, "camera",
                  "printf '%s|%s|%s|%s|%s\\n' \"$DSPDEMO_STEP\" \"$DSPDEMO_SET\" "
                  "\"$DSPDEMO_DEVICE\" \"$DSPDEMO_UNIT\" \"$DSPDEMO_EXPECT_HEX\" >> " +
                      dir / "facts" +
                      "\n"
                      "seen=$(cat " +
                      glass +
                      ")\n"
                      "if [ \"$seen\" = \"$DSPDEMO_EXPECT\" ]; then\n"
                      "  echo \"confidence=0.98 image=" +
                      dir / "shot.png" +
                      " note=read the glass\"\n"
                      "  exit 0\n"
                      "fi\n"
                      "echo 'confidence=0.91 note=the glass differs'\n"
                      "echo \"seen     |$seen|\"\n"
                      "echo \"expected |$DSPDEMO_EXPECT|\"\n"
                      "exit 1\n");
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

TEST(CheckJudge, AJudgeReadingTheGlassPassesEachGlassOfAHealthyDisplay) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    ran r = dspdemo(dir, {"--check", "--verbose", "--judge", camera(dir, s.glass()), "--unit",
                          "SN-0042", "--junit", dir / "r.xml", s.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Steps 2 to 6 and the 11 sets of step 7, each judged as expected.
    EXPECT_EQ(count_of(r.out, "judge: the glass"), 16) << r.out;
    EXPECT_EQ(count_of(r.out, "as expected: read the glass"), 16) << r.out;
    EXPECT_NE(r.out.find("judge     confidence 0.98, image " + dir / "shot.png"), std::string::npos)
        << r.out;
    // The verbose report shows the glass each step must show, under the step.
    EXPECT_NE(
        r.out.find("41 bytes to ETB\n       glass     |abcdefghijklmnopqrstHELLOz0123456789ABCD|"),
        std::string::npos)
        << r.out;
    std::string shaded;
    for (int i = 0; i < 40; i++)
        shaded += "▓";
    EXPECT_NE(r.out.find("       set A     |" + shaded + "|"), std::string::npos) << r.out;
    // The facts it was given: step, set, device and unit, and the positions' bytes.
    std::string facts = dir.read("facts");
    EXPECT_EQ(count_of(facts, "\n"), 16) << facts;
    std::string blanks, fills;
    for (int i = 0; i < 40; i++) {
        blanks += i ? " 20" : "20";
        fills += i ? " B2" : "B2";
    }
    EXPECT_EQ(facts.substr(0, facts.find('\n')), "2||" + s.path() + "|SN-0042|" + blanks);
    EXPECT_NE(facts.find("7|A|" + s.path() + "|SN-0042|" + fills + "\n"), std::string::npos)
        << facts;
    // In JUnit each judgement is a testcase, its picture an attachment, and the glass a step
    // must show is in its testcase's output.
    std::string xml = dir.read("r.xml");
    EXPECT_EQ(count_of(xml, "[[ATTACHMENT|" + dir / "shot.png" + "]]"), 16) << xml;
    EXPECT_NE(xml.find("name=\"15 judge: the glass of step 7 with set 0 USA\""), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("glass |abcdefghijklmnopqrstHELLOz0123456789ABCD|"), std::string::npos)
        << xml;
}

// The display answers every read-back rightly while one position of its glass shows another
// character: only the judge finds it.
TEST(CheckJudge, AJudgeFindsAGlassThatDiffersInOnePositionWhileTheAnswersAreRight) {
    harness::scratch_dir dir;
    sim s(dir, "dsp", "wrong-glyph");
    ran r = dspdemo(dir, {"--check", "--judge", camera(dir, s.glass()), s.path()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Each of the nine steps' rows says pass (searched for, not matched with std::regex, which
    // runs out of stack on a whole report under the sanitizers).
    for (int step = 1; step <= 9; step++) {
        size_t row = r.out.find("\n  " + std::to_string(step) + "  ");
        ASSERT_NE(row, std::string::npos) << step << "\n" << r.out;
        std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
        EXPECT_NE(line.find(" pass "), std::string::npos) << line;
    }
    EXPECT_EQ(count_of(r.out, "not as expected: the glass differs"), 16) << r.out;
    // What the camera saw beside what was expected: position 13 shows the next character.
    EXPECT_NE(r.out.find("output    seen     |abcdefghijkllnopqrstuvwxyz0123456789ABCD|"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("FAIL, 9 of 25 steps passed; failed: 10 11 12"), std::string::npos)
        << r.out;
}

// Judges that cannot give a verdict: each is "could not judge", the check goes on to its end
// and ends with the status of a step not comparable.
TEST(CheckJudge, AJudgeThatHangsCrashesFloodsOrIsNotThereCouldNotJudge) {
    struct bad_judge {
        const char *name;
        std::string body; // the script; empty: a judge that is not there
        const char *note; // what each of its judgements says
    };
    harness::scratch_dir dir;
    const bad_judge judges[] = {
        // It and what it started run on: both are killed at the time-out.
        {"hangs", "sleep 300 & echo $! > " + dir / "child" + "\nexec sleep 300\n",
         "could not judge: no verdict within 1 s; the judge and its"},
        {"crashes", "kill -SEGV $$\n", "could not judge: the judge ended by signal 11"},
        {"exit 3", "echo confidence=0.5\nexit 3\n", "could not judge: exit status 3"},
        {"not there", "", "could not judge: exit status 127 (the command was not found)"},
        // Megabytes of output without a line end, and then a verdict: it is read to its end.
        {"floods", "head -c 4000000 /dev/zero | tr '\\0' x\nexit 0\n", "as expected"},
    };
    for (const bad_judge &j : judges) {
        SCOPED_TRACE(j.name);
        sim s(dir, "dsp");
        std::string judge = j.body.empty() ? dir / "no-such-judge" : script(dir, "judge", j.body);
        int64_t t0 = harness::now_ns();
        ran r = dspdemo(dir, {"--check", "--judge", judge, "--judge-timeout", "1", s.path()});
        double took = (double)(harness::now_ns() - t0) / 1e9;
        EXPECT_EQ(r.status, j.body.rfind("head", 0) == 0 ? 0 : 3) << r.out << r.err;
        EXPECT_EQ(count_of(r.out, j.note), 16) << r.out;
        // Each of the nine steps was still done and passed.
        EXPECT_NE(r.out.find("printer on and off                                pass"),
                  std::string::npos)
            << r.out;
        if (j.body.rfind("head", 0) == 0) {
            EXPECT_NE(r.out.find("more bytes not kept"), std::string::npos);
            EXPECT_LT(r.out.size(), 16u * 4000) << "the output kept is bounded";
        }
        if (j.body.rfind("sleep", 0) == 0) {
            EXPECT_LT(took, 60) << "16 time-outs of 1 s and the check";
            pid_t child = (pid_t)std::stol(dir.read("child"));
            EXPECT_NE(kill(child, 0), 0) << "what the judge started outlived its time-out";
        }
    }
}

// The unit and the device reach the judge as values, never as part of a command.
TEST(CheckJudge, TheFactsReachTheJudgeOnlyThroughItsEnvironment) {
    harness::scratch_dir dir;
    sim s(dir, "dsp");
    const std::string unit = "$(touch " + dir / "ran" + ")`touch " + dir / "ran" + "`'\"\\";
    std::string judge =
        script(dir, "judge", "printf '%s' \"$DSPDEMO_UNIT\" > " + dir / "unit" + "\nexit 0\n");
    ran r = dspdemo(dir, {"--check", "--judge", judge, "--unit", unit, s.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("unit"), unit);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

} // namespace
