// Displays behind a serial server: dspdemo on rfc2217:// and socket:// ports of Debian's ser2net,
// started here on 127.0.0.1 in front of dspsim's line, and of servers written in the test, one
// that applies a new rate at once while bytes are still queued for its UART, and one that refuses
// a rate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/detached.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"
#include "harness/serial_server.h"
#include "tests/harness/sim_link.h"

namespace {

struct ran {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Runs dspdemo without a terminal, as a CI runner does; `during` runs beside it.
ran run(const std::vector<std::string> &args, const std::function<void()> &during = nullptr) {
    harness::scratch_dir dir;
    int64_t start = harness::now_ns();
    std::thread side;
    if (during)
        side = std::thread(during);
    harness::ran_to_files f =
        harness::run_to_files(dir.path(), args, {"DSPDEMO_COM1", "DSPDEMO_COM2", "NO_COLOR"});
    ran r = {f.status, f.out, f.err, (double)(harness::now_ns() - start) / 1e9};
    if (side.joinable())
        side.join();
    return r;
}

// dspsim behind a link in the scratch folder, tracing what its line carries.
class sim {
  public:
    sim(const harness::scratch_dir &dir, const std::string &baud = "") : trace_(dir / "dsp.trace") {
        std::vector<std::string> more = {"--trace", trace_};
        if (!baud.empty())
            more.insert(more.end(), {"--baud", baud});
        link_.emplace(DSPSIM_BIN, dir / "dsp", more);
        EXPECT_TRUE(link_->offered()) << "dspsim did not offer " << link_->path();
    }
    // The pseudo-terminal behind the link: ser2net opens the device, not a link to it.
    std::string device() const { return std::filesystem::read_symlink(link_->path()); }
    // Its trace, whole once it has ended.
    std::string trace() {
        link_.reset();
        return so_far();
    }
    // What its trace holds while it runs.
    std::string so_far() const {
        std::ifstream f(trace_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

  private:
    std::string trace_;
    std::optional<harness::sim_link> link_;
};

// ser2net in front of the display; a test that cannot have it fails, it is not skipped.
#define START_SER2NET(name, dir, display, ...)                                                     \
    harness::ser2net name(dir, (display).device() __VA_OPT__(, ) __VA_ARGS__);                     \
    ASSERT_TRUE(name.ok()) << name.problem()

std::string verdicts(const std::string &out) {
    std::string v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.size() < 60 || l[0] != ' ' || l[1] != ' ' || !isdigit((unsigned char)l[2]))
            continue;
        if (l.find(" pass ") != std::string::npos)
            v += 'P';
        else if (l.find(" FAIL ") != std::string::npos || l.find(" fail ") != std::string::npos)
            v += 'F';
        else if (l.find(" skipped ") != std::string::npos)
            v += 'S';
        else
            v += '?';
    }
    return v;
}

// Each rate command in dspsim's trace is followed by the line's change to that rate before any
// other frame: the server changed the rate only after the frame's last byte had left.
void expect_each_rate_change_after_its_frame(const std::string &trace, int rate_frames) {
    std::istringstream in(trace);
    std::string pending; // the rate of a rate frame seen, not yet followed by the line
    int followed = 0;
    for (std::string l; std::getline(in, l);) {
        size_t at = l.find(" line ← B rate ");
        if (at != std::string::npos) {
            EXPECT_EQ(pending, "") << "a frame went out before the line took " << pending;
            std::istringstream r(l.substr(at + strlen(" line ← B rate ")));
            r >> pending;
            continue;
        }
        if (!pending.empty() && l.find("the other end set " + pending + " ") != std::string::npos) {
            pending.clear();
            followed++;
            continue;
        }
        if (!pending.empty() && l.find(" line ← ") != std::string::npos)
            ADD_FAILURE() << "before the line took " << pending << ": " << l;
        EXPECT_EQ(l.find("not understood"), std::string::npos) << l;
    }
    EXPECT_EQ(followed, rate_frames) << trace;
}

TEST(SerialServer, ACheckThroughSer2netPassesEveryStepAndEachRateChangeFollowsItsFrame) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    // As labgrid writes it, with a trailing slash: named so wherever it is named.
    std::string url = server.rfc2217() + "/";
    ran r = run(
        {DSPDEMO_BIN, "--check", url, "--junit", dir / "report.xml", "--trace", dir / "pc.trace"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), "PPPPPPPPP") << r.out;
    EXPECT_NE(r.out.find(url + ": PASS, 9 of 9 steps passed"), std::string::npos) << r.out;
    std::cout << "check through ser2net: " << r.seconds << " s\n";
    EXPECT_NE(dir.read("report.xml").find("\"" + url + "\""), std::string::npos)
        << dir.read("report.xml");
    std::string pc = dir.read("pc.trace");
    EXPECT_NE(pc.find("# COM2 " + url + "\n"), std::string::npos) << pc;
    // The server's telnet commands are line events, never bytes received.
    EXPECT_NE(pc.find("· telnet: the server says DO COM-PORT-OPTION"), std::string::npos);
    EXPECT_EQ(pc.find("FF FA"), std::string::npos) << pc;
    EXPECT_EQ(pc.find("FF FB"), std::string::npos) << pc;
    // 4800 to 150 and back to 9600, then 9600 when the check leaves the display.
    expect_each_rate_change_after_its_frame(display.trace(), 7);
}

TEST(SerialServer, ACheckThroughARawPortSkipsTheRateSweepAndSaysWhy) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    ran r = run({DSPDEMO_BIN, "--check", server.raw(), "--junit", dir / "report.xml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), "PPPPPPPSP") << r.out;
    EXPECT_NE(r.out.find("skipped: a raw TCP port cannot change its rate"), std::string::npos)
        << r.out;
    // Its rate is the server's before and after: the check does not say it set it.
    EXPECT_NE(r.out.find("left at the server's rate, set 0, cleared"), std::string::npos) << r.out;
    EXPECT_NE(dir.read("report.xml").find("skipped=\"1\""), std::string::npos);
    ran find = run({DSPDEMO_BIN, "--find", server.raw()});
    EXPECT_EQ(find.status, 2) << find.out << find.err;
    EXPECT_NE(find.out.find("a raw TCP port cannot change its rate"), std::string::npos)
        << find.out;
    // Not one telnet byte: dspsim saw only the check's own frames and text.
    std::string t = display.trace();
    EXPECT_EQ(t.find("FF "), std::string::npos) << t;
    EXPECT_EQ(t.find("B rate"), std::string::npos) << t;
}

TEST(SerialServer, FindOverRfc2217FindsADisplayAt1200AndResetSetsItBack) {
    harness::scratch_dir dir;
    sim display(dir, "1200");
    START_SER2NET(server, dir, display);
    // As labgrid writes it, with a trailing slash.
    std::string url = server.rfc2217() + "/";
    ran found = run({DSPDEMO_BIN, "--find", url});
    EXPECT_EQ(found.status, 0) << found.out << found.err;
    EXPECT_EQ(found.out, url + ": answers at 1200 baud\n");
    ran reset = run({DSPDEMO_BIN, "--find", "--reset", url});
    EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
    EXPECT_EQ(reset.out, url + ": answers at 1200 baud; set back to 9600, it answers there\n");
    ran again = run({DSPDEMO_BIN, "--find", url});
    EXPECT_EQ(again.out, url + ": answers at 9600 baud\n");
}

TEST(SerialServer, AServerKilledMidCheckIsADeviceGoneAndExitTwo) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    int64_t killed = 0;
    ran r = run({DSPDEMO_BIN, "--check", server.rfc2217()}, [&] {
        // Mid-check: a request has reached the display through the server.
        for (int64_t until = harness::now_ns() + 20000000000LL;
             display.so_far().find("T request") == std::string::npos && harness::now_ns() < until;)
            usleep(10000);
        killed = harness::now_ns();
        server.kill();
    });
    double after = (double)(harness::now_ns() - killed) / 1e9;
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // Closed or reset, as the kernel ends the killed server's connection with data in flight.
    EXPECT_NE(r.out.find("DEVICE GONE"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex(R"(device\s+is\s+gone\s+\(the\s+server\s+(closed|reset)\s+the\s+connection\))")))
        << r.out;
    EXPECT_LT(after, 5.0) << r.out;
}

// A server that never completes a connection, as a host whose SYNs a firewall drops: a
// listener on 127.0.0.1 whose backlog is full, so that the kernel drops every SYN after it.
class full_backlog {
  public:
    full_backlog() {
        // Not inherited by the program under test, or the port would stay taken by it.
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(listen_, (sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(listen(listen_, 0), 0);
        getsockname(listen_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
        // Connections until one is left waiting: the backlog is full from then on.
        for (int i = 0; i < 8 && !full_; i++) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in to = loopback(port_);
            connect(c, (sockaddr *)&to, sizeof to);
            fillers_.push_back(c);
            struct pollfd f = {c, POLLOUT, 0};
            full_ = poll(&f, 1, 300) == 0;
        }
    }
    ~full_backlog() { release(); }
    full_backlog(const full_backlog &) = delete;
    full_backlog &operator=(const full_backlog &) = delete;
    bool full() const { return full_; }
    int port() const { return port_; }
    // The port let go, for a real server to listen on.
    void release() {
        for (int c : fillers_)
            close(c);
        fillers_.clear();
        if (listen_ >= 0)
            close(listen_);
        listen_ = -1;
    }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int listen_ = -1, port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

double seconds_since(int64_t t) {
    return (double)(harness::now_ns() - t) / 1e9;
}

TEST(SerialServer, WhatCannotBeReachedIsExitTwoAndNamed) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    int nobody = harness::free_tcp_port();
    std::string host_port = "127.0.0.1:" + std::to_string(nobody);
    ran refused = run({DSPDEMO_BIN, "--check", "rfc2217://" + host_port});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.out.find("cannot connect to " + host_port + ": Connection refused"),
              std::string::npos)
        << refused.out;
    EXPECT_LT(refused.seconds, 3.0);
    // A server that never answers the connect: waited for up to the connect's time-out.
    full_backlog silent;
    ASSERT_TRUE(silent.full());
    std::string quiet = "127.0.0.1:" + std::to_string(silent.port());
    ran waited = run({DSPDEMO_BIN, "--check", "rfc2217://" + quiet});
    EXPECT_EQ(waited.status, 2) << waited.out;
    EXPECT_NE(waited.out.find("cannot connect to " + quiet + ": no answer within 3 s"),
              std::string::npos)
        << waited.out;
    EXPECT_LT(waited.seconds, 5.0);
    // A raw port named as an RFC 2217 one answers no telnet option.
    std::string raw_as_telnet = "rfc2217://" + server.raw().substr(strlen("socket://"));
    ran raw = run({DSPDEMO_BIN, "--check", raw_as_telnet});
    EXPECT_EQ(raw.status, 2) << raw.out;
    EXPECT_NE(raw.out.find("no answer to the telnet options: a raw TCP port? name it socket://"),
              std::string::npos)
        << raw.out;
    EXPECT_LT(raw.seconds, 3.0);
    for (const char *bad : {"socket://127.0.0.1", "rfc2217://:2000", "socket://::1:2000",
                            "rfc2217://127.0.0.1:99999"}) {
        ran b = run({DSPDEMO_BIN, "--check", bad});
        EXPECT_EQ(b.status, 2) << bad << b.out;
        EXPECT_NE(b.out.find("bad name: "), std::string::npos) << b.out;
    }
}

// What a connection to 127.0.0.1:port is told before the server closes it (at most 2 s).
std::string told(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        struct pollfd f = {fd, POLLIN, 0};
        char buf[256];
        for (ssize_t n = 1; n > 0 && poll(&f, 1, 2000) > 0;)
            if ((n = read(fd, buf, sizeof buf)) > 0)
                got.append(buf, (size_t)n);
    }
    close(fd);
    return got;
}

int port_of(const std::string &url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// A display's own port, taken by another program through the server's other accepter.
TEST(SerialServer, APortThatTheServerSaysIsInUseIsNamed) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port_of(server.raw()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
    // Once the server has the device open for it, it turns others away.
    int64_t end = harness::now_ns() + 5000000000LL;
    while (told(port_of(server.rfc2217())).find("in use") == std::string::npos &&
           harness::now_ns() < end)
        usleep(20000);
    ran r = run({DSPDEMO_BIN, "--check", server.rfc2217()});
    close(fd);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("in use: 127.0.0.1:" + std::to_string(port_of(server.rfc2217())) +
                         " says \"Port's device already in use\""),
              std::string::npos)
        << r.out;
}

// The operator's keys and typed text through ser2net; F2 to each rate, and F9 answers there.
TEST(SerialServer, MenuKeysTypedTextAndEachRateThroughSer2net) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    harness::program p =
        harness::program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + server.rfc2217()}, {30, 160});
    ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
    ASSERT_TRUE(p.wait_text("COM2 (" + server.rfc2217() + "): 9600 8N1")) << p.screen().text();
    // U+00A0 is the byte 0xFF on the line: doubled to the server, undoubled coming back.
    p.keys("HELLO\u00a0!");
    p.keys(keys::F9);
    ASSERT_TRUE(p.wait_text("HELLO\u00a0!")) << p.screen().text();
    const char *rates[] = {"", "9600", "4800", "2400", "1200", "600", "300", "150"};
    for (int choice : {2, 3, 4, 5, 6, 7, 1}) {
        p.keys(keys::F2);
        ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):")) << p.screen().text();
        p.keys(std::to_string(choice));
        ASSERT_TRUE(
            p.wait_text(std::string("COM2 (") + server.rfc2217() + "): " + rates[choice] + " 8N1"))
            << p.screen().text();
        p.keys(keys::F9);
        ASSERT_TRUE(p.wait_text("HELLO", 5000)) << rates[choice] << "\n" << p.screen().text();
        EXPECT_EQ(p.screen().text().find("receive fail!"), std::string::npos) << rates[choice];
    }
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
    std::string t = display.trace();
    EXPECT_NE(t.find("48 45 4C 4C 4F FF 21"), std::string::npos) << t;
    expect_each_rate_change_after_its_frame(t, 7);
}

