// A production line's check: displays named by their adapters' identity (USB serial number,
// USB port) and by a list of the line's stations, each with its unit under test, in the report
// and in JUnit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/detached.h"
#include "harness/scratch_dir.h"
#include "tests/harness/sim_link.h"

namespace fs = std::filesystem;

namespace {

using ran = harness::ran_to_files;

ran dspdemo(const harness::scratch_dir &dir, std::vector<std::string> args,
            const std::vector<std::string> &env = {}) {
    args.insert(args.begin(), DSPDEMO_BIN);
    std::vector<std::string> all = {"DSPDEMO_COM1", "DSPDEMO_COM2", "NO_COLOR=1", "LC_ALL=C.UTF-8"};
    all.insert(all.end(), env.begin(), env.end());
    return harness::run_to_files(dir.path(), args, all);
}

// A machine of the test's making below root: two USB adapters on ports 1-2.3 and 1-2.4 of a
// hub, their ttys dspsim's terminals, and /dev/serial's links as udev makes them; a dual-port
// adapter shares one serial number between its two interfaces.
struct machine {
    harness::scratch_dir root;
    harness::sim_link a, b;
    machine() : a(DSPSIM_BIN, root / "dev-a"), b(DSPSIM_BIN, root / "dev-b") {
        fs::create_directories(root.path() / "dev/serial/by-id");
        fs::create_directories(root.path() / "dev/serial/by-path");
        adapter("ttyUSB0", "2.3", "A50285BI", a.path());
        adapter("ttyUSB1", "2.4", "FT2232_X9-if00", b.path());
        fs::create_symlink("../../ttyUSB1",
                           root.path() / "dev/serial/by-id/usb-FTDI_Dual_FT2232_X9-if01-port0");
    }
    void adapter(const std::string &tty, const std::string &port, const std::string &serial,
                 const std::string &pty) {
        std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-" + port;
        fs::create_directories(root.path() / usb / ("1-" + port + ":1.0") / tty);
        fs::create_directories(root.path() / "sys/class/tty" / tty);
        fs::create_symlink(root.path() / usb / ("1-" + port + ":1.0") / tty,
                           root.path() / "sys/class/tty" / tty / "device");
        fs::create_symlink(pty, root.path() / "dev" / tty);
        std::string id = serial.find("-if") == std::string::npos
                             ? "usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"
                             : "usb-FTDI_Dual_" + serial + "-port0";
        fs::create_symlink("../../" + tty, root.path() / "dev/serial/by-id" / id);
        fs::create_symlink("../../" + tty, root.path() / "dev/serial/by-path" /
                                               ("pci-0000:00:14.0-usb-0:" + port + ":1.0-port0"));
    }
    std::string env() const { return "DSPDEMO_LIST_ROOT=" + root.path().string(); }
};

TEST(LineCheck, AdaptersByTheirSerialNumberOrUsbPortAndNamesThatMatchNoneOrTwo) {
    machine m;
    harness::scratch_dir dir;
    ran r = dspdemo(dir,
                    {"--check", "serial:A50285BI", "path:1-2.4", "serial:X9", "serial:NOPE",
                     "path:1-2", "path:1-9"},
                    {m.env()});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("serial:A50285BI: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("path:1-2.4: PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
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

TEST(LineCheck, AListOfDisplaysNamesEachTestsuiteAndClassWithItsUnit) {
    machine m;
    harness::scratch_dir dir;
    std::string list = dir.write("line", "# the line's two stations\n"
                                         "station-1  serial:A50285BI  unit=SN<0042>&\"\n"
                                         "\n"
                                         "station-2\t" +
                                             m.b.path() + "   # no unit yet\n");
    ran r = dspdemo(dir, {"--check", "--displays", list, "--junit", dir / "r.xml"}, {m.env()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("station-1: serial:A50285BI, unit SN<0042>&\": PASS"), std::string::npos)
        << r.out;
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
    EXPECT_EQ(xml.find("classname=\"dspdemo.check\""), std::string::npos) << xml;
}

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
        EXPECT_NE(r.err.find("dspdemo: " + dir / l.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    harness::scratch_dir dir;
    ran r = dspdemo(dir, {"--check", "--displays", dir / "none"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none: cannot read the list of displays: No such file or directory"),
              std::string::npos)
        << r.err;
}

} // namespace
