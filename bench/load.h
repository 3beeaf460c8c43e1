// The processors the programs under measurement run on. A busy machine, made by the benchmark
// itself: every processor but one kept busy by a child that only counts, so that the programs
// find no idle processor to wake on; and one processor shared by programs that take turns.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <utility>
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

// Some programs held to one processor, the same for all, while this lives; every thread of
// theirs gets back the processors it had. Programs that take turns then meet the same processor:
// on a virtual machine the host serves each processor on its own, and how promptly it wakes one
// differs from processor to processor and from minute to minute.
class one_processor {
  public:
    explicit one_processor(const std::vector<pid_t> &pids);
    ~one_processor();
    one_processor(const one_processor &) = delete;
    one_processor &operator=(const one_processor &) = delete;

  private:
    std::vector<std::pair<pid_t, cpu_set_t>> held; // each thread and the processors it had
};

} // namespace bench