TEST(SerialServer, ADroppedConnectionIsAnUnpluggedAdapterTakenAgainWhenTheServerIsBack) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    harness::program p =
        harness::program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + server.rfc2217()}, {30, 160});
    std::string open = "COM2 (" + server.rfc2217() + "): 9600 8N1";
    // The start-up frame gone out whole first.
    ASSERT_TRUE(p.wait_text("→ L")) << p.screen().text();
    server.kill();
    p.keys("A");
    ASSERT_TRUE(p.wait_text("gone (the server closed the connection); not sent: 1 typed "
                            "character; taken again when the server is back"))
        << p.screen().text();
    ASSERT_TRUE(server.restart());
    // Taken again while nothing is typed, and the first key after that goes out.
    ASSERT_TRUE(p.wait_text(open, 5000)) << p.screen().text();
    p.keys("B");
    p.keys(keys::F9);
    ASSERT_TRUE(p.wait_text("B                                       \u21a8", 5000))
        << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
}

// Types each of `keys` a while apart; gives how long the slowest took to echo, -1 when one did
// not within 2 s.
double slowest_echo(harness::program &p, const std::string &keys) {
    std::string typed;
    double slowest = 0;
    for (char c : keys) {
        int64_t t = harness::now_ns();
        p.keys(std::string(1, c));
        if (!p.wait_text(typed += c, 2000))
            return -1;
        slowest = std::max(slowest, seconds_since(t));
        p.pump(400);
    }
    return slowest;
}

