// The unattended check as a test line runs it: `dspdemo --check` against dspsim, one display and
// four at once, without a terminal; its wall time, and how the check itself splits it (from its
// JUnit report). And `dspdemo --find` against a dspsim at each rate.
#include "bench/check_run.h"

#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "harness/detached.h"
#include "harness/line.h"
#include "harness/scratch_dir.h"

namespace bench {

const char *const find_rates[FIND_RATES] = {"9600", "4800", "2400", "1200", "600", "300", "150"};

double junit_property(const std::string &xml, const std::string &name) {
    std::string key = "<property name=\"" + name + "\" value=\"";
    size_t at = xml.find(key);
    return at == std::string::npos ? NAN : atof(xml.c_str() + at + key.size());
}

namespace {

// dspsim offered at a link, until it goes out of scope.
struct sim {
    pid_t pid;
    std::string link;
    sim(const std::string &bin, std::string at, const std::vector<std::string> &more = {})
        : link(std::move(at)) {
        std::vector<std::string> args = {bin, "--link", link};
        args.insert(args.end(), more.begin(), more.end());
        pid = harness::spawn_detached(args, {});
        int64_t end = harness::now_ns() + 3000000000LL;
        while (!std::filesystem::is_symlink(link) && harness::now_ns() < end)
            usleep(2000);
    }
    ~sim() {
        kill(pid, SIGTERM);
        harness::wait_status(pid);
    }
};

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
    res.check.frames_s.push_back(junit_property(xml, "frames_s"));
    res.check.answers_s.push_back(junit_property(xml, "answers_s"));
    res.check.sweep_s.push_back(junit_property(xml, "rate_sweep_s"));
    // What the display mandates: 40 ms of gaps in a frame with one parameter, 140 ms in one with
    // two, and the 99 ms a rate change is given.
    res.check.frames_ideal_s = (40 * junit_property(xml, "frames") +
                                140 * junit_property(xml, "frames_with_two_parameters")) /
                               1000;
    res.check.ideal_s = res.check.frames_ideal_s + 0.099 * junit_property(xml, "rate_switches");
    return true;
}

// One round of --find: a dspsim at each rate and a silent one, each found by a --find of its own,
// all at the same time; each one's wall time from its start to its exit. False (and a gross
// fault) when one did not say what it should.
bool one_find(const std::string &bin, const std::string &dspsim, int round, results &res) {
    harness::scratch_dir dir;
    struct one {
        std::unique_ptr<sim> display;
        std::string want, out;
        pid_t pid = -1;
        int64_t t0 = 0;
        double s = NAN;
    };
    std::vector<one> all(FIND_RATES + 1);
    for (int i = 0; i <= FIND_RATES; i++) {
        std::string name = "dsp" + std::to_string(i);
        std::vector<std::string> more = {"--baud", find_rates[i < FIND_RATES ? i : 0]};
        if (i == FIND_RATES)
            more = {"--fault", "silent"};
        all[(size_t)i].display = std::make_unique<sim>(dspsim, dir / name, more);
        all[(size_t)i].want =
            all[(size_t)i].display->link +
            (i < FIND_RATES ? std::string(": answers at ") + find_rates[i] + " baud\n"
                            : std::string(": no answer at any rate"));
        all[(size_t)i].out = dir / (name + ".out");
    }
    for (one &o : all) {
        int fd = open(o.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        o.t0 = harness::now_ns();
        o.pid = harness::spawn_detached({bin, "--find", o.display->link}, {}, fd);
        close(fd);
    }
    bool ok = true;
    for (size_t left = all.size(); left > 0;) {
        usleep(2000);
        for (one &o : all) {
            int st;
            if (o.pid < 0 || waitpid(o.pid, &st, WNOHANG) != o.pid)
                continue;
            o.s = (double)(harness::now_ns() - o.t0) / 1e9;
            o.pid = -1;
            left--;
            std::string said = dir.read(o.out.substr(o.out.rfind('/') + 1));
            if (said.rfind(o.want, 0) != 0) {
                gross_fault(res, "dspdemo --find, round %d: said \"%s\", not \"%s\"", round + 1,
                            said.c_str(), o.want.c_str());
                ok = false;
            }
        }
    }
    for (int i = 0; i < FIND_RATES; i++)
        res.find.at_s[i].push_back(all[(size_t)i].s);
    res.find.none_s.push_back(all[FIND_RATES].s);
    return ok;
}

} // namespace

void measure_find(const std::string &bin, results &res, int rounds) {
    std::string dspsim = bin.substr(0, bin.rfind('/') + 1) + "dspsim";
    if (access(dspsim.c_str(), X_OK) != 0) {
        res.find.state = "dspsim not found next to dspdemo";
        return;
    }
    progress("--find at each start rate, %d round%s of all at once", rounds,
             rounds == 1 ? "" : "s");
    for (int i = 0; i < rounds; i++)
        if (!one_find(bin, dspsim, i, res))
            return;
}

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
