// The built program against the faults of a real bench: a port unplugged and plugged back in, a
// second copy on the same port, a far end that stops reading, signals, a display that answers
// garbage, and keyboard input that no key layout would send. COM2 is a pseudo-terminal whose far
// end the test holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

using harness::line;
using harness::program;
using keys::ESC;

namespace {

const std::string dashes = "-----------------------------------------------------";

// Waits are generous: the suite also runs with the sanitizers on a loaded machine.
constexpr int wait_ms = 10000;

// The status line of a port: the row below the menu that starts with its name.
std::string status_line(const program &p, const std::string &port) {
    for (int r = 1; r <= p.screen().rows(); r++) {
        std::string row = p.screen().row(r);
        if (row.rfind(port + " (", 0) == 0 || row.rfind(port + ":", 0) == 0)
            return row;
    }
    return "";
}

bool wait_status(program &p, const std::string &port, const std::string &text, int ms = wait_ms) {
    return p.pump(ms, [&] { return status_line(p, port).find(text) != std::string::npos; });
}

// Whether `stty -a` lists the flag as set ("echo", not "-echo" or "echoe").
bool stty_has(const std::string &stty, const std::string &flag) {
    std::istringstream in(stty);
    std::string word;
    while (in >> word) {
        if (!word.empty() && word.back() == ';')
            word.pop_back();
        if (word == flag)
            return true;
    }
    return false;
}

bool cooked(const std::string &stty) {
    return stty_has(stty, "icanon") && stty_has(stty, "echo");
}

bool raw(const std::string &stty) {
    return stty_has(stty, "-icanon") && stty_has(stty, "-echo") && stty_has(stty, "-isig");
}

// Screen rows first..last, one per line.
std::string rows(const program &p, int first, int last) {
    std::string s;
    for (int r = first; r <= last; r++)
        s += p.screen().row(r) + "\n";
    return s;
}

// Opens a menu draw from the menu without sending anything: the F3 screen, left with ESC.
void redraw_menu(program &p) {
    p.keys(keys::F3);
    ASSERT_TRUE(p.wait_text("CODE(0-9/A/ESC):", wait_ms)) << p.screen().text();
    p.keys(ESC);
    ASSERT_TRUE(p.wait_text("ESC   QUIT", wait_ms)) << p.screen().text();
}

struct run {
    line com2;
    program prog;
    // com2_name: what COM2 is given as; the line's own path when empty.
    explicit run(const std::string &com2_name = "", bool as_job = false)
        : prog((as_job ? program::start_job : program::start)(
              {DSPDEMO_BIN}, {"DSPDEMO_COM2=" + (com2_name.empty() ? com2.path() : com2_name)},
              {})) {
        prog.watch(com2);
    }
    void started() {
        ASSERT_TRUE(prog.wait_line(com2, 5, wait_ms)) << prog.screen().text();
        ASSERT_EQ(com2.bytes(), frames::start);
        ASSERT_TRUE(prog.wait_text("ESC   QUIT", wait_ms));
    }
};

} // namespace

// --- Unplug and replug -------------------------------------------------------------------------

// How the program first meets the vanished device: sending a typed key, or waiting for a reply.
enum class unplugged_during { typing, reply_wait };

class Unplug : public testing::TestWithParam<unplugged_during> {};