// While the server does not answer, the menu draws and typed keys echo as if it did not matter;
// a connect waited out would hold each of them for its whole time-out. Once the server listens,
// the port is taken.
TEST(SerialServer, AServerThatNeverAnswersAConnectHoldsNeitherKeysNorMenuAndIsTakenOnceBack) {
    harness::scratch_dir dir;
    sim display(dir);
    full_backlog silent;
    ASSERT_TRUE(silent.full());
    std::string where = "127.0.0.1:" + std::to_string(silent.port());
    std::string url = "rfc2217://" + where, label = "COM2 (" + url + "): ";
    int64_t started = harness::now_ns();
    harness::program p = harness::program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + url}, {30, 160});
    ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
    EXPECT_LT(seconds_since(started), 2.5);
    ASSERT_TRUE(p.wait_text(label + "connecting to " + where)) << p.screen().text();
    // Typed keys over more than one connect's time-out: each echoes at once.
    double slowest = slowest_echo(p, "abcdefgh");
    ASSERT_GE(slowest, 0) << p.screen().text();
    std::cout << "slowest echo while the server does not answer: " << slowest * 1000 << " ms\n";
    EXPECT_LT(slowest, 1.5);
    // A screen and the menu drawn again after it, promptly.
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):")) << p.screen().text();
    int64_t esc = harness::now_ns();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_text("ESC   QUIT", 2000)) << p.screen().text();
    double redrawn = seconds_since(esc);
    std::cout << "menu drawn again while the server does not answer: " << redrawn * 1000 << " ms\n";
    EXPECT_LT(redrawn, 1.5);
    ASSERT_TRUE(p.wait_text(label + "cannot connect to " + where + ": no answer within 3 s"))
        << p.screen().text();

    // The server is back on that port: a menu draw or two later the port is taken.
    silent.release();
    START_SER2NET(server, dir, display, 1, silent.port());
    std::string open = label + "9600 8N1";
    bool taken = false;
    for (int64_t end = harness::now_ns() + 15000000000LL; !taken && harness::now_ns() < end;) {
        p.keys(keys::F1);
        ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):")) << p.screen().text();
        p.keys(keys::ESC);
        taken = p.wait_text(open, 500);
    }
    ASSERT_TRUE(taken) << p.screen().text();
    p.keys("OK");
    p.keys(keys::F9);
    ASSERT_TRUE(p.wait_text("OK                                      \u21a8", 5000))
        << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
}

