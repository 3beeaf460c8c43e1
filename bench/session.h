// The programs under measurement: each in a terminal of 80x25 with its serial line on a
// pseudo-terminal, and the probe that measures how late bytes reach this side of such a line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/stamp_file.h"
#include "harness/line.h"
#include "harness/program.h"

namespace bench {

// A gap seen here is the sender's gap plus the later byte's delay through the pseudo-terminal
// minus the earlier byte's, so it can look shorter here than it was at the sender by the spread
// of those delays. While frames are measured, a thread writes single bytes into a spare
// pseudo-terminal at known moments, every 0.5 to 1.5 ms, and every session reads them along with
// its own line: the spread of their delays (slowest minus fastest) is the receive jitter of the
// same run.
class jitter_probe {
  public:
    ~jitter_probe();
    void start();
    // Ends the writer and adds the delays (ms) of every byte that arrived to `delays`.
    void finish(std::vector<double> &delays);
    // The probe's line while it runs, for every pump to read; null otherwise.
    harness::line *reading() { return line ? &*line : nullptr; }

  private:
    std::optional<harness::line> line;
    std::vector<int64_t> sent = std::vector<int64_t>(1 << 17);
    std::atomic<size_t> count{0};
    std::atomic<bool> stop{false};
    std::thread writer;
};

// A program in a terminal of 80x25 with its serial line on a pseudo-terminal; `argv` gets the
// line's path appended when `path_last`, dspdemo gets it through its environment instead.
// `stamped`: with the stamping library loaded, to time the program from inside.
struct session {
    session(std::string name, const std::vector<std::string> &argv, bool path_last,
            jitter_probe *probe, bool stamped = false, const std::vector<std::string> &env = {});
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    bool run(int ms, const std::function<bool()> &done = nullptr);
    bool wait_text(const std::string &text, int ms = 3000);
    bool wait_out(size_t from, const std::string &text, int ms);
    bool wait_bytes(size_t count, int ms = 3000);
    bool wait_exit(int ms = 3000);

    std::string name;
    // It shows each typed key on its screen, a little after the key's byte (dspdemo does): the
    // pause after a key lasts until that echo has come, so that its work for one key is done
    // before the next key to any program.
    bool echoes_keys = false;
    harness::line line;
    std::unique_ptr<stamp_file> stamps; // null when not stamped
    harness::program prog;
    jitter_probe *probe; // read along with the line while it runs
};

std::unique_ptr<session> start_session(const std::string &name,
                                       const std::vector<std::string> &argv, bool path_last,
                                       jitter_probe *probe = nullptr, bool stamped = false,
                                       const std::vector<std::string> &env = {});

// Reads the terminals and lines of `sessions` (and the probe's line while it runs) until `done`
// holds or `ms` pass; gives whether it held.
bool pump(const std::vector<session *> &sessions, jitter_probe *probe, int ms,
          const std::function<bool()> &done = nullptr);

} // namespace bench
