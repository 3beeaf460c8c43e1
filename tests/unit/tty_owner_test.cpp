// Whose terminal a tty is: a pseudo-terminal nobody has as a terminal, and one that a session
// holds as its controlling terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pc/tty_owner.h"
#include "tests/harness/line.h"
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

TEST(TtyOwner, NoTerminalHasNoDevice) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    harness::unique_fd r(p[0]), w(p[1]);
    EXPECT_EQ(tty_device_of(r.get()), 0u);
}