TEST_P(Unplug, PortIsReportedGoneAndTheSameNameIsUsedAgainOncePluggedBackIn) {
    harness::scratch_dir dir;
    line first;
    std::string name = dir.point("com2", first.path());
    run r(name);
    r.com2 = std::move(first);
    r.started();
    ASSERT_TRUE(wait_status(r.prog, "COM2", "COM2 (" + name + "): 9600 8N1"))
        << r.prog.screen().text();

    // Unplugged: the device and its name vanish.
    if (GetParam() == unplugged_during::reply_wait) {
        r.prog.keys(keys::F9);
        ASSERT_TRUE(r.prog.wait_line(r.com2, 10, wait_ms));
    }
    r.com2.unplug();
    unlink(name.c_str());
    if (GetParam() == unplugged_during::typing)
        r.prog.keys("x");
    EXPECT_TRUE(wait_status(r.prog, "COM2", "gone (")) << r.prog.screen().text();
    if (GetParam() == unplugged_during::reply_wait) {
        EXPECT_TRUE(r.prog.wait_text("receive fail!", wait_ms)) << r.prog.screen().text();
    }

    // Still unplugged at the next menu draw: it tries the name again, says why it cannot use it
    // and keeps working.
    redraw_menu(r.prog);
    EXPECT_TRUE(r.prog.pump(wait_ms,
                            [&] {
                                std::string s = status_line(r.prog, "COM2");
                                return s.rfind("COM2 (" + name + "): ", 0) == 0 &&
                                       s.find("gone (") == std::string::npos &&
                                       s.find("8N1") == std::string::npos;
                            }))
        << "no new attempt to open the port at the menu draw\n"
        << r.prog.screen().text();
    r.prog.keys("y");

    // Plugged back in under the same name: the next menu draw takes it.
    line again;
    r.prog.watch(again);
    dir.point("com2", again.path());
    redraw_menu(r.prog);
    EXPECT_TRUE(wait_status(r.prog, "COM2", "COM2 (" + name + "): 9600 8N1"))
        << r.prog.screen().text();
    r.prog.keys("Q");
    EXPECT_TRUE(r.prog.wait_line(again, 1, wait_ms))
        << "nothing arrives on the port plugged back in\n"
        << r.prog.screen().text();
    r.prog.pump(200);
    EXPECT_EQ(again.bytes(), "Q");
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
    r.prog.unwatch(again);
}

INSTANTIATE_TEST_SUITE_P(Faults, Unplug,
                         testing::Values(unplugged_during::typing, unplugged_during::reply_wait),
                         [](const testing::TestParamInfo<unplugged_during> &i) {
                             return i.param == unplugged_during::typing ? "WhileTyping"
                                                                        : "DuringTheReplyWait";
                         });

// --- One program per port ----------------------------------------------------------------------

// The second copy names the port the same way as the first, or through a symlink to it.
class SecondCopy : public testing::TestWithParam<bool> {};

