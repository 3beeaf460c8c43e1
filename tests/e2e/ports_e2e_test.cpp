// The ports as users have them: a name that points at someone's terminal, both ports on one
// device, exclusive use that ends with the program, names too long or full of control bytes or
// long by-id names, and a device plugged back in while a screen is open. COM2 is a
// pseudo-terminal whose far end the test holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/program.h"
#include "tests/harness/refuse_rate.h"
#include "harness/scratch_dir.h"
#include "tests/harness/session.h"

namespace {

// Waits are generous: the suite also runs with the sanitizers on a loaded machine.
constexpr int wait_ms = 10000;

// The status line of a port: the row below the menu that starts with its name.
std::string status_line(const harness::program &p, const std::string &port) {
    for (int r = 1; r <= p.screen().rows(); r++) {
        std::string row = p.screen().row(r);
        if (row.rfind(port + " (", 0) == 0 || row.rfind(port + ":", 0) == 0)
            return row;
    }
    return "";
}

bool wait_status(harness::program &p, const std::string &port, const std::string &text,
                 int ms = wait_ms) {
    return p.pump(ms, [&] { return status_line(p, port).find(text) != std::string::npos; });
}

// Columns on screen of a UTF-8 text.
int columns(const std::string &s) {
    int n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// A menu draw without sending anything: the F3 screen, left with ESC.
void redraw_menu(harness::program &p) {
    p.keys(keys::F3);
    ASSERT_TRUE(p.wait_text("CODE(0-9/A/ESC):", wait_ms)) << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_text("ESC   QUIT", wait_ms)) << p.screen().text();
}

harness::program start_with(const std::vector<std::string> &env, harness::term_size size = {}) {
    auto p = harness::program::start({DSPDEMO_BIN}, env, size);
    EXPECT_TRUE(p.wait_text("ESC   QUIT", wait_ms)) << p.screen().text();
    return p;
}

// Settings of a terminal in use, unlike the line the program would set; and whether a tty's
// settings are still those.
struct termios set_in_use(int fd) {
    struct termios t;
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    t.c_lflag |= ICANON | ECHO;
    t.c_cc[VMIN] = 1;
    cfsetospeed(&t, B1200);
    cfsetispeed(&t, B1200);
    EXPECT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

bool same_settings(int fd, const struct termios &before) {
    struct termios after;
    return tcgetattr(fd, &after) == 0 && before.c_iflag == after.c_iflag &&
           before.c_oflag == after.c_oflag && before.c_cflag == after.c_cflag &&
           before.c_lflag == after.c_lflag &&
           memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
}

// dspdemo --check on one device: its exit status and its report as the terminal shows it.
std::pair<int, std::string> check(const std::string &dev, const std::vector<std::string> &env) {
    auto p = harness::program::start({DSPDEMO_BIN, "--check", dev}, env);
    EXPECT_TRUE(p.wait_exit(wait_ms)) << p.out();
    return {p.status(), p.screen().text()};
}

// Whether the tty open on fd is in exclusive mode.
bool exclusive(int fd) {
    int on = 0;
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

} // namespace

// --- Someone's terminal ------------------------------------------------------------------------

// The port's name is the terminal itself, or a link to it that outlived the program it was made
// for (dspsim ended by SIGKILL leaves its --link behind, and the pseudo-terminal goes to the next
// terminal window).
class SessionTerminal : public testing::TestWithParam<bool> {};

TEST_P(SessionTerminal, IsLeftAloneSaysWhoseItIsAndIsTakenOnceTheSessionHasEnded) {
    bool via_link = GetParam();
    harness::scratch_dir dir;
    harness::line tty;
    std::string name = via_link ? dir.point("dsp", tty.path()) : tty.path();
    // Settings of a terminal in use, unlike the line the program would set.
    struct termios before;
    ASSERT_EQ(tcgetattr(tty.program_end(), &before), 0);
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 1;
    cfsetospeed(&before, B1200);
    cfsetispeed(&before, B1200);
    ASSERT_EQ(tcsetattr(tty.program_end(), TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(tty.program_end(), &before), 0);
    harness::session shell(tty.path(), "shell\x1b]0;x");
    ASSERT_GT(shell.pid(), 0);

    // Wide enough for the link's target beside whose terminal it is now.
    auto p = start_with({"DSPDEMO_COM2=" + name}, {25, 160});
    p.watch(tty);
    std::string whose = "terminal of PID " + std::to_string(shell.pid()) + " (shell←]0;x)";
    EXPECT_TRUE(wait_status(p, "COM2", whose)) << p.screen().text();
    // The link is named as such: it was left for a terminal that has gone to someone else.
    if (via_link) {
        EXPECT_TRUE(wait_status(p, "COM2", "link to " + tty.path() + ", now " + whose))
            << p.screen().text();
    }
    p.keys("abc");
    p.pump(300);
    EXPECT_EQ(tty.bytes(), "") << "bytes written to a session's terminal";
    EXPECT_TRUE(wait_status(p, "COM2", whose + "; not sent: frame L, 3 typed characters"))
        << p.screen().text();
    struct termios after;
    ASSERT_EQ(tcgetattr(tty.program_end(), &after), 0);
    EXPECT_TRUE(before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
                memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0)
        << "the terminal's settings changed";
    EXPECT_FALSE(exclusive(tty.program_end()));

    // The session ends: the next menu draw takes the line.
    shell.end();
    redraw_menu(p);
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
    p.keys("Q");
    EXPECT_TRUE(p.wait_line(tty, 1, wait_ms));
    EXPECT_EQ(tty.bytes(), "Q");
}

INSTANTIATE_TEST_SUITE_P(Ports, SessionTerminal, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? "ThroughAStaleLink" : "ByItsOwnName";
                         });

// A dspsim killed with SIGKILL leaves its --link pointing at a pseudo-terminal that is gone.
TEST(StaleLink, ToATerminalThatIsGoneIsNamedAsSuch) {
    harness::scratch_dir dir;
    // A number no pseudo-terminal has (one just freed would be the next one handed out).
    std::string gone = "/dev/pts/99999";
    std::string link = dir.point("dsp", gone);
    auto p = start_with({"DSPDEMO_COM2=" + link}, {25, 120});
    EXPECT_TRUE(wait_status(p, "COM2", "link to " + gone + ", which is gone")) << p.screen().text();
    EXPECT_EQ(status_line(p, "COM2").find("not found"), std::string::npos) << p.screen().text();
}

TEST(OwnTerminal, IsNeverTakenAsAPort) {
    auto p = start_with({"DSPDEMO_COM2=/dev/tty"});
    std::string whose = "terminal of PID " + std::to_string(p.pid()) + " (dspdemo)";
    EXPECT_TRUE(wait_status(p, "COM2", whose)) << p.screen().text();
    p.keys("Z");
    p.pump(300);
    EXPECT_EQ(p.out().find(frames::start), std::string::npos) << "the start-up frame reached it";
    p.keys(keys::ESC);
    EXPECT_TRUE(p.wait_exit(wait_ms));
    EXPECT_EQ(p.status(), 0);
}

// --- The kernel's console ----------------------------------------------------------------------

// The kernel writes its messages to its console, and a getty may wait there for a login: the
// port is refused as a session's terminal is. The test cannot use the machine's own console, so
// the pseudo-terminal is named as one in a consoles file of the test's making.
TEST(KernelConsole, IsLeftAloneAndNamedByTheMenuAndTheCheck) {
    harness::scratch_dir dir;
    harness::line tty;
    struct stat st;
    ASSERT_EQ(stat(tty.path().c_str(), &st), 0);
    std::string consoles = dir.write("consoles", "ttyS0                -W- (E  p a)    4:64\n"
                                                 "console              -W- (EC p a)    " +
                                                     std::to_string(major(st.st_rdev)) + ":" +
                                                     std::to_string(minor(st.st_rdev)) + "\n");
    struct termios before = set_in_use(tty.program_end());
    std::vector<std::string> env = {"DSPDEMO_COM2=" + tty.path(), "DSPDEMO_CONSOLES=" + consoles};

    auto p = start_with(env, {25, 120});
    p.watch(tty);
    EXPECT_TRUE(wait_status(p, "COM2", "kernel console")) << p.screen().text();
    p.keys("abc");
    p.pump(300);
    EXPECT_EQ(tty.bytes(), "") << "bytes written to the kernel's console";
    EXPECT_TRUE(same_settings(tty.program_end(), before)) << "the console's settings changed";
    EXPECT_FALSE(exclusive(tty.program_end()));
    p.keys(keys::ESC);
    EXPECT_TRUE(p.wait_exit(wait_ms));

    auto [status, report] = check(tty.path(), env);
    EXPECT_EQ(status, 2);
    EXPECT_NE(report.find("cannot check: kernel console"), std::string::npos) << report;
    tty.read_now();
    EXPECT_EQ(tty.bytes(), "") << "the check wrote to the kernel's console";
    EXPECT_TRUE(same_settings(tty.program_end(), before)) << "the console's settings changed";

    // Not named as a console, the same line is taken.
    auto q = start_with({"DSPDEMO_COM2=" + tty.path()});
    q.watch(tty);
    EXPECT_TRUE(wait_status(q, "COM2", "9600 8N1")) << q.screen().text();
}

// --- Held by another program -------------------------------------------------------------------

// A child of the test that holds `path` open with a flock on it, under a program name of its own.
class lock_holder {
  public:
    explicit lock_holder(const std::string &path) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            prctl(PR_SET_NAME, "lockholder");
            int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (write(ready[1], &ok, 1) != 1 || !ok)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_TRUE(ok) << "the child could not lock " << path;
        close(ready[0]);
    }
    ~lock_holder() { end(); }
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(HeldPort, IsNamedByTheHoldersPidAndProgramAndTakenOnceLetGo) {
    harness::line com2;
    lock_holder holder(com2.path());
    std::string whose = "in use by PID " + std::to_string(holder.pid()) + " (lockholder)";

    auto [status, report] = check(com2.path(), {});
    EXPECT_EQ(status, 2);
    EXPECT_NE(report.find("cannot check: " + whose), std::string::npos) << report;

    auto p = start_with({"DSPDEMO_COM2=" + com2.path()}, {25, 120});
    p.watch(com2);
    EXPECT_TRUE(wait_status(p, "COM2", whose)) << p.screen().text();
    p.keys("x");
    p.pump(300);
    EXPECT_EQ(com2.bytes(), "") << "bytes written to a port another program holds";

    holder.end();
    redraw_menu(p);
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
}

// --- Exclusive use ends with the program -------------------------------------------------------

enum class way_out { esc, sigterm, hang_up };

class ExclusiveUse : public testing::TestWithParam<way_out> {};

TEST_P(ExclusiveUse, HoldsWhileRunningAndIsClearedOnTheWayOut) {
    harness::line com2;
    auto p = start_with({"DSPDEMO_COM2=" + com2.path()});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size(), wait_ms));
    EXPECT_TRUE(exclusive(com2.program_end()));
    switch (GetParam()) {
    case way_out::esc:
        p.keys(keys::ESC);
        break;
    case way_out::sigterm:
        kill(p.pid(), SIGTERM);
        break;
    case way_out::hang_up:
        p.hang_up();
        break;
    }
    EXPECT_TRUE(p.wait_exit(wait_ms));
    EXPECT_FALSE(exclusive(com2.program_end())) << "the port is left exclusive";
}