// A server that takes the connection and never answers the telnet options (a raw port named
// rfc2217://) holds no key either, and is named once the options' time is out.
TEST(SerialServer, AServerThatNeverAnswersTheTelnetOptionsHoldsNoKey) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    std::string url = "rfc2217://" + server.raw().substr(strlen("socket://"));
    int64_t started = harness::now_ns();
    harness::program p = harness::program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + url}, {30, 160});
    ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
    EXPECT_LT(seconds_since(started), 1.5);
    double slowest = slowest_echo(p, "abcdef");
    ASSERT_GE(slowest, 0) << p.screen().text();
    EXPECT_LT(slowest, 1.5);
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):")) << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
    ASSERT_TRUE(p.wait_text(
        "COM2 (" + url + "): no answer to the telnet options: a raw TCP port? name it socket://"))
        << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
}

// A raw port's rate is the server's: F2 is refused and sends nothing, and what F1 chooses is
// the rate the PC counts its bytes at, never one the line was set to.
TEST(SerialServer, OnARawPortF2IsRefusedAndTheRateShownIsTheServers) {
    harness::scratch_dir dir;
    sim display(dir);
    START_SER2NET(server, dir, display);
    std::string url = server.raw() + "/", rate = "COM2 (" + url + "): rate set on the server";
    harness::program p = harness::program::start({DSPDEMO_BIN, "--trace", dir / "pc.trace"},
                                                 {"DSPDEMO_COM2=" + url}, {30, 160});
    ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
    ASSERT_TRUE(p.wait_text(rate)) << p.screen().text();
    p.keys(keys::F2);
    ASSERT_TRUE(p.wait_text("COM2 is a raw TCP port: its rate is set on the server; name it "
                            "rfc2217:// to change it"))
        << p.screen().text();
    EXPECT_EQ(p.screen().text().find("BAUD RATE(1-7):"), std::string::npos);
    p.keys("Z");
    ASSERT_TRUE(p.wait_text(rate)) << p.screen().text();
    // F1 to 1200: the menu keeps the PC's choice, the status line the server's rate.
    p.keys(keys::F1);
    ASSERT_TRUE(p.wait_text("COM1/COM2 (1/2/ESC):")) << p.screen().text();
    p.keys("2");
    ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):")) << p.screen().text();
    p.keys("4");
    ASSERT_TRUE(p.wait_text("F1.   PC RS232 Communication set:COM2 1200  N 8 1"))
        << p.screen().text();
    ASSERT_TRUE(p.wait_text(rate)) << p.screen().text();
    EXPECT_EQ(p.screen().text().find("8N1"), std::string::npos) << p.screen().text();
    p.keys(keys::ESC);
    ASSERT_TRUE(p.wait_exit());
    std::string t = display.trace();
    EXPECT_EQ(t.find("B rate"), std::string::npos) << t;
    EXPECT_NE(t.find("'Z'"), std::string::npos) << t;
    std::string pc = dir.read("pc.trace");
    EXPECT_NE(pc.find("# COM2 " + url + "\n"), std::string::npos) << pc;
    EXPECT_NE(pc.find("set up 1200 8N1, the PC's count only: a raw TCP port's rate is set on the "
                      "server\n"),
              std::string::npos)
        << pc;
}

