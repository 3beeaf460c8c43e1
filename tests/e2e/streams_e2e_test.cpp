// dspdemo with its standard streams closed, redirected or blocked: it never reads its own files
// as keys, never runs unseen, and an output that takes nothing never keeps a signal from ending it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

using harness::line;
using harness::program;

namespace {

// A shell line run in the terminal, with the program as "$0" and COM2 on a line of the test.
struct stream_case {
    const char *name;
    const char *shell; // "$0" is dspdemo
    int status;
    std::string on_line;     // all that reaches COM2
    const char *on_terminal; // text the terminal shows, "" for none expected
};

void PrintTo(const stream_case &c, std::ostream *os) {
    *os << c.name;
}

class Streams : public testing::TestWithParam<stream_case> {};

TEST_P(Streams, EndAsTheyShouldAndSendOnlyWhatTheKeysSay) {
    const stream_case &c = GetParam();
    harness::scratch_dir dir;
    line com2;
    auto p = program::start({"/bin/sh", "-c", c.shell, DSPDEMO_BIN},
                            {"DSPDEMO_COM2=" + com2.path(), "OUT=" + (dir / "out")});
    p.watch(com2);
    ASSERT_TRUE(p.wait_exit(5000)) << p.screen().text();
    EXPECT_EQ(p.status(), c.status);
    p.pump(100);
    EXPECT_EQ(com2.bytes(), c.on_line);
    if (*c.on_terminal) {
        EXPECT_TRUE(p.screen().shows(c.on_terminal)) << p.screen().text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Streams,
    testing::Values(
        // The user would look at a blank window while the keys act on the display.
        stream_case{"OutputToAFileIsRefusedBeforeAnyByteGoesOut", "exec \"$0\" >\"$OUT\"", 2, "",
                    "dspdemo: standard output is not a terminal"},
        stream_case{"OutputToAPipeIsRefused",
                    "{ \"$0\"; echo $? >\"$OUT\"; } | cat >/dev/null; exit $(cat \"$OUT\")", 2, "",
                    "standard output is not a terminal"},
        // Closed streams are opened on /dev/null: the program's own files never land on them.
        stream_case{"InputClosedEndsAsEsc", "exec \"$0\" <&-", 0, frames::start, "ESC   QUIT"},
        stream_case{"InputAndOutputClosedEndAsEsc", "exec \"$0\" <&- >&-", 0, frames::start, ""},
        stream_case{"AllThreeClosedEndAsEsc", "exec \"$0\" <&- >&- 2>&-", 0, frames::start, ""},
        stream_case{"KeysFromAPipeScreenClosed", "printf 'AB' | \"$0\" >&-", 0,
                    frames::start + "AB", ""},
        // A file cannot be watched for new input the way a terminal or a pipe is.
        stream_case{"KeysFromAFileScreenClosed", "printf 'AB' >\"$OUT\"; exec \"$0\" <\"$OUT\" >&-",
                    0, frames::start + "AB", ""},
        // A directory gives no keys: refused before any byte goes out, not taken as the end.
        stream_case{"InputADirectoryIsRefused", "mkdir \"$OUT\"; exec \"$0\" <\"$OUT\"", 2, "",
                    "dspdemo: standard input is a directory"},
        // Nothing reached the display: a script must not end as if it had.
        stream_case{"AScriptWhoseBytesWentNowhereExitsOneAndSaysWhat",
                    "printf 'HELLO' | DSPDEMO_COM2=\"$OUT.none\" \"$0\" >/dev/null", 1, "",
                    "frame L, 5 typed"}),
    [](const testing::TestParamInfo<stream_case> &i) { return std::string(i.param.name); });

TEST(NotSent, AtTheKeyboardEscStillEndsWithZeroAndTheTerminalSaysWhatWasNotSent) {
    harness::scratch_dir dir;
    auto p = program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + (dir / "unplugged")});
    ASSERT_TRUE(p.wait_text("ESC   QUIT"));
    ASSERT_TRUE(p.keys("AB\x1b"));
    ASSERT_TRUE(p.wait_exit(5000));
    EXPECT_EQ(p.status(), 0);
    EXPECT_TRUE(p.screen().shows("dspdemo: not sent on COM2")) << p.screen().text();
    EXPECT_TRUE(p.screen().shows("frame L, 2 typed")) << p.screen().text();
}

// A script types, the display is pulled, a frame and a fill are lost, it comes back under its
// name and more bytes go out: what was lost stays lost. The trace names each frame and fill not
// sent, and the exit says what and fails the script, as when nothing was ever sent.
TEST(NotSent, WhatAnUnplugLostStaysLostWhenTheDeviceIsBack) {
    harness::scratch_dir dir;
    line first;
    std::string name = dir.point("com2", first.path()), fifo = dir / "keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and written here too, so that neither end waits for the other to open.
    int keys = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(keys, 0);
    auto type = [&](const std::string &k) {
        ASSERT_EQ(write(keys, k.data(), k.size()), (ssize_t)k.size());
    };
    auto p = program::start(
        {"/bin/sh", "-c", "exec \"$0\" --trace \"$T\" <\"$K\" >\"$OUT\"", DSPDEMO_BIN},
        {"DSPDEMO_COM2=" + name, "K=" + fifo, "OUT=" + (dir / "out"), "T=" + (dir / "trace")});
    p.watch(first);
    type("AB");
    ASSERT_TRUE(p.wait_line(first, frames::start.size() + 2, 5000)) << first.bytes();
    // Pulled: the name leads nowhere until the device is back, so that the pseudo-terminal's
    // number, free again, cannot pass for it when another program takes that number meanwhile.
    dir.point("com2", dir / "unplugged");
    first.unplug();
    type("\x1b[15~12\x1b[21~"); // F5 12: the cursor frame; F10: the fill
    p.pump(600);
    line back;
    dir.point("com2", back.path());
    p.watch(back);
    p.pump(400);
    type("CD");
    ASSERT_TRUE(p.pump(5000, [&] { return back.bytes().find("CD") != std::string::npos; }))
        << back.bytes();
    close(keys);
    ASSERT_TRUE(p.wait_exit(5000));
    EXPECT_EQ(p.status(), 1);
    EXPECT_NE(p.out().find("dspdemo: not sent on COM2 (" + name + "): frame P, fill"),
              std::string::npos)
        << p.out();
    std::string t = dir.read("trace");
    EXPECT_NE(t.find("not sent: frame P"), std::string::npos) << t;
    EXPECT_NE(t.find("not sent: fill"), std::string::npos) << t;
}