INSTANTIATE_TEST_SUITE_P(Ports, ExclusiveUse,
                         testing::Values(way_out::esc, way_out::sigterm, way_out::hang_up),
                         [](const testing::TestParamInfo<way_out> &i) {
                             switch (i.param) {
                             case way_out::esc:
                                 return "Esc";
                             case way_out::sigterm:
                                 return "Sigterm";
                             default:
                                 return "HangUp";
                             }
                         });

TEST(ExclusiveUse, IsClearedWhenTheDeviceIsLetGoAfterAFailure) {
    // The far end hangs up and comes back: the port is closed on the failure, and the same
    // terminal is free for others while it is not ours.
    harness::line com2;
    auto p = start_with({"DSPDEMO_COM2=" + com2.path()});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size(), wait_ms));
    // A hang-up seen by a receive: F9 waits for the reply on a line whose far end is gone.
    int fd = dup(com2.program_end());
    ASSERT_GE(fd, 0);
    com2.unplug();
    p.keys(keys::F9);
    EXPECT_TRUE(wait_status(p, "COM2", "gone (")) << p.screen().text();
    EXPECT_FALSE(exclusive(fd));
    close(fd);
}

// --- One device, two ports ---------------------------------------------------------------------

class SameDevice : public testing::TestWithParam<bool> {};