// A serial server of the test's own in front of dspsim's line: its UART sends each byte at the
// line's rate, one after the other, and it applies SET-BAUDRATE the moment it reads it, bytes
// still queued or not (as ser2net does). It may refuse one rate, and it never answers
// SET-CONTROL or PURGE-DATA.
class paced_server {
  public:
    paced_server(const std::string &device, unsigned refuse = 0)
        : device_(device), refuse_(refuse) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(listen_, (sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(listen(listen_, 1), 0);
        getsockname(listen_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~paced_server() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  private:
    static speed_t speed_of(unsigned baud) {
        switch (baud) {
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        default:
            return B9600;
        }
    }
    void set_rate(int dev, unsigned baud) {
        termios t;
        tcgetattr(dev, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, speed_of(baud));
        tcsetattr(dev, TCSANOW, &t);
        baud_ = baud;
    }
    static void send_all(int fd, const std::string &s) {
        for (size_t at = 0; at < s.size();) {
            ssize_t n = write(fd, s.data() + at, s.size() - at);
            if (n <= 0)
                return;
            at += (size_t)n;
        }
    }
    void answer(int client, uint8_t cmd, const std::string &value) {
        std::string a = {'\xff', '\xfa', 44, (char)(cmd + 100)};
        for (char c : value) {
            a += c;
            if (c == '\xff')
                a += c;
        }
        send_all(client, a + "\xff\xf0");
    }
    void command(int client, int dev, const std::string &sb) {
        if (sb.size() < 2 || (uint8_t)sb[0] != 44)
            return;
        uint8_t cmd = (uint8_t)sb[1];
        std::string v = sb.substr(2);
        if (cmd == 1 && v.size() == 4) {
            unsigned baud = (unsigned)(uint8_t)v[0] << 24 | (unsigned)(uint8_t)v[1] << 16 |
                            (unsigned)(uint8_t)v[2] << 8 | (uint8_t)v[3];
            if (baud != 0 && baud != refuse_)
                set_rate(dev, baud); // at once, whatever is still queued
            std::string now = {(char)(baud_ >> 24), (char)(baud_ >> 16), (char)(baud_ >> 8),
                               (char)baud_};
            answer(client, cmd, now);
        } else if (cmd >= 2 && cmd <= 4) {
            answer(client, cmd, v);
        }
        // SET-CONTROL (5) and PURGE-DATA (12): never answered.
    }
    void serve_one(int client) {
        int dev = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        set_rate(dev, 9600);
        send_all(client, std::string("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c", 9));
        std::deque<uint8_t> queue;
        int64_t next_ns = 0;
        enum { DATA, IAC, OPTION, SB, SB_IAC } state = DATA;
        std::string sb;
        while (!stop_) {
            int64_t now = harness::now_ns();
            int wait = queue.empty() ? 20 : (int)std::max<int64_t>(0, (next_ns - now) / 1000000);
            struct pollfd f[2] = {{client, POLLIN, 0}, {dev, POLLIN, 0}};
            poll(f, 2, wait);
            now = harness::now_ns();
            if (!queue.empty() && now >= next_ns) {
                uint8_t b = queue.front();
                queue.pop_front();
                if (write(dev, &b, 1) != 1)
                    break;
                next_ns = now + 10 * 1000000000LL / baud_;
            }
            if (f[1].revents & POLLIN) {
                char buf[256];
                ssize_t n = read(dev, buf, sizeof buf);
                std::string out;
                for (ssize_t i = 0; i < n; i++) {
                    out += buf[i];
                    if (buf[i] == '\xff')
                        out += buf[i];
                }
                send_all(client, out);
            }
            if (!(f[0].revents & (POLLIN | POLLHUP)))
                continue;
            uint8_t buf[256];
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; i++) {
                uint8_t b = buf[i];
                switch (state) {
                case DATA:
                    if (b == 0xff)
                        state = IAC;
                    else
                        queue.push_back(b);
                    break;
                case IAC:
                    state = b == 0xff ? DATA : b == 0xfa ? SB : b >= 0xfb ? OPTION : DATA;
                    if (b == 0xff)
                        queue.push_back(b);
                    sb.clear();
                    break;
                case OPTION:
                    state = DATA;
                    break;
                case SB:
                    if (b == 0xff)
                        state = SB_IAC;
                    else
                        sb += (char)b;
                    break;
                case SB_IAC:
                    if (b == 0xff) {
                        sb += (char)b;
                        state = SB;
                    } else {
                        command(client, dev, sb);
                        state = DATA;
                    }
                    break;
                }
            }
            if (queue.size() == 1 && next_ns < now)
                next_ns = now;
        }
        close(dev);
    }
    void serve() {
        while (!stop_) {
            struct pollfd f = {listen_, POLLIN, 0};
            if (poll(&f, 1, 50) <= 0)
                continue;
            int client = accept(listen_, nullptr, nullptr);
            if (client < 0)
                continue;
            serve_one(client);
            close(client);
        }
    }

    std::string device_;
    unsigned refuse_;
    unsigned baud_ = 9600;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SerialServer, ARateChangeWaitsForTheBytesStillInTheServersUart) {
    harness::scratch_dir dir;
    sim display(dir);
    paced_server server(display.device());
    ran r = run({DSPDEMO_BIN, "--check", server.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out), "PPPPPPPPP") << r.out;
    expect_each_rate_change_after_its_frame(display.trace(), 7);
}

TEST(SerialServer, ARateTheServerRefusesFailsTheSweepAndIsNamed) {
    harness::scratch_dir dir;
    sim display(dir);
    paced_server server(display.device(), 150);
    ran r = run({DSPDEMO_BIN, "--check", server.url(), "--trace", dir / "pc.trace"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(verdicts(r.out).substr(7, 1), "F") << r.out;
    EXPECT_NE(r.out.find("the server refused 150 baud; the line stays at 300"), std::string::npos)
        << r.out;
    EXPECT_NE(dir.read("pc.trace").find("but the server refused 150 baud; the line stays at 300"),
              std::string::npos);

    // At the menu: the status line names it, as it names a rate the driver of a tty refused.
    harness::program p =
        harness::program::start({DSPDEMO_BIN}, {"DSPDEMO_COM2=" + server.url()}, {30, 160});
    for (const char *choice : {"6", "7"}) {
        ASSERT_TRUE(p.wait_text("ESC   QUIT")) << p.screen().text();
        p.keys(keys::F2);
        ASSERT_TRUE(p.wait_text("BAUD RATE(1-7):")) << p.screen().text();
        p.keys(choice);
    }
    EXPECT_TRUE(p.wait_text("COM2 (" + server.url() +
                            "): the server refused 150 baud; the line stays at 300"))
        << p.screen().text();
    p.keys(keys::ESC);
    EXPECT_TRUE(p.wait_exit());
}

} // namespace
