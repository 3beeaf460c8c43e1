// dspsim offered at a symbolic link, as a line's check names its displays: no terminal of its
// own to draw in; ended with SIGTERM when the test lets it go.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

class sim_link {
  public:
    // dspsim (the program at `bin`) with the options `more`, its terminal at `link`; waits up to
    // 3 s until it offers it.
    sim_link(const std::string &bin, const std::string &link,
             const std::vector<std::string> &more = {});
    sim_link(const sim_link &) = delete;
    sim_link &operator=(const sim_link &) = delete;
    ~sim_link();
    const std::string &path() const { return link_; }
    bool offered() const; // the link is there

  private:
    std::string link_;
    pid_t pid_ = -1;
};

} // namespace harness
