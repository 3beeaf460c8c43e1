// dspdemo --list on a machine of the test's making: a sysfs tree and a /dev whose nodes are
// pseudo-terminals, one free, one held open by another program, one the terminal of a session,
// one the kernel's console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "harness/unique_fd.h"

namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave no one has open: to the list, a port on its own.
struct idle_pty {
    harness::unique_fd master{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    std::string slave;
    idle_pty() {
        EXPECT_TRUE(master && grantpt(master.get()) == 0 && unlockpt(master.get()) == 0);
        slave = ptsname(master.get());
    }
};

// `sleep` with `path` open on its standard input; as a session leader whose controlling
// terminal it is, when `session`.
class holder {
  public:
    holder(const std::string &path, bool session) {
        pid_ = fork();
        if (pid_ == 0) {
            if (session)
                setsid();
            int fd = open(path.c_str(), O_RDWR | (session ? 0 : O_NOCTTY));
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(127);
            execlp("sleep", "sleep", "60", (char *)nullptr);
            _exit(127);
        }
        // Ready once it is sleep: the device was opened before the exec.
        for (int i = 0; i < 300 && comm() != "sleep"; i++)
            usleep(10000);
        EXPECT_EQ(comm(), "sleep");
    }
    ~holder() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    std::string comm() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/comm");
        std::string s;
        std::getline(in, s);
        return s;
    }
    pid_t pid_ = -1;
};

// The sysfs of a machine with a legacy UART port (behind the serial core's port and controller
// devices, as kernels from 6.5 show it), two legacy ports without a UART, one on a platform
// device, an FTDI adapter and an Arduino board, and the virtual ttys every machine has.
struct machine {
    harness::scratch_dir root;

    void dir(const std::string &d) const { fs::create_directories(root.path() / d); }
    void file(const std::string &path, const std::string &text) const {
        dir(fs::path(path).parent_path());
        root.write(path, text + "\n");
    }
    // A symlink `at` to `to`, both below the root; the link is relative, as sysfs makes them.
    void link(const std::string &at, const std::string &to) const {
        dir(fs::path(at).parent_path());
        dir(to);
        fs::create_symlink(fs::relative(root.path() / to, (root.path() / at).parent_path()),
                           root.path() / at);
    }
    void tty(const std::string &name, const std::string &device, const char *type = nullptr) {
        dir("sys/class/tty/" + name);
        if (!device.empty())
            link("sys/class/tty/" + name + "/device", "sys/devices/" + device);
        if (type)
            file("sys/class/tty/" + name + "/type", type);
    }
    void driver(const std::string &device, const std::string &bus, const std::string &drv) {
        link("sys/devices/" + device + "/driver", "sys/bus/" + bus + "/drivers/" + drv);
    }

