// The benchmark's side of the stamping library (bench/stamps.h): a shared file for one program,
// the environment that loads the library into it, and what the stamps say.
#pragma once

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bench/stamps.h"

namespace bench {

// The stamping library of this build; empty when it is not there.
const std::string &stamp_library();

class stamp_file {
  public:
    stamp_file();
    ~stamp_file();
    stamp_file(const stamp_file &) = delete;
    stamp_file &operator=(const stamp_file &) = delete;

    // LD_PRELOAD and what the library reads, for a program whose line is at `line_path`; empty
    // without the library.
    std::vector<std::string> env(const std::string &line_path) const;
    // The library runs in the program and has taken the file.
    bool taken() const { return map && map->magic == STAMPS_MAGIC; }
    const stamps &get() const { return *map; }

    // The record of a key written at `from_ns` whose byte arrived at `by_ns`: the read that
    // returned it and the write that put it on the line, found among the records after the
    // first `seen` (which it moves on); null when none fits.
    const stamp_key *key(int64_t from_ns, int64_t by_ns);

  private:
    int fd = -1;
    stamps *map = nullptr;
    uint32_t seen = 0;
};

} // namespace bench
