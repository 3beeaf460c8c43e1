// Whose terminal a tty is: a pseudo-terminal nobody has as a terminal, and one that a session
// holds as its controlling terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "serial/tty_owner.h"
#include "harness/line.h"
#include "tests/harness/session.h"

TEST(TtyOwner, APseudoTerminalNobodyHasAsTerminalIsFree) {
    harness::line t;
    ASSERT_GE(t.program_end(), 0);
    dev_t dev = tty_device_of(t.program_end());
    ASSERT_NE(dev, 0u);
    struct tty_owner o;
    EXPECT_FALSE(tty_owner_of(dev, &o));
}

TEST(TtyOwner, ASessionsTerminalNamesItsLeaderAndItsProgramName) {
    harness::line t;
    ASSERT_GE(t.program_end(), 0);
    const char name[] = "hold\x1b]0;x";
    harness::session leader(t.path(), name);
    ASSERT_GT(leader.pid(), 0);
    struct tty_owner o = {};
    ASSERT_TRUE(tty_owner_of(tty_device_of(t.program_end()), &o));
    EXPECT_EQ(o.pid, leader.pid());
    EXPECT_STREQ(o.name, name);
    leader.end();
    // Once the session has ended the terminal is free again.
    EXPECT_FALSE(tty_owner_of(tty_device_of(t.program_end()), &o));
}

// The kernel's quick answer agrees with /proc, and asking it leaves the terminal as it was: still
// free for a session to take, and a session that has it keeps it.
TEST(TtyOwner, TheKernelSaysWhetherASessionHasATerminalAndLeavesItAsItWas) {
    harness::line t;
    ASSERT_GE(t.program_end(), 0);
    dev_t dev = tty_device_of(t.program_end());
    EXPECT_TRUE(tty_in_no_session(t.program_end()));
    // Asked again: the first question left no session behind on it.
    EXPECT_TRUE(tty_in_no_session(t.program_end()));
    struct tty_owner o = {};
    EXPECT_FALSE(tty_owner_of(dev, &o));

    harness::session leader(t.path(), "holder");
    ASSERT_GT(leader.pid(), 0) << "a session could not take the terminal after the question";
    EXPECT_FALSE(tty_in_no_session(t.program_end()));
    ASSERT_TRUE(tty_owner_of(dev, &o));
    EXPECT_EQ(o.pid, leader.pid());
    // The session was neither hung up nor ended by the question.
    EXPECT_EQ(kill(leader.pid(), 0), 0);
    EXPECT_FALSE(tty_in_no_session(t.program_end()));
    EXPECT_TRUE(tty_owner_of(dev, &o));

    leader.end();
    EXPECT_TRUE(tty_in_no_session(t.program_end()));
    // Never hung up: the terminal still carries bytes.
    ASSERT_EQ(write(t.program_end(), "x", 1), 1);
    for (int i = 0; i < 100 && t.got.empty(); i++) {
        usleep(10000);
        t.read_now();
    }
    EXPECT_EQ(t.bytes(), "x");
}

TEST(TtyOwner, NoTerminalHasNoDevice) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    harness::unique_fd r(p[0]), w(p[1]);
    EXPECT_EQ(tty_device_of(r.get()), 0u);
    EXPECT_FALSE(tty_in_no_session(r.get()));
}
