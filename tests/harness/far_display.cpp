// The test's own display at the far end of a line, and the faults it is given.
#include "tests/harness/far_display.h"

#include <poll.h>
#include <unistd.h>

namespace harness {

namespace {

const char EOT = 0x04, SOH = 0x01, ETB = 0x17, ESC = 0x1b;

} // namespace

far_display::far_display(fault f, speed_t start) : fault_(f), rate_(start) {
    cells_.assign(40, ' ');
    // Started last: serve() uses the cells and the line at once, from the other thread.
    thread_ = std::thread([this] { serve(); });
}

far_display::~far_display() {
    // serve() looks at stop_ once a round and polls for at most 10 ms, so the join is short.
    stop_ = true;
    thread_.join();
}

void far_display::answer(const std::string &a) {
    if (mute_)
        return;
    last_ = a;
    if (fault_ == PULLED_IN_ANSWER && rate_ == B2400) {
        l_.write(a.substr(0, 20));
        usleep(20000);
        l_.unplug();
    } else if (fault_ == ANSWERS_TWICE)
        l_.write(a + a);
    else
        l_.write(a);
}

void far_display::frame(const std::string &f) {
    // A frame with one parameter has 5 bytes and f[4] is its ETB, so p2 stays 0 and a 'C' without
    // an end clears nothing.
    char letter = f[2], p1 = f[3], p2 = f.size() > 5 ? f[4] : 0;
    set_after_printer_ = set_after_printer_ || (printer_back_ && letter == 'I');
    // Positions are coded from '1': 'X' - '1' is 39, so C 1 X clears all 40 cells, and a range
    // given backwards none.
    if (letter == 'C' && p1 >= '1' && p2 >= '1') {
        for (int i = p1 - '1'; i <= p2 - '1' && i < 40; i++)
            cells_[(size_t)i] = ' ';
    } else if (letter == 'P' && p1 >= '1' && p1 <= 'X') {
        cursor_ = p1 - '1';
    } else if (letter == 'B' && p1 >= '1' && p1 <= '7') {
        // '4' picks index 3, B1200. The frame itself came at the old rate; what follows must come
        // at the new one.
        static const speed_t rates[] = {B9600, B4800, B2400, B1200, B600, B300, B150};
        rate_ = rates[p1 - '1'];
        if (fault_ == GONE_AT_1200 && rate_ == B1200)
            l_.unplug();
        if (fault_ == MUTE_AT_1200 && rate_ == B1200)
            mute_ = true;
        if (fault_ == PULLED_WHILE_RATE_SWITCHES && rate_frames_ == 2)
            pull_at_ns_ = now_ns() + 50000000;
    } else if (letter == 'T') {
        answer(cells_ + ETB);
    }
}

// byte() has already added the byte and counted the 'B' when it asks. Size 3 is therefore just
// after the letter; at size 5 the ETB is in, but frame() has not run, so the rate is not taken.
bool far_display::pulled_in_frame() const {
    bool rate_frame = in_.size() >= 3 && in_[2] == 'B';
    return (fault_ == PULLED_IN_RATE_FRAME && rate_frames_ == 2 && in_.size() == 3) ||
           (fault_ == PULLED_BEFORE_RATE_ETB && rate_frames_ == 2 && in_.size() == 5 &&
            rate_frame) ||
           (fault_ == PULLED_IN_FRAME_BACK && rate_frames_ == 7 && in_.size() == 3);
}

// in_ holds the state: empty for plain bytes, else its first byte tells an ESC sequence from a
// frame. The order of the tests matters: an ESC inside a frame counts as one of its bytes, while
// an EOT there starts a new one.
void far_display::byte(uint8_t b) {
    if (fault_ == ECHOES) {
        l_.write(std::string(1, (char)b));
        return;
    }
    if (!in_.empty() && in_[0] == ESC) { // ESC and its letter
        printer_ = b == 'G' ? true : b == 'S' ? false : printer_;
        printer_back_ = printer_back_ || b == 'S';
        in_.clear();
    } else if (b == EOT) {
        // A new frame breaks off the one coming in.
        if (!in_.empty())
            broken_++;
        in_ = std::string(1, (char)b);
    } else if (!in_.empty()) {
        in_ += (char)b;
        if (in_ == std::string{EOT, SOH, 'B'})
            rate_frames_++;
        if (fault_ == AGAIN_AT_NEXT_REQUEST && in_ == std::string{EOT, SOH, 'T'} && !last_.empty())
            l_.write(last_);
        if (pulled_in_frame()) {
            l_.unplug();
            return;
        }
        // The shortest whole frame is EOT SOH letter parameter ETB, 5 bytes; a second parameter
        // makes 6.
        if (in_[1] != SOH || in_.size() > 6 || (b == ETB && in_.size() < 5)) {
            broken_++;
            in_.clear();
        } else if (b == ETB) {
            std::string f = in_;
            in_.clear();
            frames_++;
            frame(f);
        }
    } else if (b == ESC) {
        in_ = std::string(1, (char)b);
    } else if (!printer_) {
        cells_[(size_t)cursor_] = (char)b;
        cursor_ = (cursor_ + 1) % 40;
    }
    inside_ = !in_.empty() && in_[0] == EOT;
}

// A byte sent at a rate the display is not on.
void far_display::misheard(uint8_t b) {
    // Answers only what ends in '0' and ETB, as the request T 0 does; other misheard frames bring
    // no noise.
    if (fault_ == NOISE_ELSEWHERE && b == ETB && misheard_ == '0')
        l_.write(++noise_ == 1 ? std::string(40, '\x80') + ETB : std::string("\xF0\x17"));
    misheard_ = b;
}

void far_display::serve() {
    while (!stop_ && l_.is_open()) {
        if (pull_at_ns_ && now_ns() >= pull_at_ns_) {
            l_.unplug();
            break;
        }
        if (fault_ == FLOODS && ::write(l_.fd(), std::string(64, 'x').data(), 64) < 0) {
            // A full line takes the next lot.
        }
        struct pollfd f = {l_.fd(), POLLIN, 0};
        if (poll(&f, 1, fault_ == FLOODS ? 5 : 10) <= 0)
            continue;
        uint8_t buf[256];
        ssize_t n = read(l_.fd(), buf, sizeof buf);
        // The bytes mean something only at the display's own rate.
        bool understood = l_.speed() == rate_ || fault_ == ECHOES;
        // byte() may unplug the line part way through the buffer; the rest is then dropped.
        for (ssize_t i = 0; i < n && l_.is_open(); i++) {
            if (understood)
                byte(buf[i]);
            else
                misheard(buf[i]);
        }
    }
}

} // namespace harness
