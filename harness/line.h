// A serial line whose far end the test holds: the bytes that arrive on it, each with the moment
// its read returned, and the bytes the test sends back.
#pragma once

#include <stdint.h>
#include <termios.h>

#include <string>
#include <vector>

#include "harness/unique_fd.h"

namespace harness {

// CLOCK_MONOTONIC in ns: the clock of every arrival time.
int64_t now_ns();

class line {
  public:
    struct arrival {
        int64_t t_ns;
        uint8_t byte;
        // The last moment the test looked and found the line empty before this read: the byte
        // came after it. t_ns minus this is how late the test may have been to see the byte.
        int64_t empty_ns;
    };

    // A new pseudo-terminal, raw: the program opens path(), the test holds the master, and the
    // program's end too, so that the line outlives the program closing it.
    line();
    // The far end of a terminal that someone else made (dspsim's line), opened raw at `speed`.
    static line far_end(const std::string &path, speed_t speed);

    line(line &&) noexcept = default;
    line &operator=(line &&) noexcept = default;

    const std::string &path() const { return path_; }
    bool is_open() const { return bool(end_); }
    int fd() const { return end_.get(); }           // the test's end
    int program_end() const { return held_.get(); } // the program's end, held open by the test
    // Closes both ends: to the program the device has vanished.
    void unplug();

    // Writes all of `bytes`, waiting at most 3 s for room; false if they did not all go.
    bool write(const std::string &bytes);
    // Reads what has arrived, stamping each read as it returns; nothing while !reading. Only a
    // read that found the line empty says when it was empty: the return of a poll does not, as
    // on a loaded machine the test may wake up milliseconds after the byte came.
    void read_now();
    // The gap in ms before byte i as long as it can have been: to byte i's read from the moment
    // the test last knew the line empty before byte i-1. Only the test's own inattention widens
    // it, so a test that was busy while a byte came does not blame the sender for it.
    double longest_gap_ms(size_t i) const;
    void set_speed(speed_t speed);
    speed_t speed() const; // the output rate the line is set to, by whichever end

    // The bytes that arrived from index `from` on.
    std::string bytes(size_t from = 0) const;

    std::vector<arrival> got;
    bool reading = true; // false: the bytes are left unread, so the line fills up

  private:
    line(unique_fd end, std::string path);
    unique_fd end_, held_;
    std::string path_;
    int64_t empty_ns_ = 0;
};

} // namespace harness