    machine() {
        tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "4");
        driver("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
        driver("pnp0/00:00/00:00:0", "serial-base", "ctrl");
        driver("pnp0/00:00", "pnp", "serial");
        for (const char *n : {"ttyS1", "ttyS3"}) {
            tty(n, std::string("platform/serial8250/") + n, "0");
            driver(std::string("platform/serial8250/") + n, "platform", "serial8250");
        }
        for (const char *n : {"ttyS2", "ttyS10"}) {
            tty(n, std::string("platform/serial8250/") + n, "4");
            driver(std::string("platform/serial8250/") + n, "platform", "serial8250");
        }
        std::string usb = "pci0000:00/0000:00:14.0/usb1/";
        tty("ttyUSB0", usb + "1-2/1-2:1.0/ttyUSB0");
        driver(usb + "1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        driver(usb + "1-2/1-2:1.0", "usb", "ftdi_sio");
        file("sys/devices/" + usb + "1-2/idVendor", "0403");
        file("sys/devices/" + usb + "1-2/idProduct", "6001");
        file("sys/devices/" + usb + "1-2/product", "FT232R USB UART");
        dir("dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0", root.path() / "dev/serial/by-id" /
                                                "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        tty("ttyACM0", usb + "1-3/1-3:1.0");
        driver(usb + "1-3/1-3:1.0", "usb", "cdc_acm");
        file("sys/devices/" + usb + "1-3/idVendor", "2341");
        file("sys/devices/" + usb + "1-3/idProduct", "0043");
        file("sys/devices/" + usb + "1-3/product", "Uno\x1b]0;pwned\x07 R3 \xc3\xa9\xc2\x9b");
        for (const char *n : {"console", "ptmx", "tty", "tty1", "ttyprintk"})
            tty(n, "");
    }
    // The node /dev/NAME: the pseudo-terminal `pts`.
    void node(const std::string &name, const std::string &pts) {
        dir("dev");
        fs::create_symlink(pts, root.path() / "dev" / name);
    }

    // The kernel's consoles, in the form of /proc/consoles: the pseudo-terminal `pts` is one.
    void console(const std::string &pts) {
        struct stat st;
        ASSERT_EQ(stat(pts.c_str(), &st), 0);
        consoles += "ttyS9                -W- (EC p a)    " + std::to_string(major(st.st_rdev)) +
                    ":" + std::to_string(minor(st.st_rdev)) + "\n";
    }
    std::string consoles;

    // dspdemo --list here: its exit status and what it printed, \r\n as \n.
    std::pair<int, std::string> list(const std::string &lang = "C.UTF-8") {
        auto p = harness::program::start(
            {DSPDEMO_BIN, "--list"}, {"DSPDEMO_LIST_ROOT=" + root.path().string(), "LC_ALL=" + lang,
                                      "DSPDEMO_CONSOLES=" + root.write("consoles", consoles)});
        EXPECT_TRUE(p.wait_exit(5000));
        p.pump(50);
        std::string out;
        for (char c : p.out())
            if (c != '\r')
                out += c;
        return {p.status(), out};
    }
};

TEST(List, EachPortWithItsNameDriverAdapterAndState) {
    machine m;
    idle_pty free_port, console, held, session;
    m.node("ttyACM0", free_port.slave);
    m.node("ttyS10", console.slave);
    m.console(console.slave);
    m.node("ttyUSB0", held.slave);
    m.node("ttyS0", session.slave);
    holder holding(held.slave, false);
    holder leader(session.slave, true);
    auto [status, out] = m.list();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "/dev/ttyACM0  free\n"
              "    driver  cdc_acm\n"
              "    usb     2341:0043 Uno\\x1b]0;pwned\\x07 R3 \u00e9\\xc2\\x9b\n"
              "/dev/ttyS0  the terminal of a session: sleep (pid " +
                  std::to_string(leader.pid()) +
                  ")\n"
                  "    driver  serial\n"
                  "/dev/ttyS2  no device node /dev/ttyS2\n"
                  "    driver  serial8250\n"
                  "/dev/ttyS10  kernel console\n"
                  "    driver  serial8250\n"
                  "/dev/ttyUSB0  held by sleep (pid " +
                  std::to_string(holding.pid()) +
                  ")\n"
                  "    by-id   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                  "    driver  ftdi_sio\n"
                  "    usb     0403:6001 FT232R USB UART\n");
}

TEST(List, OutsideUtf8EveryByteBeyondAsciiIsEscaped) {
    machine m;
    idle_pty port;
    m.node("ttyACM0", port.slave);
    auto [status, out] = m.list("C");
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("    usb     2341:0043 Uno\\x1b]0;pwned\\x07 R3 \\xc3\\xa9\\xc2\\x9b\n"),
              std::string::npos)
        << out;
}

TEST(List, NoPortsIsSaidAndNoFailure) {
    harness::scratch_dir root;
    fs::create_directories(root.path() / "sys/class/tty/tty1");
    fs::create_directories(root.path() / "dev");
    auto p =
        harness::program::start({DSPDEMO_BIN, "-l"}, {"DSPDEMO_LIST_ROOT=" + root.path().string()});
    ASSERT_TRUE(p.wait_exit(5000));
    p.pump(50);
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(p.out(), "No serial ports found.\r\n");
}

TEST(List, NoSysfsIsAFailureThatSaysWhere) {
    harness::scratch_dir root;
    auto p = harness::program::start({DSPDEMO_BIN, "--list"},
                                     {"DSPDEMO_LIST_ROOT=" + root.path().string()});
    ASSERT_TRUE(p.wait_exit(5000));
    p.pump(50);
    EXPECT_EQ(p.status(), 1);
    EXPECT_EQ(p.out(), "dspdemo: cannot read " + root.path().string() +
                           "/sys/class/tty: No such file or directory\r\n");
}

} // namespace
