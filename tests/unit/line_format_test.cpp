// The port init byte as a Linux line setting, and back.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "protocol/line_format.h"
#include "serial/line_termios.h"

// Checks the translation between the one-byte port setting and a termios: line_termios fills the
// structure, line_init_of turns it back into a byte or -1, and line_format_name puts the byte into
// words. A second table compares an asked byte with a termios standing for what the driver kept,
// and line_refused names the differences. The termios is built in memory, so no device is opened.
// In the byte, bits 7-5 pick the rate, bits 4-3 the parity, bit 2 the stop bits and bits 1-0 the
// data bits: 0x9E is 1200 7E2.
struct format_case {
    uint8_t init;
    speed_t speed;
    tcflag_t size;
    bool parity, odd, two_stop;
    const char *name;
};

class InitByte : public testing::TestWithParam<format_case> {};

TEST_P(InitByte, MapsToTheLineSettingAndBack) {
    auto &c = GetParam();
    struct termios t;
    line_termios(c.init, &t);
    // A termios holds an output and an input speed apart from each other, so both must carry the
    // rate.
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    // The data bits are a field of more than one bit, so the field is masked and compared as a
    // whole; the checks after it test single flags.
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    // Raw, local, receiving, and no flow control of either kind.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    char buf[16];
    EXPECT_STREQ(line_format_name(c.init, buf), c.name);
    // "none" has two codes; the way back gives the one the program uses.
    int back = line_init_of(&t);
    // Parity bits 10 mean none just as 00 does, so they come back as 00: 0xF3 has 10 there, and
    // clearing 0x18 gives 0xE3. Every other byte in the table must come back unchanged.
    EXPECT_EQ(back, ((c.init >> 3) & 3) == 2 ? c.init & ~0x18 : c.init);
}

INSTANTIATE_TEST_SUITE_P(
    LineFormat, InitByte,
    testing::Values(format_case{0xE3, B9600, CS8, false, false, false, "9600 8N1"},
                    format_case{0xC3, B4800, CS8, false, false, false, "4800 8N1"},
                    format_case{0xA3, B2400, CS8, false, false, false, "2400 8N1"},
                    format_case{0x83, B1200, CS8, false, false, false, "1200 8N1"},
                    format_case{0x63, B600, CS8, false, false, false, "600 8N1"},
                    format_case{0x43, B300, CS8, false, false, false, "300 8N1"},
                    format_case{0x23, B150, CS8, false, false, false, "150 8N1"},
                    format_case{0x03, B110, CS8, false, false, false, "110 8N1"},
                    format_case{0xEB, B9600, CS8, true, true, false, "9600 8O1"},
                    format_case{0xFB, B9600, CS8, true, false, false, "9600 8E1"},
                    format_case{0xF3, B9600, CS8, false, false, false, "9600 8N1"},
                    format_case{0xE7, B9600, CS8, false, false, true, "9600 8N2"},
                    format_case{0xE0, B9600, CS5, false, false, false, "9600 5N1"},
                    format_case{0xE1, B9600, CS6, false, false, false, "9600 6N1"},
                    format_case{0x9E, B1200, CS7, true, false, true, "1200 7E2"}),
    // "E3_9600_8N1": the byte and what it sets, which two bytes may share.
    [](const testing::TestParamInfo<format_case> &i) {
        // Two hex digits and the terminating NUL.
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", i.param.init);
        // The byte goes in front because test names must be unique: 0xE3 and 0xF3 both read "9600
        // 8N1".
        std::string name = std::string(hex) + "_" + i.param.name;
        // A googletest name may hold only letters, digits and underscores, so the blank has to go.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(LineFormat, SettingsWithoutAnInitByteAreRecognised) {
    struct termios t;
    line_termios(0xE3, &t);
    // Only the output speed changes and the input speed stays at 9600; a rate that no init byte
    // can express must give -1 and not the nearest code.
    cfsetospeed(&t, B115200);
    EXPECT_EQ(line_init_of(&t), -1);
}

// What a driver kept of an asked format: the setting read back after setting the line.
struct refused_case {
    // Used unchanged as the test's name, so it may hold no blanks or punctuation.
    const char *what;
    uint8_t asked, kept; // init bytes
    speed_t kept_speed;  // B0: the kept init byte's own rate
    const char *said;
};

class Refused : public testing::TestWithParam<refused_case> {};

TEST_P(Refused, NamesWhatTheDriverDidNotTake) {
    auto &c = GetParam();
    struct termios kept;
    line_termios(c.kept, &kept);
    // The kept init byte sets the whole line first, and a rate that has no code of its own then
    // replaces both speeds. B0 can serve as the mark for no such rate because no case keeps a line
    // at B0.
    if (c.kept_speed != B0) {
        cfsetospeed(&kept, c.kept_speed);
        cfsetispeed(&kept, c.kept_speed);
    }
    char buf[160];
    // The returned text is compared whole, which also fixes the order of the parts and the "; "
    // between them: 0x3B against 0x43 names the rate before the parity.
    EXPECT_STREQ(line_refused(c.asked, &kept, buf, sizeof buf), c.said);
}

INSTANTIATE_TEST_SUITE_P(
    LineFormat, Refused,
    testing::Values(
        refused_case{"AllTaken", 0x23, 0x23, B0, ""},
        refused_case{"Rate", 0x23, 0x43, B0, "the driver refused 150 baud; the line stays at 300"},
        refused_case{"RateWithoutACode", 0xE3, 0xE3, B115200,
                     "the driver refused 9600 baud; the line stays at 115200"},
        refused_case{"DataBits", 0xE2, 0xE3, B0,
                     "the driver refused 7 data bits; the line stays at 8"},
        refused_case{"Parity", 0xFB, 0xE3, B0,
                     "the driver refused even parity; the line stays at none"},
        refused_case{"NoParity", 0xE3, 0xEB, B0,
                     "the driver refused no parity; the line stays at odd"},
        refused_case{"StopBits", 0xE7, 0xE3, B0,
                     "the driver refused 2 stop bits; the line stays at 1"},
        refused_case{"RateAndParity", 0x3B, 0x43, B0,
                     "the driver refused 150 baud; the line stays at 300; the driver refused even "
                     "parity; the line stays at none"}),
    [](const testing::TestParamInfo<refused_case> &i) { return i.param.what; });

TEST(LineFormat, RefusedFitsTheRoomItIsGiven) {
    struct termios kept;
    line_termios(0x43, &kept);
    // "the driver refused " is 19 characters, so with its NUL it fills the 20 bytes exactly. The
    // full message would go on with the rate, the parity and the stop bits, and must be cut there,
    // still terminated.
    char buf[20];
    EXPECT_STREQ(line_refused(0x3F, &kept, buf, sizeof buf), "the driver refused ");
}
