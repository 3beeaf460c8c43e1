/*
 * Starts the program detached and looks for its symbolic link every 5 ms, so that a test can use
 * the path once the constructor returns.
 */
#include "tests/harness/sim_link.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "harness/detached.h"
#include "harness/line.h"

namespace harness {

sim_link::sim_link(const std::string &bin, const std::string &link,
                   const std::vector<std::string> &more)
    : link_(link) {
    std::vector<std::string> args = {bin, "--link", link_};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = spawn_detached(args, {});
    int64_t end = now_ns() + 3000000000LL;
    // Running out of time raises no error here; offered() tells the test.
    while (!std::filesystem::is_symlink(link_) && now_ns() < end)
        usleep(5000);
}

bool sim_link::offered() const {
    return std::filesystem::is_symlink(link_);
}

sim_link::~sim_link() {
    kill(pid_, SIGTERM);
    wait_status(pid_);
}

} // namespace harness
