// Whose terminal a tty is: a pseudo-terminal nobody has as a terminal, and one that a session
// holds as its controlling terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/tty_owner.h"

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

// A child that starts a session and takes `path` as its controlling terminal, under a name that
// carries an escape byte, and waits to be killed.
pid_t start_session_on(const char *path, const char *name) {
    int ready[2];
    if (pipe(ready) < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        setsid();
        int fd = open(path, O_RDWR); // a session leader's first terminal becomes its own
        prctl(PR_SET_NAME, name);
        if (write(ready[1], fd >= 0 ? "y" : "n", 1) < 0)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'y') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(ready[0]);
    return pid;
}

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
    pid_t leader = start_session_on(t.path, name);
    ASSERT_GT(leader, 0);
    struct tty_owner o = {};
    bool owned = tty_owner_of(tty_device_of(t.slave), &o);
    kill(leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    ASSERT_TRUE(owned);
    EXPECT_EQ(o.pid, leader);
    EXPECT_STREQ(o.name, name);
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
