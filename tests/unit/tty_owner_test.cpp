// Whose terminal a tty is: a pseudo-terminal nobody has as a terminal, and one that a session
// holds as its controlling terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "pc/tty_owner.h"
#include "tests/harness/session.h"

namespace {

struct pseudo_tty {
    int master = -1, slave = -1;
    const char *path = nullptr;
    pseudo_tty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
        if (path)
            slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~pseudo_tty() {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

} // namespace

TEST(TtyOwner, APseudoTerminalNobodyHasAsTerminalIsFree) {
    pseudo_tty t;
    ASSERT_GE(t.slave, 0);
    dev_t dev = tty_device_of(t.slave);
    ASSERT_NE(dev, 0u);
    struct tty_owner o;
    EXPECT_FALSE(tty_owner_of(dev, &o));
}

TEST(TtyOwner, ASessionsTerminalNamesItsLeaderAndItsProgramName) {
    pseudo_tty t;
    ASSERT_GE(t.slave, 0);
    const char name[] = "hold\x1b]0;x";
    harness::session leader(t.path, name);
    ASSERT_GT(leader.pid(), 0);
    struct tty_owner o = {};
    ASSERT_TRUE(tty_owner_of(tty_device_of(t.slave), &o));
    EXPECT_EQ(o.pid, leader.pid());
    EXPECT_STREQ(o.name, name);
    leader.end();
    // Once the session has ended the terminal is free again.
    EXPECT_FALSE(tty_owner_of(tty_device_of(t.slave), &o));
}

TEST(TtyOwner, NoTerminalHasNoDevice) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(tty_device_of(p[0]), 0u);
    close(p[0]);
    close(p[1]);
}
