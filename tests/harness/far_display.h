// A display written from how the display behaves, at the far end of a line the test holds, in a
// thread of its own: frames are EOT SOH letter parameter [parameter] ETB; 'C' clears a range
// (start to end), 'P' sets the cursor, 'B' takes a new rate after its ETB, 'T' answers the 40
// positions and ETB; ESC G hands the line to the printer until ESC S; other bytes are written
// at the cursor. Bytes sent at a rate other than its own mean nothing to it. It counts the
// frames it took whole and those that were broken off (a new EOT before the ETB, an EOT without
// SOH, more bytes than a frame has, or an ETB too soon). Its faults are those of lines and
// displays a check must tell apart.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <atomic>
#include <string>
#include <thread>

#include "harness/line.h"

namespace harness {

class far_display {
  public:
    enum fault {
        HEALTHY,
        ANSWERS_TWICE, // every answer comes twice
        ECHOES,        // a loopback plug: every byte comes back, and nothing else
        FLOODS,        // sends without end, asked or not
        GONE_AT_1200,  // unplugged as it takes the rate 1200
        MUTE_AT_1200,  // answers nothing once it has taken the rate 1200
        // The line gives back bytes for a request sent at a rate other than the display's, as
        // noise or a UART's take of another rate might: the first time 41 bytes ending in ETB,
        // as an answer would, then a few bytes and ETB.
        NOISE_ELSEWHERE,
        // Every answer comes again as the next request's letter arrives: still coming in while
        // the rest of the request goes out.
        AGAIN_AT_NEXT_REQUEST,
        // Pulled out inside the rate sweep: after the letter of the rate frame to 2400 baud,
        // before its ETB, while it takes that rate, halfway through its answer there, and after
        // the letter of the rate frame back to 9600.
        PULLED_IN_RATE_FRAME,
        PULLED_BEFORE_RATE_ETB,
        PULLED_WHILE_RATE_SWITCHES,
        PULLED_IN_ANSWER,
        PULLED_IN_FRAME_BACK,
    };
    // At `start`: where an earlier rate command left it.
    explicit far_display(fault f = HEALTHY, speed_t start = B9600);
    far_display(const far_display &) = delete;
    far_display &operator=(const far_display &) = delete;
    ~far_display();

    const std::string &path() const { return path_; }
    speed_t rate() const { return rate_; }
    int frames() const { return frames_; } // taken whole
    int broken() const { return broken_; } // broken off
    bool inside_frame() const { return inside_; }
    bool rate_frame_begun() const { return rate_frames_ > 0; } // 'B' came after EOT SOH
    bool printer_handed_back() const { return printer_back_; } // ESC S came
    // A set frame after that: the check's last step is over, the display is being left.
    bool set_after_printer() const { return set_after_printer_; }

  private:
    void answer(const std::string &a);
    void frame(const std::string &f);
    bool pulled_in_frame() const; // the fault pulls it out as in_ stands
    void byte(uint8_t b);
    void misheard(uint8_t b);
    void serve();

    fault fault_;
    line l_;
    std::string path_ = l_.path();
    std::string cells_, in_, last_; // in_: the frame or ESC sequence coming in
    int cursor_ = 0;
    bool printer_ = false;
    bool mute_ = false;
    int64_t pull_at_ns_ = 0;
    uint8_t misheard_ = 0;
    int noise_ = 0;
    std::atomic<speed_t> rate_;
    std::atomic<int> frames_{0}, broken_{0}, rate_frames_{0};
    std::atomic<bool> inside_{false}, printer_back_{false}, set_after_printer_{false}, stop_{false};
    std::thread thread_;
};

} // namespace harness