TEST_P(SameDevice, TheSecondPortSaysSoAndTheFirstKeepsWorking) {
    bool via_link = GetParam();
    harness::scratch_dir dir;
    harness::line com2;
    std::string com1 = via_link ? dir.point("also", com2.path()) : com2.path();
    auto p = start_with({"DSPDEMO_COM1=" + com1, "DSPDEMO_COM2=" + com2.path()});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size(), wait_ms));
    // F1: COM1 at 9600.
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):", wait_ms));
    p.keys("1");
    ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):", wait_ms));
    p.keys("1");
    EXPECT_TRUE(wait_status(p, "COM1", "same device as COM2")) << p.screen().text();
    EXPECT_EQ(status_line(p, "COM1").find("in use"), std::string::npos);
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
}

INSTANTIATE_TEST_SUITE_P(Ports, SameDevice, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? "ThroughALink" : "ByTheSameName";
                         });

// --- Names as the system gives them ------------------------------------------------------------

TEST(LongName, IsRefusedWholeAndNeverCutToAnotherDevice) {
    harness::scratch_dir dir;
    harness::line com2;
    dir.point("com", com2.path());
    // The first PATH_MAX - 1 bytes name the line; the whole name names nothing.
    std::string name = dir.path().string() + "/";
    std::string tail = "com";
    while (name.size() + tail.size() < PATH_MAX - 1)
        name += "./";
    name.resize(PATH_MAX - 1 - tail.size(), '/');
    name += tail;
    ASSERT_EQ(name.size(), (size_t)PATH_MAX - 1);
    std::string whole = name + "-and-more";
    auto p = start_with({"DSPDEMO_COM2=" + whole});
    p.watch(com2);
    EXPECT_TRUE(wait_status(p, "COM2", "name too long")) << p.screen().text();
    // Shortened in the middle: its start and its end.
    EXPECT_NE(status_line(p, "COM2").find("(" + dir.path().string().substr(0, 8)),
              std::string::npos)
        << status_line(p, "COM2");
    EXPECT_NE(status_line(p, "COM2").find("com-and-more): "), std::string::npos);
    p.keys(keys::F10);
    p.pump(300);
    EXPECT_EQ(com2.bytes(), "") << "the cut name was opened";
}

