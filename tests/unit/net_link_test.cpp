// The names of a serial server's ports, and the telnet receiver that takes the server's commands
// out of the data, whichever way the reads cut them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "serial/net.h"

namespace {

// Tests the two parts of a network port that need no server: net_parse, which splits a name into
// host, service and protocol, and net_take_in, which strips telnet commands from received bytes.
// The receiver works in place on the buffer, returns how many data bytes are left and writes its
// replies to the descriptor it is given. What it has seen of an unfinished command stays in the
// net_link, so one net_link must serve all reads of a connection. A socket pair stands in for the
// connection here.
TEST(NetName, HostAndPortAsLabsWriteThem) {
    struct {
        const char *name;
        bool ok;
        const char *host, *service;
        bool telnet;
    } cases[] = {
        {"rfc2217://lab-srv:2001", true, "lab-srv", "2001", true},
        {"rfc2217://lab-srv:2001/", true, "lab-srv", "2001", true},
        {"socket://10.0.0.7:4001", true, "10.0.0.7", "4001", false},
        {"rfc2217://[fd00::12]:2001/", true, "fd00::12", "2001", true},
        {"socket://[::1]:65535", true, "::1", "65535", false},
        {"socket://host", false, "", "", false},
        {"socket://host:", false, "", "", false},
        {"rfc2217://:2001", false, "", "", true},
        {"socket://::1:2000", false, "", "", false},
        {"socket://[::1]2000", false, "", "", false},
        {"rfc2217://host:0", false, "", "", true},
        {"rfc2217://host:65536", false, "", "", true},
        {"rfc2217://host:20x1", false, "", "", true},
        {"rfc2217://host:+2001", false, "", "", true},
    };
    for (const auto &c : cases) {
        net_link l;
        // Starts empty, so that text found in it after a refusal must have come from net_parse.
        char why[96] = "";
        // Holds for the malformed names as well: the scheme alone decides whether a name is a
        // network port, and net_parse judges the rest.
        EXPECT_TRUE(net_is_name(c.name)) << c.name;
        EXPECT_EQ(net_parse(&l, c.name, why, sizeof why), c.ok) << c.name << ": " << why;
        if (!c.ok) {
            EXPECT_STRNE(why, "") << c.name;
            continue;
        }
        EXPECT_STREQ(l.host, c.host) << c.name;
        EXPECT_STREQ(l.service, c.service) << c.name;
        EXPECT_EQ(l.telnet, c.telnet) << c.name;
        char w[300];
        EXPECT_EQ(
            std::string(net_where(&l, w, sizeof w)),
            std::string(c.name).substr(c.telnet ? 10 : 9, strlen(c.name) - (c.telnet ? 10 : 9) -
                                                              (c.name[strlen(c.name) - 1] == '/')))
            << c.name;
    }
    EXPECT_FALSE(net_is_name("/dev/ttyUSB0"));
    EXPECT_FALSE(net_is_name("telnet://host:23"));
}

// What a server sends: data with 0xFF doubled, its option negotiation and COM-PORT answers.
const std::string from_server = std::string("AB\xff\xff", 4) + "\xff\xfb\x01" // WILL ECHO: refused
                                + std::string("C\xff\xfa\x2c\x65\x00\x00\xff\xff\x00\xff\xf0", 12) +
                                std::string("\xff\xfd\x00", 3) // DO BINARY: asked for already
                                + "D\xff\xfa\x2c\x6b\x60\xff\xf0" +
                                "E\xff\xfd\x18"; // DO 24: refused

TEST(NetTelnet, CommandsAreTakenOutOfTheDataWhereverTheReadsCutThem) {
    // Cuts at 0 and at the full size leave one part empty, so a read of no bytes is covered too.
    for (size_t cut = 0; cut <= from_server.size(); cut++) {
        int sv[2];
        // Non-blocking, so that the read further down returns at once when no reply was written.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        net_link l = {};
        l.telnet = true;
        std::string data;
        for (const std::string &part : {from_server.substr(0, cut), from_server.substr(cut)}) {
            // A copy, because net_take_in moves the data bytes to the front of the buffer it is
            // given.
            std::string b = part;
            ssize_t n = net_take_in(&l, sv[0], (uint8_t *)b.data(), (ssize_t)b.size());
            data += b.substr(0, (size_t)n);
        }
        EXPECT_EQ(data, std::string("AB\xff"
                                    "CDE",
                                    6))
            << "cut at " << cut;
        // The rate answer, its 0xFF doubled: 0x0000FF00.
        EXPECT_EQ(l.answers, 1u) << cut;
        EXPECT_EQ(l.baud_answer, 0xFF00u) << cut;
        EXPECT_TRUE(l.heard);
        // Answered: DONT ECHO and WONT 24, nothing for BINARY, which we asked for.
        char got[64];
        ssize_t n = read(sv[1], got, sizeof got);
        // A failed read gives -1, which must not become a string length.
        EXPECT_EQ(std::string(got, n > 0 ? (size_t)n : 0),
                  std::string("\xff\xfe\x01\xff\xfc\x18", 6))
            << cut;
        close(sv[0]);
        close(sv[1]);
    }
}

TEST(NetTelnet, ARawPortPassesEveryByte) {
    net_link l = {};
    std::string b("\xff\xfb\x01"
                  "A",
                  4);
    // With telnet left false, 0xFF is ordinary data and all four bytes stay. Nothing is to be
    // answered, so the descriptor can be -1.
    EXPECT_EQ(net_take_in(&l, -1, (uint8_t *)b.data(), (ssize_t)b.size()), 4);
    EXPECT_FALSE(l.heard);
}

} // namespace
