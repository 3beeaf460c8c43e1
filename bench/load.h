// A busy machine, made by the benchmark itself: every processor but one kept busy by a child
// that only counts, so that the programs under measurement find no idle processor to wake on.
#pragma once

#include <sys/types.h>

#include <vector>

namespace bench {

class busy_load {
  public:
    // Starts the children; each ends on its own after `max_s` seconds, or when the benchmark
    // ends, whichever comes first.
    explicit busy_load(int max_s);
    ~busy_load(); // stops them
    busy_load(const busy_load &) = delete;
    busy_load &operator=(const busy_load &) = delete;

    int workers() const { return (int)pids.size(); }

  private:
    std::vector<pid_t> pids;
};

// The processors this process may run on.
int processors();

} // namespace bench