struct name_case {
    const char *what;
    std::string name; // in the scratch folder
    std::string shown;
};

class ControlBytesInName : public testing::TestWithParam<name_case> {};

TEST_P(ControlBytesInName, AreShownAsGlyphsAndNeverReachTheTerminal) {
    auto &c = GetParam();
    harness::scratch_dir dir;
    auto p = start_with({"DSPDEMO_COM2=" + dir / c.name});
    EXPECT_TRUE(wait_status(p, "COM2", c.shown + "): not found")) << p.screen().text();
    EXPECT_EQ(p.out().find(c.name), std::string::npos) << "the name reached the terminal raw";
}

INSTANTIATE_TEST_SUITE_P(Ports, ControlBytesInName,
                         testing::Values(name_case{"Title", "t\x1b]0;owned\x07", "t←]0;owned•"},
                                         name_case{"ClearScreen", "c\x1b[2J", "c←[2J"},
                                         name_case{"CarriageReturn", "r\rX", "r♪X"}),
                         [](const testing::TestParamInfo<name_case> &i) { return i.param.what; });

class ByIdName : public testing::TestWithParam<int> {};

TEST_P(ByIdName, KeepsItsDistinctiveEndAndTheRemedyWithinTheWindow) {
    int cols = GetParam();
    harness::scratch_dir dir;
    std::string name = dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    auto p = start_with({"DSPDEMO_COM2=" + name}, {25, cols});
    std::string remedy = "): not found; not sent: frame L; plug it in";
    EXPECT_TRUE(wait_status(p, "COM2", remedy)) << p.screen().text();
    std::string s = status_line(p, "COM2");
    EXPECT_LE(columns(s), cols);
    EXPECT_NE(s.find("_A50285BI-if00-port0" + remedy), std::string::npos) << s;
    EXPECT_EQ(s.rfind("COM2 (" + dir.path().string().substr(0, 4), 0), 0u) << s;
    if (cols >= columns("COM2 (" + name + remedy)) {
        EXPECT_EQ(s, "COM2 (" + name + remedy);
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, ByIdName, testing::Values(80, 120, 200),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::to_string(i.param) + "Columns";
                         });