TEST_P(SecondCopy, SaysInUseTheFirstKeepsWorkingAndTheSecondTakesThePortOnceFree) {
    bool via_symlink = GetParam();
    harness::scratch_dir dir;
    run first;
    first.started();
    // Programs that take no lock are kept out by the tty itself.
    int exclusive = 0;
    ASSERT_EQ(ioctl(first.com2.program_end(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the port is not opened exclusively (TIOCEXCL)";

    std::string name = via_symlink ? dir.point("com2", first.com2.path()) : first.com2.path();
    auto second = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + name});
    // It names the first by its PID and program.
    std::string whose = "in use by PID " + std::to_string(first.prog.pid()) + " (dspdemo)";
    EXPECT_TRUE(wait_status(second, "COM2", whose)) << second.screen().text();
    EXPECT_TRUE(second.wait_text("ESC   QUIT", wait_ms));

    // The first still talks to the line; nothing of the second reaches it.
    first.prog.keys("A");
    second.keys("B");
    ASSERT_TRUE(first.prog.wait_line(first.com2, 6, wait_ms));
    second.pump(300);
    first.prog.pump(300);
    EXPECT_EQ(first.com2.bytes(), frames::start + "A");

    // Once the first has ended, the second's next menu draw takes the port.
    first.prog.keys(ESC);
    ASSERT_TRUE(first.prog.wait_exit(wait_ms));
    EXPECT_EQ(first.prog.status(), 0);
    second.watch(first.com2);
    redraw_menu(second);
    EXPECT_TRUE(wait_status(second, "COM2", "COM2 (" + name + "): 9600 8N1"))
        << second.screen().text();
    second.keys("C");
    EXPECT_TRUE(second.wait_line(first.com2, 7, wait_ms)) << second.screen().text();
    EXPECT_EQ(first.com2.bytes(5), "AC");
    second.keys(ESC);
    EXPECT_TRUE(second.wait_exit(wait_ms));
    EXPECT_EQ(second.status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SecondCopy, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? "ThroughASymlink" : "ByTheSamePath";
                         });

// --- A far end that stops reading --------------------------------------------------------------

// Presses F10 (40 bytes each) with the line left unread until the program calls it stalled.
bool fill_until_stalled(run &r) {
    r.com2.reading = false;
    std::string batch;
    for (int i = 0; i < 20; i++)
        batch += keys::F10;
    int64_t end = harness::now_ns() + 60 * 1000000000LL;
    while (harness::now_ns() < end) {
        r.prog.keys(batch);
        if (wait_status(r.prog, "COM2", "stalled", 50))
            return true;
    }
    return false;
}

TEST(Faults, StalledLineIsShownKeysGoOnAndEscEndsWithinOneSecond) {
    run r;
    r.started();
    ASSERT_TRUE(fill_until_stalled(r)) << "the status line never says stalled\n"
                                       << r.prog.screen().text();
    EXPECT_TRUE(wait_status(r.prog, "COM2", "9600 8N1, stalled")) << r.prog.screen().text();
    // The keys pressed meanwhile are all handled, and so are new ones.
    r.prog.keys("#mark#");
    ASSERT_TRUE(r.prog.wait_text("#mark#", wait_ms)) << r.prog.screen().text();
    // A stalled line costs one time-out, not one per byte: 200 bytes waiting their full bound
    // each would take over 20 s.
    r.prog.keys(keys::F10 + keys::F10 + keys::F10 + keys::F10 + keys::F10 + "#more#");
    EXPECT_TRUE(r.prog.wait_text("#more#", wait_ms)) << "each byte of a stalled line waits again\n"
                                                     << r.prog.screen().text();
    EXPECT_NE(status_line(r.prog, "COM2").find("stalled"), std::string::npos);

    int64_t asked = harness::now_ns();
    r.prog.keys(ESC);
    ASSERT_TRUE(r.prog.wait_exit(wait_ms)) << "ESC does not end it on a full line";
    double took = (double)(harness::now_ns() - asked) / 1e9;
    EXPECT_LT(took, 1.0) << "ESC on a full line took " << took << " s";
    EXPECT_EQ(r.prog.status(), 0);
    std::string stty = r.prog.stty();
    EXPECT_TRUE(cooked(stty)) << stty;
}

TEST(Faults, StalledLineTakesBytesAgainOnceTheFarEndReads) {
    run r;
    r.started();
    ASSERT_TRUE(fill_until_stalled(r)) << "the status line never says stalled\n"
                                       << r.prog.screen().text();
    r.prog.keys("#mark#");
    ASSERT_TRUE(r.prog.wait_text("#mark#", wait_ms)) << r.prog.screen().text();
    // What the stalled line did not take is named, not shown as sent.
    EXPECT_TRUE(wait_status(r.prog, "COM2", "not sent: fill, 6 typed characters"))
        << r.prog.screen().text();

    r.com2.reading = true;
    r.prog.pump(500);
    r.prog.keys("Z");
    ASSERT_TRUE(r.prog.pump(wait_ms, [&] {
        return !r.com2.got.empty() && r.com2.got.back().byte == 'Z';
    })) << "the line takes no bytes after the far end reads again";
    EXPECT_TRUE(r.prog.pump(wait_ms, [&] {
        std::string s = status_line(r.prog, "COM2");
        return s.find("9600 8N1") != std::string::npos && s.find("stalled") == std::string::npos &&
               s.find("not sent") == std::string::npos;
    })) << r.prog.screen().text();
    // What went out before the stall went out whole: the fill's blocks, then the Z.
    std::string got = r.com2.bytes(5);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.find_first_not_of('\xB2'), got.size() - 1);
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
}

// --- Signals -----------------------------------------------------------------------------------

struct signal_case {
    int sig;
    bool in_reply_wait; // sent while the program waits for a view-data reply
};

