// The unattended check as a test line runs it: `dspdemo --check` against dspsim, one display and
// four at once, without a terminal; its wall time, and how the check itself splits it (from its
// JUnit report).
#include "bench/check_run.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/harness/detached.h"
#include "tests/harness/line.h"
#include "tests/harness/scratch_dir.h"

namespace bench {

namespace {

// dspsim offered at a link, until it goes out of scope.
struct sim {
    pid_t pid;
    std::string link;
    sim(const std::string &bin, std::string at) : link(std::move(at)) {
        pid = harness::spawn_detached({bin, "--link", link}, {});
        int64_t end = harness::now_ns() + 3000000000LL;
        while (!std::filesystem::is_symlink(link) && harness::now_ns() < end)
            usleep(2000);
    }
    ~sim() {
        kill(pid, SIGTERM);
        harness::wait_status(pid);
    }
};

// A property of the first testsuite of a JUnit report, NAN when it is not there.
double property(const std::string &xml, const std::string &name) {
    std::string key = "<property name=\"" + name + "\" value=\"";
    size_t at = xml.find(key);
    return at == std::string::npos ? NAN : atof(xml.c_str() + at + key.size());
}

// One run of the check against `n` displays; false (and a gross fault) when it did not pass.
bool one_check(const std::string &bin, const std::string &dspsim, int n, int round, results &res) {
    harness::scratch_dir dir;
    std::vector<std::unique_ptr<sim>> sims;
    std::vector<std::string> args = {bin, "--check", "--junit", dir / "report.xml"};
    for (int i = 0; i < n; i++) {
        sims.push_back(std::make_unique<sim>(dspsim, dir / ("dsp" + std::to_string(i))));
        args.push_back(sims.back()->link);
    }
    int64_t t0 = harness::now_ns();
    int status = harness::wait_status(harness::spawn_detached(args, {}));
    double wall_s = (double)(harness::now_ns() - t0) / 1e9;
    if (status != 0) {
        gross_fault(res, "dspdemo --check of %d dspsim, round %d: exit status %d", n, round + 1,
                    status);
        return false;
    }
    if (n > 1) {
        res.check.four_s.push_back(wall_s);
        return true;
    }
    std::string xml = dir.read("report.xml");
    res.check.wall_s.push_back(wall_s);
    res.check.frames_s.push_back(property(xml, "frames_s"));
    res.check.answers_s.push_back(property(xml, "answers_s"));
    res.check.sweep_s.push_back(property(xml, "rate_sweep_s"));
    // What the display mandates: 40 ms of gaps in a frame with one parameter, 140 ms in one with
    // two, and the 99 ms a rate change is given.
    res.check.frames_ideal_s =
        (40 * property(xml, "frames") + 140 * property(xml, "frames_with_two_parameters")) / 1000;
    res.check.ideal_s = res.check.frames_ideal_s + 0.099 * property(xml, "rate_switches");
    return true;
}

} // namespace

void measure_check(const std::string &bin, results &res, int rounds) {
    std::string dspsim = bin.substr(0, bin.rfind('/') + 1) + "dspsim";
    if (access(dspsim.c_str(), X_OK) != 0) {
        res.check.state = "dspsim not found next to dspdemo";
        return;
    }
    progress("the unattended check, %d rounds of one dspsim and of four", rounds);
    for (int i = 0; i < rounds; i++)
        if (!one_check(bin, dspsim, 1, i, res) || !one_check(bin, dspsim, 4, i, res))
            return;
}

} // namespace bench
