/*
 * Holds the test's end of a terminal line and records when each byte was read. The end is
 * non-blocking, so read_now drains what is there and returns, while write does its own waiting.
 * Every read_now call also notes when the line was found empty, and longest_gap_ms relies on that.
 */
#include "harness/line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace harness {

int64_t now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

namespace {

// Raw 8N1, no flow control, as the program sets its ports; the rate is kept when `speed` is 0.
void make_raw(int fd, speed_t speed) {
    struct termios t;
    if (tcgetattr(fd, &t) < 0)
        return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (speed) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    tcsetattr(fd, TCSANOW, &t);
}

} // namespace

line::line() {
    end_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    char name[128];
    if (!end_ || grantpt(end_.get()) < 0 || unlockpt(end_.get()) < 0 ||
        ptsname_r(end_.get(), name, sizeof name) != 0) {
        // Without a usable pair the object stays closed, and is_open() tells the caller.
        end_.reset();
        return;
    }
    path_ = name;
    held_.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    make_raw(held_.get(), 0);
}

line::line(unique_fd end, std::string path) : end_(std::move(end)), path_(std::move(path)) {}

line line::far_end(const std::string &path, speed_t speed) {
    unique_fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd)
        make_raw(fd.get(), speed);
    return line(std::move(fd), path);
}

void line::unplug() {
    end_.reset();
    held_.reset();
}

bool line::write(const std::string &bytes) {
    size_t off = 0;
    // One deadline for the whole call: progress does not extend it.
    int64_t give_up = now_ns() + 3000000000LL;
    while (off < bytes.size() && end_) {
        ssize_t n = ::write(end_.get(), bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += (size_t)n;
        } else if (n < 0 && errno == EAGAIN) {
            if (now_ns() > give_up)
                return false;
            struct pollfd f = {end_.get(), POLLOUT, 0};
            // Short waits, so that the deadline is checked again even if no room appears.
            poll(&f, 1, 10);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return off == bytes.size();
}

void line::read_now() {
    if (!reading || !end_)
        return;
    char buf[4096];
    for (;;) {
        // Taken before the read: a clock read afterwards could be later than a byte that arrived
        // just after the empty read.
        int64_t before = now_ns();
        ssize_t n = ::read(end_.get(), buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN)
                empty_ns_ = before;
            return;
        }
        int64_t t = now_ns();
        // Bytes of one read share both times.
        for (ssize_t i = 0; i < n; i++)
            got.push_back({t, (uint8_t)buf[i], empty_ns_});
    }
}

double line::longest_gap_ms(size_t i) const {
    // Needs 1 <= i < got.size(). Line empty at 10 ms, byte i-1 read at 12 and byte i at 15: the
    // gap is 5 ms, not 3. An empty_ns of 0 means never seen empty, so the previous read time
    // stands in.
    int64_t since = got[i - 1].empty_ns ? got[i - 1].empty_ns : got[i - 1].t_ns;
    return (double)(got[i].t_ns - since) / 1e6;
}

void line::set_speed(speed_t speed) {
    struct termios t;
    if (tcgetattr(end_.get(), &t) < 0)
        return;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(end_.get(), TCSANOW, &t);
}

speed_t line::speed() const {
    struct termios t;
    // On a pseudo-terminal the master reports the settings of the program's end.
    if (tcgetattr(end_.get(), &t) < 0)
        return 0;
    return cfgetospeed(&t);
}

std::string line::bytes(size_t from) const {
    std::string s;
    // An index at or past the end gives an empty string.
    for (size_t i = from; i < got.size(); i++)
        s += (char)got[i].byte;
    return s;
}

} // namespace harness