// --- A device back in the middle of a screen ---------------------------------------------------

// The device behind the name vanishes and another comes back under it while the menu is up, or
// the name names nothing at start and a device appears later; either way the next frame goes to
// the device that is there now, without a menu draw first.
enum class device_back { replugged, plugged_in_late };

class DeviceBack : public testing::TestWithParam<device_back> {};

TEST_P(DeviceBack, TheNextFrameOpensItAndGoesOutWhole) {
    harness::scratch_dir dir;
    harness::line first, again;
    std::string name =
        GetParam() == device_back::replugged ? dir.point("com2", first.path()) : dir / "com2";
    auto p = start_with({"DSPDEMO_COM2=" + name});
    p.watch(first);
    p.watch(again);
    if (GetParam() == device_back::replugged) {
        ASSERT_TRUE(p.wait_line(first, frames::start.size(), wait_ms));
        first.unplug();
        p.unwatch(first);
    } else {
        EXPECT_TRUE(wait_status(p, "COM2", "not found")) << p.screen().text();
    }
    dir.point("com2", again.path());
    p.pump(400); // longer than the pause between two tries of a dead port
    p.keys(keys::F5);
    ASSERT_TRUE(p.wait_text("position(1-40/ESC):", wait_ms)) << p.screen().text();
    p.keys("12");
    EXPECT_TRUE(p.wait_line(again, frames::cursor(12).size(), wait_ms)) << p.screen().text();
    p.pump(200);
    EXPECT_EQ(again.bytes(), frames::cursor(12));
    for (size_t i = 1; i < again.got.size(); i++)
        EXPECT_GE(again.longest_gap_ms(i), 10.0 - 5.0) << "gap before byte " << i;
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
}

INSTANTIATE_TEST_SUITE_P(Ports, DeviceBack,
                         testing::Values(device_back::replugged, device_back::plugged_in_late),
                         [](const testing::TestParamInfo<device_back> &i) {
                             return i.param == device_back::replugged ? "Replugged"
                                                                      : "PluggedInLate";
                         });

// The line monitor tells of the device there now: what went out before the device went away
// is not shown as the last thing sent once another is open under the name.
TEST(DeviceBack, TheLineMonitorStartsAfreshOnTheNewDevice) {
    harness::scratch_dir dir;
    harness::line first, again;
    auto p = start_with({"DSPDEMO_COM2=" + dir.point("com2", first.path())});
    p.watch(first);
    p.watch(again);
    ASSERT_TRUE(wait_status(p, "COM2", "→ L  04 01 4C 01 17")) << p.screen().text();
    first.unplug();
    p.unwatch(first);
    dir.point("com2", again.path());
    // The first menu draw finds the device gone, the next one opens the new one.
    redraw_menu(p);
    ASSERT_TRUE(wait_status(p, "COM2", "gone")) << p.screen().text();
    p.pump(400); // longer than the pause between two tries of a dead port
    redraw_menu(p);
    ASSERT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
    p.pump(200);
    EXPECT_EQ(status_line(p, "COM2").find("→"), std::string::npos) << p.screen().text();
    p.keys(keys::F5);
    ASSERT_TRUE(p.wait_text("position(1-40/ESC):", wait_ms)) << p.screen().text();
    p.keys("12");
    EXPECT_TRUE(wait_status(p, "COM2", "→ P 12  04 01 50 3C 17")) << p.screen().text();
}

// --- Nothing reported as sent that was not -----------------------------------------------------

