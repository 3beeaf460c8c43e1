// dspsim in a pseudo-terminal of its own, with the test at the other end of the line it offers.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string T_REQUEST = std::string("\x04\x01T\x30\x17", 5);

int64_t mono_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// dspsim running in a terminal whose output the test collects.
struct sim {
    pid_t pid = -1;
    int term = -1; // master of dspsim's own terminal
    std::string out;
    int status = -1; // exit status once it ended, 128 + n for signal n

    explicit sim(const std::vector<std::string> &args) {
        std::vector<char *> argv;
        std::string bin = DSPSIM_BIN;
        argv.push_back(bin.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        struct winsize ws = {25, 80, 0, 0};
        pid = forkpty(&term, nullptr, nullptr, &ws);
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        fcntl(term, F_SETFL, O_NONBLOCK);
    }
    ~sim() {
        if (status < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (term >= 0)
            close(term);
    }

    // Collects output for up to ms, or until done() holds; returns whether it held.
    bool pump(int ms, const std::function<bool()> &done) {
        int64_t end = mono_ms() + ms;
        for (;;) {
            if (done && done())
                return true;
            int64_t left = end - mono_ms();
            if (left <= 0)
                return false;
            struct pollfd p = {term, POLLIN, 0};
            if (poll(&p, 1, (int)(left < 20 ? left : 20)) > 0) {
                char buf[4096];
                ssize_t n = read(term, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, (size_t)n);
            }
            if (status < 0) {
                int st;
                if (waitpid(pid, &st, WNOHANG) == pid)
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
    }
    bool shows(const std::string &text, int ms = 3000) {
        return pump(ms, [&] { return out.find(text) != std::string::npos; });
    }
    bool ended(int ms = 3000) {
        return pump(ms, [&] { return status >= 0; });
    }
    std::string first_line() {
        pump(3000, [&] { return out.find('\n') != std::string::npos; });
        return out.substr(0, out.find_first_of("\r\n"));
    }
};

// The far end as the program sets it up: raw, at a rate, 8N1.
int open_far_end(const std::string &path, speed_t speed) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void set_speed(int fd, speed_t speed) {
    struct termios t;
    tcgetattr(fd, &t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

void write_all(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
}

// What arrives on the line within ms, or up to count bytes; dspsim's output is collected all
// the while so that its terminal never fills.
std::string read_line(sim &s, int fd, size_t count, int ms) {
    std::string got;
    s.pump(ms, [&] {
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
        return got.size() >= count;
    });
    return got;
}

std::string expected_answer(const std::string &text) {
    return text + std::string(40 - text.size(), ' ') + "\x17";
}

struct temp_dir {
    std::string path;
    temp_dir() {
        char t[] = "/tmp/dspsim_test.XXXXXX";
        path = mkdtemp(t);
    }
    ~temp_dir() {
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
};

std::string link_target(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, (size_t)n);
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(Dspsim, PrintsItsTerminalAndAnswersTheViewDataRequest) {
    sim s({});
    std::string path = s.first_line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << s.out;
    int fd = open_far_end(path, B9600);
    ASSERT_GE(fd, 0) << path;
    write_all(fd, "Hi" + std::string("\x04\x01P\x35\x17", 5) + "!" + T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 41, 3000), expected_answer("Hi  !"));
    // Its view shows the positions and what came last.
    EXPECT_TRUE(s.shows("T view data answered")) << s.out;
    EXPECT_NE(s.out.find("Hi  !"), std::string::npos) << s.out;
    close(fd);
}

TEST(Dspsim, ALineAtAnotherRateIsNotUnderstood) {
    sim s({});
    int fd = open_far_end(s.first_line(), B1200);
    ASSERT_GE(fd, 0);
    write_all(fd, "x" + T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 1, 500), "");
    EXPECT_TRUE(s.shows("PC 1200 8N1 ≠ display 9600 8N1 ─ 6 ")) << s.out;
    // Back at the display's rate it answers, and nothing of the garbled bytes was written.
    set_speed(fd, B9600);
    write_all(fd, T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 41, 3000), expected_answer(""));
    close(fd);
}

TEST(Dspsim, AfterTheBaudCommandItAnswersAtTheNewRate) {
    sim s({});
    int fd = open_far_end(s.first_line(), B9600);
    ASSERT_GE(fd, 0);
    write_all(fd, "ab" + std::string("\x04\x01"
                                     "B4N\x17",
                                     6));
    ASSERT_TRUE(s.shows("B rate 1200")) << s.out;
    write_all(fd, T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 1, 500), "");
    set_speed(fd, B1200);
    write_all(fd, T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 41, 3000), expected_answer("ab"));
    close(fd);
}

TEST(Dspsim, TheLineSurvivesTheOtherEndClosingIt) {
    sim s({});
    std::string path = s.first_line();
    int fd = open_far_end(path, B9600);
    ASSERT_GE(fd, 0);
    write_all(fd, "kept");
    close(fd);
    ASSERT_TRUE(s.shows("text 'kept'")) << s.out;
    fd = open_far_end(path, B9600);
    ASSERT_GE(fd, 0);
    write_all(fd, T_REQUEST);
    EXPECT_EQ(read_line(s, fd, 41, 3000), expected_answer("kept"));
    close(fd);
    EXPECT_LT(s.status, 0) << "dspsim ended: " << s.out;
}

TEST(Dspsim, EndsCleanlyOnEachSignalAndRemovesItsLink) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        temp_dir dir;
        std::string link = dir.path + "/dsp";
        sim s({"--link", link});
        std::string path = s.first_line();
        ASSERT_TRUE(s.shows("linked as " + link)) << s.out;
        EXPECT_EQ(link_target(link), path);
        int fd = open_far_end(link, B9600);
        ASSERT_GE(fd, 0);
        write_all(fd, T_REQUEST);
        EXPECT_EQ(read_line(s, fd, 41, 3000), expected_answer(""));
        close(fd);

        kill(s.pid, sig);
        ASSERT_TRUE(s.ended()) << s.out;
        EXPECT_EQ(s.status, 0);
        EXPECT_FALSE(exists(link));
        // The cursor it hid and the wrapping it turned off are back.
        EXPECT_NE(s.out.rfind("\x1b[?7h\x1b[?25h"), std::string::npos) << s.out;
    }
}

TEST(Dspsim, ReplacesAStaleLinkButNoOtherFile) {
    temp_dir dir;
    std::string link = dir.path + "/dsp";
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
    {
        sim s({"--link", link});
        std::string path = s.first_line();
        ASSERT_TRUE(s.shows("linked as")) << s.out;
        EXPECT_EQ(link_target(link), path);
        kill(s.pid, SIGTERM);
        ASSERT_TRUE(s.ended());
    }
    const std::string file = dir.path + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me\n", f);
    fclose(f);
    sim s({"--link", file});
    ASSERT_TRUE(s.ended());
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("not a symbolic link"), std::string::npos) << s.out;
    char buf[32] = "";
    f = fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    fclose(f);
    EXPECT_STREQ(buf, "keep me\n");
}

} // namespace
