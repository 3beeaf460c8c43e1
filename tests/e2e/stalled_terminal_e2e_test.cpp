// The program in a terminal that takes no output, as a stalled remote session or a terminal
// stopped with Ctrl-S is: the test does not read the terminal's master until it says so.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>
#include <sys/ioctl.h>

#include <regex>
#include <string>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"

using harness::line;
using harness::program;

namespace {

// Waits are generous: the suite also runs with the sanitizers on a loaded machine.
constexpr int wait_ms = 10000;

struct run {
    line com2;
    program prog;
    run() : prog(program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + com2.path()})) {
        prog.watch(com2);
    }
    void started() {
        ASSERT_TRUE(prog.wait_line(com2, frames::start.size(), wait_ms));
        ASSERT_TRUE(prog.wait_text("ESC   QUIT", wait_ms));
    }
    // Typed text (each key echoed, the line monitor redrawn) and resizes (each a repaint), with
    // the terminal not read, until far more than its queue holds has been written. Keys are typed
    // as far as the terminal takes them; only the line is read.
    void stall() {
        std::string text;
        for (int i = 0; i < 100; i++)
            text += (char)('a' + i % 26);
        for (int i = 0; i < 300; i++) {
            if (write(prog.terminal(), text.data(), text.size()) < 0 && errno != EAGAIN)
                break;
            prog.resize(i % 2 ? harness::term_size{30, 100} : harness::term_size{25, 80});
            harness::pump({}, {&com2}, 3);
        }
        int queued = 0, last = -1;
        for (int same = 0; same < 30;) {
            harness::pump({}, {&com2}, 10);
            ioctl(prog.terminal(), FIONREAD, &queued);
            same = queued == last ? same + 1 : 0;
            last = queued;
        }
        ASSERT_GE(queued, 4000) << "the terminal's queue did not fill";
    }
    // Ended, whether reaped or not, without its terminal being read.
    bool wait_end(int ms) {
        return harness::pump({}, {&com2}, ms, [&] {
            char s = harness::proc_state(prog.pid());
            return s == 0 || s == 'Z';
        });
    }
};

double ms_since(int64_t t0) {
    return (double)(harness::now_ns() - t0) / 1e6;
}

// The last of each mode's sequences in what the terminal got is the one that restores it.
void expect_restored(const program &p) {
    const std::string &out = p.out();
    size_t region = std::string::npos;
    const std::regex set_region("\x1b\\[1;\\d+r");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), set_region);
         it != std::sregex_iterator(); ++it)
        region = (size_t)it->position();
    size_t reset = out.rfind("\x1b[r");
    ASSERT_NE(reset, std::string::npos) << "the scrolling region is never reset";
    EXPECT_TRUE(region == std::string::npos || reset > region)
        << "the scrolling region is left set";
    size_t numeric = out.rfind("\x1b>"), application = out.rfind("\x1b=");
    ASSERT_NE(numeric, std::string::npos) << "the keypad is never set back to numeric";
    EXPECT_GT(numeric, application) << "the keypad is left in application mode";
    EXPECT_TRUE(p.screen().cursor_visible());
}

} // namespace

TEST(StalledTerminal, KeysStillGoToTheLineAndEscEndsTheProgramWithinHalfASecond) {
    run r;
    r.started();
    r.stall();
    size_t before = r.com2.got.size();
    r.prog.keys("abc");
    EXPECT_TRUE(harness::pump({}, {&r.com2}, 3000, [&] { return r.com2.got.size() >= before + 3; }))
        << "typed keys did not reach the line while the terminal took no output";
    EXPECT_EQ(r.com2.bytes(before), "abc");
    int64_t t0 = harness::now_ns();
    r.prog.keys(keys::ESC);
    EXPECT_TRUE(r.wait_end(3000));
    EXPECT_LT(ms_since(t0), 500.0);
    // The terminal reads again: it gets the restore.
    ASSERT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
    r.prog.pump(100);
    expect_restored(r.prog);
}

TEST(StalledTerminal, AnEndingSignalStillRestoresTheTerminalOnceItReadsAgain) {
    run r;
    r.started();
    r.stall();
    int64_t t0 = harness::now_ns();
    kill(r.prog.pid(), SIGTERM);
    EXPECT_TRUE(r.wait_end(3000));
    EXPECT_LT(ms_since(t0), 500.0);
    ASSERT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 128 + SIGTERM);
    r.prog.pump(100);
    expect_restored(r.prog);
}

// Once the terminal reads again, the screen is drawn afresh from the program's own copy of it.
TEST(StalledTerminal, TheScreenIsRepaintedOnceTheTerminalReadsAgain) {
    run r;
    r.started();
    r.stall();
    r.prog.keys("hello");
    ASSERT_TRUE(harness::pump({}, {&r.com2}, 3000,
                              [&] { return r.com2.bytes().find("hello") != std::string::npos; }));
    r.prog.resize({25, 80});
    EXPECT_TRUE(r.prog.wait_text("hello", wait_ms)) << r.prog.screen().text();
    // The typed text has scrolled the menu away; the status area is back below it.
    EXPECT_TRUE(r.prog.wait_text("COM2 (" + r.com2.path() + "): 9600 8N1", wait_ms))
        << r.prog.screen().text();
    r.prog.keys(keys::ESC);
    ASSERT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 0);
}

// A terminal whose output another program stopped with TCOOFF: an ending signal's way out starts
// it again, so that the restore reaches it.
TEST(StalledTerminal, StoppedWithTcooffGetsTheRestoreAfterAnEndingSignal) {
    run r;
    r.started();
    char name[128];
    ASSERT_EQ(ptsname_r(r.prog.terminal(), name, sizeof name), 0);
    int slave = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    r.prog.keys("abc");
    ASSERT_TRUE(harness::pump({}, {&r.com2}, 3000,
                              [&] { return r.com2.got.size() >= frames::start.size() + 3; }));
    kill(r.prog.pid(), SIGTERM);
    EXPECT_TRUE(r.wait_end(3000));
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    ASSERT_TRUE(r.prog.wait_exit(wait_ms));
    EXPECT_EQ(r.prog.status(), 128 + SIGTERM);
    r.prog.pump(200);
    close(slave);
    expect_restored(r.prog);
}