struct lost_case {
    const char *what;
    std::vector<std::string> keys; // each waits for the screen text after it
    std::vector<std::string> after;
    const char *lost;
};

class LostBytes : public testing::TestWithParam<lost_case> {};

TEST_P(LostBytes, AreNamedUntilTheNextByteGoesOutWhole) {
    auto &c = GetParam();
    harness::scratch_dir dir;
    harness::line com2;
    std::string name = dir / "com2";
    // Wide enough for every loss and its remedy; how a line gives way is tested above.
    auto p = start_with({"DSPDEMO_COM2=" + name}, {25, 120});
    p.watch(com2);
    for (size_t i = 0; i < c.keys.size(); i++) {
        p.keys(c.keys[i]);
        ASSERT_TRUE(p.wait_text(c.after[i], wait_ms)) << p.screen().text();
    }
    EXPECT_TRUE(wait_status(p, "COM2", std::string("not found; not sent: ") + c.lost))
        << p.screen().text();

    // Plugged in: the next byte opens it and goes out whole, and the report ends.
    dir.point("com2", com2.path());
    p.pump(400);
    p.keys("Q");
    EXPECT_TRUE(p.wait_line(com2, 1, wait_ms));
    EXPECT_EQ(com2.bytes(), "Q");
    EXPECT_TRUE(p.pump(wait_ms, [&] {
        std::string s = status_line(p, "COM2");
        return s.find("9600 8N1") != std::string::npos && s.find("not sent") == std::string::npos;
    })) << p.screen().text();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LostBytes,
    testing::Values(lost_case{"StartUpFrame", {}, {}, "frame L; plug it in"},
                    lost_case{"Frames",
                              {keys::F5, "12", keys::F6, "40", "1" + keys::ENTER},
                              {"position(1-40/ESC):", "ESC   QUIT", "START position(1-40/ESC):",
                               "END position(1-40/ESC):", "ESC   QUIT"},
                              "frames L P C"},
                    lost_case{"TypedCharacters", {"abc"}, {"abc"}, "frame L, 3 typed characters"},
                    lost_case{"Fill", {keys::F10}, {"▓▓▓▓▓▓▓▓▓▓"}, "frame L, fill"},
                    lost_case{"PrinterSwitch",
                              {keys::F8, "2"},
                              {"mode(1/2/ESC):", "ESC   QUIT"},
                              "frame L, printer switch"}),
    [](const testing::TestParamInfo<lost_case> &i) { return i.param.what; });

// --- What the driver took ----------------------------------------------------------------------

// A driver that keeps the line at 9600 when asked for 150 and still reports success: the status
// line and the trace say what the line is really at, not what was asked for.
TEST(RefusedRate, IsNamedOnTheStatusLineAndInTheTrace) {
    harness::scratch_dir dir;
    harness::line com2;
    auto p =
        harness::program::start({DSPDEMO_BIN, "--com2", com2.path(), "--trace", dir / "trace.txt"},
                                harness::refusing_driver(150), {25, 120});
    p.watch(com2);
    ASSERT_TRUE(p.wait_line(com2, frames::start.size(), wait_ms)) << p.screen().text();
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
    // F1: COM2 at 150 baud.
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):", wait_ms));
    p.keys("2");
    ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):", wait_ms));
    p.keys("7");
    const std::string refused = "the driver refused 150 baud; the line stays at 9600";
    EXPECT_TRUE(wait_status(p, "COM2", refused)) << p.screen().text();
    EXPECT_EQ(status_line(p, "COM2").find("150 8N1"), std::string::npos) << status_line(p, "COM2");
    EXPECT_EQ(com2.speed(), B9600);

    // Back at 9600, which the driver takes: the status line is as before.
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):", wait_ms));
    p.keys("2");
    ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):", wait_ms));
    p.keys("1");
    EXPECT_TRUE(wait_status(p, "COM2", "9600 8N1")) << p.screen().text();
    EXPECT_EQ(status_line(p, "COM2").find("refused"), std::string::npos) << status_line(p, "COM2");
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit(wait_ms));

    std::string t = dir.read("trace.txt");
    EXPECT_NE(t.find("set up 150 8N1, but " + refused + "\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("set up 9600 8N1, but"), std::string::npos) << t;
}
