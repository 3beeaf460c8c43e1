// A production line's check: displays named by their adapters' identity (USB serial number,
// USB port) and by a list of the line's stations, each with its unit under test, in the report
// and in JUnit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/detached.h"
#include "harness/scratch_dir.h"
#include "tests/harness/json_read.h"
#include "tests/harness/sim_link.h"

namespace fs = std::filesystem;

namespace {

using harness::json;
using harness::read_json;

using ran = harness::ran_to_files;

// Runs the program to its end with its output in files under dir; the result carries the exit
// status and both streams as text. Callers add environment entries through env, which most tests
// leave empty and the tests on a made-up machine fill from machine::env().
ran dspdemo(const harness::scratch_dir &dir, std::vector<std::string> args,
            const std::vector<std::string> &env = {}) {
    // args is a copy, so putting the program's path at its front leaves the caller's vector as it
    // was; the loops below rely on that when they reuse a mode's arguments.
    args.insert(args.begin(), DSPDEMO_BIN);
    std::vector<std::string> all = {"DSPDEMO_COM1", "DSPDEMO_COM2", "NO_COLOR=1", "LC_ALL=C.UTF-8"};
    all.insert(all.end(), env.begin(), env.end());
    return harness::run_to_files(dir.path(), args, all);
}

// A machine of the test's making below root: two USB adapters on ports 1-2.3 and 1-2.4 of a
// hub, their ttys dspsim's terminals, and /dev/serial's links as udev makes them; a dual-port
// adapter shares one serial number between its two interfaces.
struct machine {
    // The order of these members matters: root is made first because the initialisers of a and b
    // build their paths from it, and it is destroyed last, after both simulators are gone from the
    // folder.
    harness::scratch_dir root;
    harness::sim_link a, b;
    machine() : a(DSPSIM_BIN, root / "dev-a"), b(DSPSIM_BIN, root / "dev-b") {
        fs::create_directories(root.path() / "dev/serial/by-id");
        fs::create_directories(root.path() / "dev/serial/by-path");
        adapter("ttyUSB0", "2.3", "A50285BI", a.path());
        adapter("ttyUSB1", "2.4", "FT2232_X9-if00", b.path());
        // A second by-id link to the tty that already has the -if00 one. With it the serial number
        // X9 stands in two link names, while the by-path folder holds a single link for that tty,
        // so serial:X9 is ambiguous and path:1-2.4 is not.
        fs::create_symlink("../../ttyUSB1",
                           root.path() / "dev/serial/by-id/usb-FTDI_Dual_FT2232_X9-if01-port0");
    }
    // Lays out one adapter in the three places it can be looked up: the device tree under sys, the
    // tty under dev, and the two folders of links under dev/serial. The serial argument may carry
    // an interface suffix of its own: A50285BI gets "-if00-port0" appended, FT2232_X9-if00 only
    // "-port0".
    void adapter(const std::string &tty, const std::string &port, const std::string &serial,
                 const std::string &pty) {
        std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-" + port;
        // Port 2.3 with ttyUSB0 becomes usb1/1-2/1-2.3/1-2.3:1.0/ttyUSB0. Both adapters sit below
        // the directory 1-2, which is what makes path:1-2 name two devices in the test of names.
        fs::create_directories(root.path() / usb / ("1-" + port + ":1.0") / tty);
        fs::create_directories(root.path() / "sys/class/tty" / tty);
        // The link's target is the full path below the scratch root, so following it stays inside
        // the made-up tree and ends in the directory whose parents spell out the USB port.
        fs::create_symlink(root.path() / usb / ("1-" + port + ":1.0") / tty,
                           root.path() / "sys/class/tty" / tty / "device");
        // The tty is itself a link to the simulator's link, so opening dev/ttyUSB0 reaches dspsim.
        // It also gives one terminal several names, which the test of an adapter checked once
        // depends on.
        fs::create_symlink(pty, root.path() / "dev" / tty);
        std::string id = serial.find("-if") == std::string::npos
                             ? "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"
                             : "usb-FTDI_Dual_" + serial + "-port0";
        // Relative to the folder the link is in: from dev/serial/by-id, two levels up is dev,
        // where the tty was just made.
        fs::create_symlink("../../" + tty, root.path() / "dev/serial/by-id" / id);
        fs::create_symlink("../../" + tty, root.path() / "dev/serial/by-path" /
                                               ("pci-0000:00:14.0-usb-0:" + port + ":1.0-port0"));
    }
    // Has the program look for adapters below the scratch root, so what is plugged into the test
    // machine cannot change a result. A run that uses serial: or path: names needs this entry.
    std::string env() const { return "DSPDEMO_LIST_ROOT=" + root.path().string(); }
};

// One run with a judge that objects to step 4 alone, so the file must hold passes and a single
// failure side by side. The unit and the judge's note carry characters that JSON has to escape,
// and reading the file back shows whether they survive.
TEST(LineCheck, TheResultsFileReadBackHoldsEachDisplayStepGlassAndJudgement) {
    machine m;
    harness::scratch_dir dir;
    // A unit and a note with quotes, backslashes and control bytes.
    const std::string unit = "SN\"7\\\x01\ttab";
    // The exit status is the verdict: 1 for step 4, 0 for the other steps, with the same
    // confidence and note printed each time. The note ends in a control byte to see how it is
    // masked.
    std::string judge =
        dir.write("judge", "#!/bin/sh\necho 'confidence=0.5 note=said \"so\" \\ \x02'\n"
                           "[ \"$DSPDEMO_STEP\" = 4 ] && exit 1\nexit 0\n");
    // The judge is started as a program of its own, so the script needs its execute bits.
    chmod(judge.c_str(), 0755);
    ran r = dspdemo(
        dir, {"--check", "--json", dir / "r.json", "--judge", judge, "--unit", unit, m.a.path()},
        {m.env()});
    // All nine steps pass by the display's answers; the one objection of the judge is enough to
    // make the whole check end with 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The report shows the unit's control bytes as '?'.
    EXPECT_NE(r.out.find(m.a.path() + ", unit SN\"7\\??tab: FAIL"), std::string::npos) << r.out;
    // Asserted before any field is looked at, so a file that cannot be read whole stops the test
    // here with its text shown, not in a row of confusing mismatches below.
    bool whole = false;
    json doc = read_json(dir.read("r.json"), &whole);
    ASSERT_TRUE(whole) << dir.read("r.json");
    EXPECT_EQ(doc["format"].n, 1);
    EXPECT_EQ(doc["program"].s, "dspdemo");
    EXPECT_EQ(doc["mode"].s, "check");
    // The file repeats the status the process ended with, so a reader of the file alone learns the
    // same result.
    EXPECT_EQ(doc["exit_status"].n, 1);
    // ISO 8601 with the offset.
    for (const char *when : {"started", "ended"})
        EXPECT_TRUE(
            std::regex_match(doc[when].s, std::regex("20[0-9-]{8}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}")))
            << doc[when].s;
    ASSERT_EQ(doc["displays"].a.size(), 1u);
    const json &d = doc["displays"][0];
    EXPECT_EQ(d["device"].s, m.a.path());
    // The file keeps the unit byte for byte, control bytes included, whereas the report above
    // masks the 0x01 and the tab as two question marks.
    EXPECT_EQ(d["unit"].s, unit);
    EXPECT_EQ(d["verdict"].s, "fail");
    EXPECT_EQ(d["exit_status"].n, 1);
    // Nine steps of the check, then one row for each judged glass: steps 2 to 6 give 5 and the 11
    // character sets of step 7 give 11, so 16 more and 25 in all.
    ASSERT_EQ(d["steps"].a.size(), 9u + 16u);
    // Indexes count from 0 and step numbers from 1, so index 3 is step 4.
    const json &hello = d["steps"][3];
    EXPECT_EQ(hello["number"].n, 4);
    EXPECT_EQ(hello["verdict"].s, "pass");
    // Five bytes in hex with a space between them take 5 * 3 - 1 = 14 characters.
    EXPECT_EQ(hello["sent_hex"].s.substr(0, 14), "04 01 50 45 17");
    EXPECT_EQ(hello["sent_bytes"].n, 15);
    // The 40 positions of the glass and the ETB that ends the answer.
    EXPECT_EQ(hello["received_bytes"].n, 41);
    // The text starts at position 21: twenty letters, a to t, stay, HELLO replaces u to y, and z
    // follows unchanged.
    EXPECT_EQ(hello["glass"][0]["glyphs"].s, "abcdefghijklmnopqrstHELLOz0123456789ABCD");
    // Null because this glass belongs to no particular character set; the glasses of step 7,
    // checked at the end, name theirs.
    EXPECT_EQ(hello["glass"][0]["set"].k, json::NUL);
    // A judgement appears twice, inside the step it judges and as a row of its own further down.
    // The step's own verdict above stays "pass", since it speaks only of the display's answers.
    ASSERT_EQ(hello["judgements"].a.size(), 1u);
    EXPECT_EQ(hello["judgements"][0]["verdict"].s, "not as expected");
    EXPECT_EQ(hello["judgements"][0]["confidence"].n, 0.5);
    // The judge's note as it said it, the control byte shown as '?'.
    const json &judged = d["steps"][11];
    EXPECT_EQ(judged["title"].s, "judge: the glass after step 4");
    EXPECT_EQ(judged["verdict"].s, "fail");
    EXPECT_EQ(judged["note"].s, "not as expected: said \"so\" \\ ?");
    // Step 7 has a glass for each of its 11 sets, in the order they were shown, so index 10 is the
    // last one, set A.
    EXPECT_EQ(d["steps"][6]["glass"].a.size(), 11u);
    EXPECT_EQ(d["steps"][6]["glass"][10]["set"].s, "A");
}

// Six names in one run: two that lead to one adapter each, two that match two devices, and two
// that match nothing. A name that cannot be resolved must be reported with its reason and must not
// keep the good ones from being checked.
TEST(LineCheck, AdaptersByTheirSerialNumberOrUsbPortAndNamesThatMatchNoneOrTwo) {
    machine m;
    harness::scratch_dir dir;
    ran r = dspdemo(dir,
                    {"--check", "serial:A50285BI", "path:1-2.4", "serial:X9", "serial:NOPE",
                     "path:1-2", "path:1-9"},
                    {m.env()});
    // Four of the six displays could not be checked, which sets the status to 2 although the other
    // two passed.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("serial:A50285BI: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("path:1-2.4: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    // Both interfaces of the dual-port adapter carry X9. The program does not pick one; it names
    // both candidates, as the next expectation requires, so that the user can choose.
    EXPECT_NE(r.out.find("serial:X9: CANNOT CHECK (serial:X9 matches 2 devices in "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("usb-FTDI_Dual_FT2232_X9-if00-port0, usb-FTDI_Dual_FT2232_X9-if01-port0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("serial:NOPE: CANNOT CHECK (serial:NOPE: no adapter with that USB "
                         "serial number in "),
              std::string::npos)
        << r.out;
    // A hub's port leads to both adapters behind it.
    EXPECT_NE(r.out.find("path:1-2: CANNOT CHECK (path:1-2 matches 2 devices in "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("path:1-9: CANNOT CHECK (path:1-9: no adapter with that USB port in "),
              std::string::npos)
        << r.out;
}

// One adapter by its serial number, its USB port and its tty is one device: checked once, the
// other names said to be the same, never checked as a port held by another program.
TEST(LineCheck, AnAdapterNamedByItsSerialNumberItsPortAndItsTtyIsCheckedOnce) {
    // Of the four names the first three are one terminal. The tty is given as the simulator's own
    // link, not as dev/ttyUSB0, so the names can be recognised as equal only by where they lead,
    // not by their text.
    machine m;
    harness::scratch_dir dir;
    ran r = dspdemo(dir, {"--check", "serial:A50285BI", "path:1-2.3", m.a.path(), "path:1-2.4"},
                    {m.env()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The name given first is the one that gets the result; the later ones refer back to it.
    EXPECT_NE(r.out.find("serial:A50285BI: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("path:1-2.3: the same device as serial:A50285BI, checked once"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(m.a.path() + ": the same device as serial:A50285BI, checked once"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("path:1-2.4: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    // Had the same terminal been opened a second time, the run could have reported its own first
    // use as another program's.
    EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
}

// Follows a station's name and unit from the list into the report and the JUnit file. The unit
// holds characters that XML reserves, so the report must show them plain and the XML escaped.
TEST(LineCheck, AListOfDisplaysNamesEachTestsuiteAndClassWithItsUnit) {
    machine m;
    harness::scratch_dir dir;
    // The list uses each freedom of its format: a comment line, a blank line, fields parted by
    // several spaces or a tab, a comment after the fields, and one station without a unit.
    std::string list = dir.write("line", "# the line's two stations\n"
                                         "station-1  serial:A50285BI  unit=SN<0042>&\"\n"
                                         "\n"
                                         "station-2\t" +
                                             m.b.path() + "   # no unit yet\n");
    ran r = dspdemo(dir, {"--check", "--displays", list, "--junit", dir / "r.xml"}, {m.env()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("station-1: serial:A50285BI, unit SN<0042>&\": PASS"), std::string::npos)
        << r.out;
    // Without a unit the heading goes straight from the device to the verdict, with no empty ",
    // unit" in between.
    EXPECT_NE(r.out.find("station-2: " + m.b.path() + ": PASS"), std::string::npos) << r.out;
    std::string xml = dir.read("r.xml");
    EXPECT_NE(xml.find("<testsuite name=\"station-1 unit=SN&lt;0042&gt;&amp;&quot;\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"unit\" value=\"SN&lt;0042&gt;&amp;&quot;\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testsuite name=\"station-2\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"station-2\" name=\"9 printer on and off\""),
              std::string::npos)
        << xml;
    // With a list, rows are classed under their station; none may fall back to the general class
    // name.
    EXPECT_EQ(xml.find("classname=\"dspdemo.check\""), std::string::npos) << xml;
}

// Each bad list must be refused as a whole, with status 2 and a message that leads to the line at
// fault, before any display is touched.
TEST(LineCheck, AFaultInTheListOfDisplaysIsNamedByItsLine) {
    struct bad_list {
        std::string text, error;
    };
    const bad_list lists[] = {
        {"a /dev/x\nb\n", "line:2: a display needs a name and a device"},
        {"# x\na /dev/x unit=1 more\n", "line:2: expected NAME DEVICE [unit=ID], not 'more'"},
        {"a /dev/x\n\na /dev/y\n", "line:3: the name is the display's at line 1 already: a"},
        {"a /dev/x unit=\n", "line:1: unit= names no unit"},
        {"a /dev/\x1b[2Jx\n", "line:1: a control character in the line"},
        {"# nothing\n\n", "line: the list names no display"},
    };
    for (const bad_list &l : lists) {
        SCOPED_TRACE(l.error);
        harness::scratch_dir dir;
        std::string list = dir.write("line", l.text);
        ran r = dspdemo(dir, {"--check", "--displays", list});
        EXPECT_EQ(r.status, 2);
        // The list is written to a file called "line", and each expected error starts with that
        // name, so joining it to the folder gives the full path, line number and message in one
        // string.
        EXPECT_NE(r.err.find("dspdemo: " + dir / l.error), std::string::npos) << r.err;
        // No report was begun, so standard output stays empty and the reason goes to standard
        // error alone.
        EXPECT_EQ(r.out, "");
    }
    harness::scratch_dir dir;
    // A list that does not exist is refused the same way, with the system's own reason in the
    // message.
    ran r = dspdemo(dir, {"--check", "--displays", dir / "none"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none: cannot read the list of displays: No such file or directory"),
              std::string::npos)
        << r.err;
}

// A line of 64 stations at once, each judged: all 64 in the report, the JUnit XML and the
// results file.
TEST(LineCheck, SixtyFourDisplaysAtOnceEachJudgedAreAllReported) {
    harness::scratch_dir dir;
    // Held by pointer so that growing the vector moves pointers and leaves the running simulators
    // where they are. Declared after the folder, so they end before it is removed.
    std::vector<std::unique_ptr<harness::sim_link>> sims;
    std::string list;
    for (int i = 0; i < 64; i++) {
        sims.push_back(
            std::make_unique<harness::sim_link>(DSPSIM_BIN, dir / ("dsp" + std::to_string(i))));
        list += "st" + std::to_string(i) + " " + sims.back()->path() + " unit=U" +
                std::to_string(i) + "\n";
    }
    // Exit status 0 and no output is a full verdict: as expected, without a confidence or a note.
    std::string judge = dir.write("judge", "#!/bin/sh\nexit 0\n");
    chmod(judge.c_str(), 0755);
    ran r = dspdemo(dir, {"--check", "--displays", dir.write("line", list), "--judge", judge,
                          "--junit", dir / "r.xml", "--json", dir / "r.json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string xml = dir.read("r.xml");
    bool whole = false;
    json doc = read_json(dir.read("r.json"), &whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(doc["displays"].a.size(), 64u);
    for (int i = 0; i < 64; i++) {
        std::string st = "st" + std::to_string(i), unit = "U" + std::to_string(i);
        // 25 is again the 9 steps and 16 judgements. The text is searched with the punctuation
        // after each name, so that st1 is not found in the row of st10.
        EXPECT_NE(r.out.find(st + ": " + sims[(size_t)i]->path() + ", unit " + unit +
                             ": PASS, 25 of 25 steps passed"),
                  std::string::npos)
            << st;
        EXPECT_NE(xml.find("<testsuite name=\"" + st + " unit=" + unit + "\" tests=\"25\""),
                  std::string::npos)
            << st;
        // The displays run at the same time, yet the file must hold them in the order of the list,
        // so index i is station i.
        EXPECT_EQ(doc["displays"][(size_t)i]["name"].s, st);
        EXPECT_EQ(doc["displays"][(size_t)i]["verdict"].s, "pass");
    }
}

// The descriptors of a run are counted before any display starts: a soft limit below them is
// raised towards the hard one, and a hard limit below them refuses the run, saying how many.
TEST(LineCheck, ARunNeedingMoreDescriptorsThanTheHardLimitIsRefusedBeforeItStarts) {
    harness::scratch_dir dir;
    std::string devices;
    for (int i = 0; i < 12; i++)
        devices += " virtual";
    // Recorded without a limit, because the replay among the modes below needs a recording to
    // read.
    ran traced = dspdemo(dir, {"--check", "--trace", dir / "t.txt", "virtual"});
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    // Every mode that runs displays counts them the same way, its outputs among them.
    std::string xml = " --junit " + (dir / "r.xml"), json = " --json " + (dir / "r.json");
    // args is the command line, run is how the message names the mode, needed is the number of
    // descriptors for 12 displays. Each results file adds one: 28 without any, 29 with --junit, 30
    // with --junit and --json. A change in what a display holds open changes these numbers.
    struct {
        std::string args, run;
        int needed;
    } modes[] = {
        {"--check", "--check", 28},
        {"--check --repeat 1" + xml, "--check --repeat", 29},
        {"--check --for 1s", "--check --for", 28},
        {"--replay " + (dir / "t.txt") + " --compare" + xml + json, "--replay", 30},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.args);
        // Plain ulimit -n sets the soft and the hard limit together, so the program cannot raise
        // its way out. With exec the shell is replaced by dspdemo, and the status seen is the
        // program's own.
        ran refused = harness::run_to_files(
            dir.path(),
            {"/bin/sh", "-c", "ulimit -n 20 && exec " DSPDEMO_BIN " " + m.args + devices},
            {"DSPDEMO_COM2", "NO_COLOR=1"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        std::string n = std::to_string(m.needed);
        EXPECT_NE(refused.err.find(m.run + " of 12 displays needs " + n +
                                   " file descriptors open at once, but the limit is 20 (hard "
                                   "limit 20); raise it (ulimit -n " +
                                   n + ")"),
                  std::string::npos)
            << refused.err;
        // Refused before anything is written.
        EXPECT_FALSE(fs::exists(dir / "r.xml"));
        EXPECT_FALSE(fs::exists(dir / "r.json"));
    }
    // With -S only the soft limit drops to 20 and the hard one stays as the machine has it, so the
    // program has room to raise the limit for itself and all 12 displays run.
    ran raised = harness::run_to_files(
        dir.path(), {"/bin/sh", "-c", "ulimit -Sn 20 && exec " DSPDEMO_BIN " --check" + devices},
        {"DSPDEMO_COM2", "NO_COLOR=1"});
    EXPECT_EQ(raised.status, 0) << raised.out << raised.err;
    size_t passed = 0;
    // Counts the displays that passed; moving on by one after a hit is enough to find the next
    // one.
    for (size_t at = 0; (at = raised.out.find(": PASS, 9 of 9", at)) != std::string::npos; at++)
        passed++;
    EXPECT_EQ(passed, 12u) << raised.out;
}

// The replay judged against its recording writes the same results file, an exchange a step.
TEST(LineCheck, AComparedReplayWritesTheResultsFileInTheChecksFormat) {
    machine m;
    harness::scratch_dir dir;
    // The recording is made from the same simulator it is then replayed to, so each answer should
    // match and the compared replay should pass.
    ran traced = dspdemo(dir, {"--check", "--trace", dir / "t.txt", m.a.path()});
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    ran r = dspdemo(dir,
                    {"--replay", dir / "t.txt", "--compare", "--json", dir / "r.json", m.a.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    bool whole = false;
    json doc = read_json(dir.read("r.json"), &whole);
    ASSERT_TRUE(whole) << dir.read("r.json");
    EXPECT_EQ(doc["format"].n, 1);
    EXPECT_EQ(doc["mode"].s, "replay");
    EXPECT_EQ(doc["exit_status"].n, 0);
    const json &d = doc["displays"][0];
    EXPECT_EQ(d["verdict"].s, "pass");
    // Here a step is one recorded exchange, not one of the check's nine steps, hence 26 of them.
    ASSERT_EQ(d["steps"].a.size(), 26u);
    EXPECT_EQ(d["steps"][0]["verdict"].s, "pass");
    EXPECT_EQ(d["steps"][0]["received_bytes"].n, 41);
    // Two digits a byte and a space between bytes: 41 * 3 - 1 = 122 characters.
    EXPECT_EQ(d["steps"][0]["received_hex"].s.size(), 41u * 3 - 1);
}

// A soak's results file: per display each round and the totals, each step over all rounds.
TEST(LineCheck, ASoakWritesItsRoundsAndTotalsToTheResultsFile) {
    harness::scratch_dir dir;
    // A display whose answers are wrong some of the time, so that rounds have something to count.
    // The seed is given so that the faults do not depend on chance from run to run.
    harness::sim_link flaky(DSPSIM_BIN, dir / "dsp", {"--fault", "flaky=3", "--seed", "7"});
    ran r = dspdemo(dir, {"--check", "--repeat", "3", "--json", dir / "r.json", flaky.path()});
    bool whole = false;
    json doc = read_json(dir.read("r.json"), &whole);
    ASSERT_TRUE(whole) << dir.read("r.json");
    EXPECT_EQ(doc["mode"].s, "soak");
    // Compared with the status the process really ended with rather than with a fixed number.
    EXPECT_EQ(doc["exit_status"].n, r.status);
    const json &d = doc["displays"][0];
    ASSERT_EQ(d["rounds"].a.size(), 3u);
    // The file's numbers are read as doubles; these are small whole counts, so their sums are
    // exact and can be compared for equality.
    double exchanges = 0, wrong = 0, failed = 0;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(d["rounds"][i]["round"].n, (double)i + 1);
        exchanges += d["rounds"][i]["exchanges"].n;
        wrong += d["rounds"][i]["wrong"].n;
        // A comparison adds 1 when the round failed and 0 when it did not.
        failed += d["rounds"][i]["verdict"].s == "fail";
    }
    // The rounds add up to the totals.
    EXPECT_EQ(d["totals"]["rounds"].n, 3);
    EXPECT_EQ(d["totals"]["exchanges"].n, exchanges);
    EXPECT_EQ(d["totals"]["wrong"].n, wrong);
    EXPECT_EQ(d["totals"]["rounds_failed"].n, failed);
    // Without this the sums above would also agree if each count were zero.
    EXPECT_GT(wrong, 0) << "one answer in three is wrong";
    EXPECT_EQ(d["verdict"].s, "fail");
    ASSERT_EQ(d["step_totals"].a.size(), 9u);
    EXPECT_EQ(d["step_totals"][0]["rounds"].n, 3);
}

// A line's list names each display in every mode that takes it: the soak's, the compared
// replay's and the search's report, JUnit (testsuite, classname, unit property) and results file
// alike.
TEST(LineCheck, AListOfDisplaysNamesTheSoakTheReplayAndTheSearchLikeTheCheck) {
    harness::scratch_dir dir;
    harness::sim_link a(DSPSIM_BIN, dir / "dsp-a"), b(DSPSIM_BIN, dir / "dsp-b");
    // One station with a unit and one without, so each mode is tested for both forms at once. The
    // angle brackets show whether the XML escapes the unit.
    std::string list = dir.write("line", "st-a " + a.path() + " unit=SN<1>\n" + "st-b " + b.path() +
                                             "  # no unit yet\n");
    // The recording comes from st-a's display alone and is replayed to both; the two simulators
    // are started alike, so both should answer as recorded.
    ran traced = dspdemo(dir, {"--check", "--trace", dir / "t.txt", a.path()});
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    struct {
        const char *mode;
        std::vector<std::string> args;
        const char *word; // of a display that passed, in the report
    } modes[] = {
        {"soak", {"--check", "--repeat", "2"}, "PASS"},
        {"replay", {"--replay", dir / "t.txt", "--compare"}, "as recorded"},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        std::vector<std::string> args = m.args;
        // Both modes write to the same two files, so each run must replace what the last one left;
        // the check of "mode" below would catch a stale results file.
        args.insert(args.end(),
                    {"--displays", list, "--junit", dir / "r.xml", "--json", dir / "r.json"});
        ran r = dspdemo(dir, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("st-a: " + a.path() + ", unit SN<1>: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("st-b: " + b.path() + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(m.word), std::string::npos) << r.out;
        std::string xml = dir.read("r.xml");
        EXPECT_NE(xml.find("<testsuite name=\"st-a unit=SN&lt;1&gt;\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("<property name=\"unit\" value=\"SN&lt;1&gt;\"/>"), std::string::npos)
            << xml;
        // The suite is named after the station, so this property is where the JUnit file still
        // tells which device it was.
        EXPECT_NE(xml.find("<property name=\"device\" value=\"" + b.path() + "\"/>"),
                  std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<testsuite name=\"st-b\""), std::string::npos) << xml;
        // Every row of a display is of its class: as many rows of st-a's as of st-b's.
        std::regex row_a("<testcase classname=\"st-a\""), row_b("<testcase classname=\"st-b\"");
        // Counts the rows of one class: the distance from the first match to the end iterator is
        // the number of matches.
        auto rows = [&](const std::regex &re) {
            return std::distance(std::sregex_iterator(xml.begin(), xml.end(), re),
                                 std::sregex_iterator());
        };
        // More than one row, so that the equality on the next line cannot hold merely because both
        // counts are zero.
        EXPECT_GT(rows(row_a), 1) << xml;
        EXPECT_EQ(rows(row_a), rows(row_b)) << xml;
        EXPECT_EQ(xml.find("classname=\"" + a.path()), std::string::npos) << xml;
        bool whole = false;
        json doc = read_json(dir.read("r.json"), &whole);
        ASSERT_TRUE(whole) << dir.read("r.json");
        EXPECT_EQ(doc["mode"].s, m.mode);
        ASSERT_EQ(doc["displays"].a.size(), 2u);
        const json &da = doc["displays"][0], &db = doc["displays"][1];
        EXPECT_EQ(da["name"].s, "st-a");
        EXPECT_EQ(da["device"].s, a.path());
        EXPECT_EQ(da["unit"].s, "SN<1>");
        EXPECT_EQ(da["verdict"].s, "pass");
        EXPECT_EQ(db["name"].s, "st-b");
        EXPECT_EQ(db["device"].s, b.path());
        // A display without a unit still has the key, with null as its value, so a reader can tell
        // "no unit" from a file that does not know units.
        EXPECT_TRUE(db.o.count("unit") && db["unit"].k == json::NUL) << dir.read("r.json");
        EXPECT_EQ(db["verdict"].s, "pass");
    }
    // The search is run apart from the loop because it is given no results files here; only its
    // report has to carry the names and the unit.
    ran found = dspdemo(dir, {"--find", "--displays", list});
    EXPECT_EQ(found.status, 0) << found.out << found.err;
    EXPECT_NE(found.out.find("st-a: " + a.path() + ", unit SN<1>: answers at 9600 baud"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("st-b: " + b.path() + ": answers at 9600 baud"), std::string::npos)
        << found.out;
}

// One display's --unit names the soak and the replay as a list's unit=ID does: in the heading
// (its control bytes masked), the JUnit testsuite's name and unit property, the results file.
TEST(LineCheck, TheUnitOfOneDisplayNamesTheSoakAndTheReplayLikeAListsUnit) {
    harness::scratch_dir dir;
    harness::sim_link a(DSPSIM_BIN, dir / "dsp-a");
    ran traced = dspdemo(dir, {"--check", "--trace", dir / "t.txt", a.path()});
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    struct {
        const char *mode;
        std::vector<std::string> args;
    } modes[] = {
        {"soak", {"--check", "--repeat", "2"}},
        {"replay", {"--replay", dir / "t.txt", "--compare"}},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        std::vector<std::string> args = m.args;
        // A single display given by its path has no station name, so the path takes that place in
        // the heading and the suite's name, followed by the unit.
        args.insert(args.end(), {"--unit", "SN<1>", "--junit", dir / "r.xml", "--json",
                                 dir / "r.json", a.path()});
        ran r = dspdemo(dir, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(a.path() + ", unit SN<1>"), std::string::npos) << r.out;
        std::string xml = dir.read("r.xml");
        EXPECT_NE(xml.find("<testsuite name=\"" + a.path() + " unit=SN&lt;1&gt;\""),
                  std::string::npos)
            << xml;
        EXPECT_NE(xml.find("<property name=\"unit\" value=\"SN&lt;1&gt;\"/>"), std::string::npos)
            << xml;
        bool whole = false;
        json doc = read_json(dir.read("r.json"), &whole);
        ASSERT_TRUE(whole) << dir.read("r.json");
        EXPECT_EQ(doc["mode"].s, m.mode);
        ASSERT_EQ(doc["displays"].a.size(), 1u);
        EXPECT_EQ(doc["displays"][0]["device"].s, a.path());
        EXPECT_EQ(doc["displays"][0]["unit"].s, "SN<1>");
        EXPECT_EQ(doc["displays"][0]["verdict"].s, "pass");
        // A unit from a scanner never sends its control bytes to the terminal.
        std::vector<std::string> masked = m.args;
        // A unit with an escape sequence that would clear a terminal. Only the ESC byte is masked,
        // so SN, ESC, [2J1 is shown as SN?[2J1, harmless text.
        masked.insert(masked.end(), {"--unit", "SN\x1b[2J1", a.path()});
        ran c = dspdemo(dir, masked);
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        EXPECT_NE(c.out.find(a.path() + ", unit SN?[2J1"), std::string::npos) << c.out;
        // Looks through the whole output, not just the heading, so the unit may not slip out
        // unmasked in some other line.
        EXPECT_EQ(c.out.find('\x1b'), std::string::npos) << c.out;
    }
    // A mode that names no unit refuses one rather than dropping it.
    ran listed = dspdemo(dir, {"--list", "--unit", "SN1"});
    // Status 2, as for the other command lines and lists that are refused; the message names the
    // modes a unit goes with.
    EXPECT_EQ(listed.status, 2) << listed.out << listed.err;
    EXPECT_NE(listed.err.find("--unit goes with --check or --replay"), std::string::npos)
        << listed.err;
}

} // namespace