class EndingSignal : public testing::TestWithParam<signal_case> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsWith128PlusTheSignal) {
    auto c = GetParam();
    run r;
    r.started();
    if (c.in_reply_wait) {
        r.prog.keys(keys::F9);
        ASSERT_TRUE(r.prog.wait_line(r.com2, 10, wait_ms));
    }
    std::string stty = r.prog.stty();
    ASSERT_TRUE(raw(stty)) << stty;
    size_t before = r.prog.out().size();
    kill(r.prog.pid(), c.sig);
    ASSERT_TRUE(r.prog.wait_exit(wait_ms));
    r.prog.pump(100);
    EXPECT_EQ(r.prog.status(), 128 + c.sig);
    EXPECT_FALSE(r.prog.signalled()) << "it died of the signal instead of ending itself";
    stty = r.prog.stty();
    EXPECT_TRUE(cooked(stty)) << stty;
    // Keypad back to numeric, scrolling region, attributes and cursor restored.
    std::string tail = r.prog.out().substr(before);
    for (const char *seq : {"\x1b>", "\x1b[r", "\x1b[0m", "\x1b[?25h"})
        EXPECT_NE(tail.find(seq), std::string::npos) << "no " << seq + 1 << " on the way out";
    EXPECT_TRUE(r.prog.screen().cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Faults, EndingSignal,
                         testing::Values(signal_case{SIGTERM, false}, signal_case{SIGHUP, false},
                                         signal_case{SIGINT, false}, signal_case{SIGQUIT, false},
                                         signal_case{SIGTERM, true}, signal_case{SIGHUP, true},
                                         signal_case{SIGINT, true}, signal_case{SIGQUIT, true}),
                         [](const testing::TestParamInfo<signal_case> &i) {
                             return std::string("SIG") + sigabbrev_np(i.param.sig) +
                                    (i.param.in_reply_wait ? "InTheReplyWait" : "AtTheMenu");
                         });

TEST(Faults, ClosingItsTerminalEndsItAsAHangUp) {
    run r;
    r.started();
    r.prog.hang_up();
    ASSERT_TRUE(r.prog.wait_exit(wait_ms)) << "it keeps running without its terminal";
    EXPECT_EQ(r.prog.status(), 128 + SIGHUP);
    EXPECT_FALSE(r.prog.signalled());
}

TEST(Faults, StopFromOutsideGivesTheTerminalBackAndContinueTakesItAgainAndRepaints) {
    run r("", true);
    ASSERT_GT(r.prog.job(), 0);
    r.started();
    ASSERT_TRUE(wait_status(r.prog, "COM2", "9600 8N1"));
    // The line monitor names the start-up frame once the program waits for a key.
    ASSERT_TRUE(r.prog.wait_text("→ L  04 01 4C 01 17"));
    std::string menu = r.prog.screen().text();
    std::string stty = r.prog.stty();
    ASSERT_TRUE(raw(stty)) << stty;

    kill(r.prog.job(), SIGTSTP);
    EXPECT_TRUE(r.prog.pump(wait_ms, [&] { return harness::proc_state(r.prog.job()) == 'T'; }))
        << "not stopped by SIGTSTP; state " << harness::proc_state(r.prog.job());
    stty = r.prog.stty();
    EXPECT_TRUE(cooked(stty)) << "terminal not restored while stopped\n" << stty;

    // Forget the screen: only a repaint can bring the menu back.
    r.prog.pump(100);
    r.prog.screen().erase();
    size_t out_before = r.prog.out().size();
    kill(r.prog.job(), SIGCONT);
    EXPECT_TRUE(r.prog.pump(wait_ms, [&] { return r.prog.screen().text() == menu; }))
        << "the menu is not repainted after SIGCONT: " << r.prog.out().size() - out_before
        << " bytes written to the terminal since; the screen shows\n"
        << r.prog.screen().text();
    stty = r.prog.stty();
    EXPECT_TRUE(raw(stty)) << "terminal not raw again after SIGCONT\n" << stty;

    // It still works: a key goes out and is echoed.
    r.prog.keys("A");
    EXPECT_TRUE(r.prog.wait_line(r.com2, 6, wait_ms));
    EXPECT_EQ(r.com2.bytes(5), "A");
    EXPECT_TRUE(r.prog.pump(wait_ms, [&] { return r.prog.screen().row(19) == "A"; }))
        << "the key is not echoed after SIGCONT\n"
        << r.prog.screen().text();
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
    stty = r.prog.stty();
    EXPECT_TRUE(cooked(stty)) << stty;
}

// --- Replies that no display should send -------------------------------------------------------

// Sequences a terminal would act on: clear, set title, full reset, scrolling region. The BEL
// that ends the title is the PC console's own bell and is not checked here.
// ESC c is written as octal: "\x1bc" would read as the single hex escape \x1bc.
const std::string escape_seqs[] = {"\x1b[2J", "\x1b]", "\033c", "\x1b[5;5r"};
const std::string escapes = escape_seqs[0] + "\x1b]0;x\x07" + escape_seqs[2] + escape_seqs[3];
// How the reply above shows: every ESC as its glyph, the BEL as nothing.
const std::string escapes_shown = "\u2190[2J\u2190]0;x\u2190c\u2190[5;5r";

struct garbage_case {
    const char *name;
    std::string reply;  // written at once after the request
    std::string repeat; // then written again and again until the exchange has ended
    std::string shows;  // row 15, under the F9 line
};

std::string times(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

class GarbageReply : public testing::TestWithParam<garbage_case> {};

TEST_P(GarbageReply, NeverReachesTheTerminalRawAndTheNextExchangeIsClean) {
    auto c = GetParam();
    run r;
    r.started();
    ASSERT_TRUE(wait_status(r.prog, "COM2", "9600 8N1"));
    std::string menu = rows(r.prog, 1, 14);
    size_t out_before = r.prog.out().size();

    r.prog.keys(keys::F9);
    ASSERT_TRUE(r.prog.wait_line(r.com2, 10, wait_ms));
    r.com2.write(c.reply);
    if (!c.repeat.empty()) {
        int64_t end = harness::now_ns() + 20 * 1000000000LL;
        while (harness::now_ns() < end && !r.prog.wait_text("receive fail!", 10))
            r.com2.write(c.repeat);
    }
    EXPECT_TRUE(r.prog.wait_text("ESC   QUIT", wait_ms)) << r.prog.screen().text();
    r.prog.pump(100);
    EXPECT_EQ(rows(r.prog, 1, 14), menu) << r.prog.screen().text();
    EXPECT_EQ(r.prog.screen().row(15), c.shows) << r.prog.screen().text();
    EXPECT_EQ(r.prog.screen().row(16), dashes);
    EXPECT_EQ(r.prog.screen().row(17), "ESC   QUIT");
    EXPECT_NE(status_line(r.prog, "COM2").find("9600 8N1"), std::string::npos)
        << r.prog.screen().text();
    std::string out = r.prog.out().substr(out_before);
    for (const std::string &seq : escape_seqs)
        EXPECT_EQ(out.find(seq), std::string::npos)
            << "the reply's " << seq.substr(1) << " reached the terminal";

    // The next exchange reads only its own reply.
    size_t sent = r.com2.got.size();
    r.prog.keys(keys::F9);
    ASSERT_TRUE(r.prog.wait_line(r.com2, sent + 5, wait_ms));
    EXPECT_EQ(r.com2.bytes(sent), frames::view_data_request);
    r.com2.write(std::string("OK") + frames::ETB);
    EXPECT_TRUE(r.prog.wait_text("OK\u21a8", wait_ms)) << r.prog.screen().text();
    EXPECT_TRUE(r.prog.wait_text("ESC   QUIT", wait_ms));
    EXPECT_EQ(r.prog.screen().row(15), "OK\u21a8") << r.prog.screen().text();
    EXPECT_EQ(rows(r.prog, 1, 14), menu);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GarbageReply,
    testing::Values(
        // 49 bytes are kept (the NULs are not bytes of the reply); the rest up
        // to the ETB is dropped, the ETB with it.
        garbage_case{"EscapesNulsAndTooLong",
                     escapes + std::string(5, '\0') + times("Z", 60) + frames::ETB, "",
                     escapes_shown + times("Z", 49 - (int)escapes.size())},
        garbage_case{"EscapesAndNoEtb", escapes + times("Y", 10), "",
                     "receive fail!" + escapes_shown + times("Y", 10)},
        garbage_case{"EscapesWithoutEnd", "", "\x1b[2J",
                     "receive fail!" + times("\u2190[2J", 12) + "\u2190"}),
    [](const testing::TestParamInfo<garbage_case> &i) { return i.param.name; });

// --- Keyboard input ----------------------------------------------------------------------------

TEST(Faults, PasteOfThousandsOfCharactersReachesTheLineCompleteAndInOrder) {
    run r;
    r.started();
    std::mt19937 rng(7);
    std::string paste;
    for (int i = 0; i < 5000; i++)
        paste += (char)(0x20 + rng() % 0x5f); // printable ASCII
    r.prog.keys(paste);
    ASSERT_TRUE(r.prog.wait_line(r.com2, 5 + paste.size(), 60000))
        << "only " << r.com2.got.size() - 5 << " of " << paste.size() << " bytes arrived";
    r.prog.pump(200);
    std::string got = r.com2.bytes(5);
    size_t diff = 0;
    while (diff < got.size() && diff < paste.size() && got[diff] == paste[diff])
        diff++;
    EXPECT_TRUE(got == paste) << "the line differs from the paste at byte " << diff << " of "
                              << paste.size() << " (got " << got.size() << ")";
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
}

// Keys one at a time, at random moments of the program's waits: in the wait after a byte, in
// the echo, at the menu. Each must be noticed by itself, not only when the next one comes.
TEST(Faults, KeysTypedOneByOneEachReachTheLineWithoutTheNext) {
    run r;
    r.started();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pause_us(0, 3000);
    std::string typed;
    for (int i = 0; i < 300; i++) {
        typed += (char)('a' + i % 26);
        ASSERT_TRUE(r.prog.keys(typed.substr(i)));
        ASSERT_TRUE(r.prog.wait_line(r.com2, 5 + typed.size(), 1000))
            << "key " << i << " did not reach the line by itself";
        int us = pause_us(rng); // the screen is read meanwhile, so the echo never blocks
        r.prog.pump(us / 1000);
        usleep(us % 1000);
    }
    EXPECT_EQ(r.com2.bytes(5), typed);
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
}

TEST(Faults, RandomBytesOnTheKeyboardNeitherCrashNorHangIt) {
    run r;
    r.started();
    // No ESC and none of the 8-bit introducers of terminal sequences (SS3, DCS, CSI, OSC):
    // those would make function keys or swallow what follows, as they should.
    std::mt19937 rng(11);
    std::string noise;
    while (noise.size() < 20000) {
        unsigned char b = (unsigned char)(rng() & 0xFF);
        if (b != 0x1b && b != 0x8f && b != 0x90 && b != 0x9b && b != 0x9d)
            noise += (char)b;
    }
    const std::string end_mark = "<<END>>";
    r.prog.keys(noise + end_mark);
    EXPECT_TRUE(r.prog.pump(60000,
                            [&] {
                                std::string got = r.com2.bytes();
                                return got.size() >= end_mark.size() &&
                                       got.compare(got.size() - end_mark.size(), end_mark.size(),
                                                   end_mark) == 0;
                            }))
        << "the keys after the noise did not all reach the line; it ends with "
        << r.com2.bytes(r.com2.got.size() > 16 ? r.com2.got.size() - 16 : 0);
    EXPECT_LT(r.prog.status(), 0) << "it ended on the noise";
    r.prog.keys(ESC);
    EXPECT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
    std::string stty = r.prog.stty();
    EXPECT_TRUE(cooked(stty)) << stty;
}