TEST(PlainScreen, KeysFromAScriptGiveTheScreenAsPlainTextOnStandardOutput) {
    harness::scratch_dir dir;
    line com2;
    auto p =
        program::start({"/bin/sh", "-c", "printf 'AB\\033[21~' | \"$0\" >\"$OUT\"", DSPDEMO_BIN},
                       {"DSPDEMO_COM2=" + com2.path(), "OUT=" + (dir / "out"), "LC_ALL=C.UTF-8"});
    p.watch(com2);
    ASSERT_TRUE(p.wait_exit(5000)) << p.screen().text();
    EXPECT_EQ(p.status(), 0);
    p.pump(100);
    EXPECT_EQ(com2.bytes(), frames::start + "AB" + std::string(40, frames::fill_byte));
    std::string out = dir.read("out");
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    std::string blocks;
    for (int i = 0; i < 40; i++)
        blocks += "\u2593";
    // The menu draw begins with a clear; each line follows once it is complete.
    std::string menu = "\f\n*************** DSP FUNCTION DEMO *******************\n"
                       "                QVT427-R3\n"
                       "F1.   PC RS232 Communication set:COM2 9600  N 8 1\n";
    EXPECT_EQ(out.substr(0, menu.size()), menu) << out;
    EXPECT_NE(out.find("\nESC   QUIT\n\nAB\n" + blocks + "\n"), std::string::npos) << out;
}

// A child with the given standard streams, dspdemo with the virtual display, not in a terminal.
pid_t spawn(int in, int out) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int fd = 3; fd < 256; fd++)
            close(fd);
        execl(DSPDEMO_BIN, DSPDEMO_BIN, (char *)nullptr);
        _exit(127);
    }
    return pid;
}

// Waits for pid to end for at most ms; gives its status as 128 + n for a signal, -1 if it runs.
int wait_status(pid_t pid, int ms) {
    for (int i = 0; i < ms; i++) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(1000);
    }
    return -1;
}

class BlockedOutput : public testing::TestWithParam<int> {};

TEST_P(BlockedOutput, AnEndingSignalEndsTheProgramWhenAPipeTakesNothing) {
    int keys[2], screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen), 0);
    pid_t pid = spawn(keys[0], screen[1]);
    close(keys[0]);
    close(screen[1]);
    fcntl(keys[1], F_SETFL, O_NONBLOCK);
    // Typed text is echoed; nobody reads the echo, so the pipe fills and writes wait.
    std::string text(4096, 'a');
    int queued = 0;
    for (int i = 0; i < 400 && queued < (1 << 20); i++) {
        ssize_t w = write(keys[1], text.data(), text.size());
        if (w > 0)
            queued += (int)w;
        usleep(2000);
    }
    int full = 0;
    ioctl(screen[0], FIONREAD, &full);
    EXPECT_GE(full, 60000) << "the screen pipe never filled";
    EXPECT_EQ(wait_status(pid, 1), -1) << "ended before the signal";
    kill(pid, GetParam());
    int status = wait_status(pid, 2000);
    if (status < 0)
        kill(pid, SIGKILL);
    EXPECT_EQ(status, 128 + GetParam());
    waitpid(pid, nullptr, 0);
    close(keys[1]);
    close(screen[0]);
}

INSTANTIATE_TEST_SUITE_P(Terminal, BlockedOutput, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(sigabbrev_np(i.param));
                         });

TEST(BlockedOutput, ATerminalThatTakesNothingWaitsAndASignalStillEndsItRestored) {
    auto p = program::start({DSPDEMO_BIN}, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(p.wait_text("ESC   QUIT"));
    // Stop reading the terminal and type: the echo fills the terminal's buffer.
    fcntl(p.terminal(), F_SETFL, fcntl(p.terminal(), F_GETFL) | O_NONBLOCK);
    std::string text(512, 'a');
    for (int i = 0; i < 1500; i++) {
        if (write(p.terminal(), text.data(), text.size()) < 0)
            usleep(1000);
    }
    int waiting = 0;
    ioctl(p.terminal(), FIONREAD, &waiting);
    EXPECT_GE(waiting, 4000) << "the terminal's buffer never filled";
    EXPECT_LT(p.status(), 0);
    kill(p.pid(), SIGTERM);
    ASSERT_TRUE(p.wait_exit(2000));
    EXPECT_EQ(p.status(), 128 + SIGTERM);
    std::string modes = p.stty();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo"), std::string::npos) << modes;
}

} // namespace
