#include "bench/mixed_run.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "bench/procfs.h"
#include "harness/frames.h"
#include "harness/keys.h"
#include "harness/line.h"
#include "harness/program.h"
#include "harness/scratch_dir.h"

namespace bench {

namespace {

const char *const menu_end = "ESC   QUIT";
// The sizes an operator drags the window through while typing, small and large; the screens are
// then read in one of the first four, since a window too small shows a notice instead.
const harness::term_size sizes[] = {{25, 80}, {30, 100}, {43, 132}, {50, 90},
                                    {20, 60}, {24, 80},  {12, 40}};
constexpr int roomy_sizes = 4;
// A cycle takes about two seconds; every tenth one the display is unplugged or plugged back in.
constexpr int replug_every = 10;

struct run_state {
    harness::scratch_dir dir;
    std::string name; // COM2 as the program is given it: a symlink, as udev makes one
    std::unique_ptr<harness::line> far;
    bool plugged = true;
    int64_t t0 = 0;
    mixed_run r;
};

void fault(run_state &st, const std::string &what) {
    if (st.r.faults.size() < 20) {
        char at[32];
        snprintf(at, sizeof at, "%.0f s: ", (double)(harness::now_ns() - st.t0) / 1e9);
        st.r.faults.push_back(at + what);
    }
}

void type_keys(run_state &st, harness::program &p, std::mt19937 &rng) {
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 30; i++) {
        p.keys(std::string(1, (char)letter(rng)));
        p.pump(15);
        st.r.keys++;
    }
}

void exchange(run_state &st, harness::program &p, int cycle) {
    size_t o0 = p.out().size();
    if (!st.plugged) {
        p.keys(keys::F9);
        if (!p.pump(5000, [&] { return p.out().find("receive fail!", o0) != std::string::npos; }))
            fault(st, "F9 with the display unplugged: no \"receive fail!\"");
        return;
    }
    size_t n0 = st.far->got.size();
    p.keys(keys::F9);
    if (!p.wait_line(*st.far, n0 + frames::view_data_request.size(), 3000)) {
        fault(st, "F9: no request on the line");
        return;
    }
    char text[16];
    snprintf(text, sizeof text, "MIX%05d", cycle);
    st.far->write(frames::view_data(text));
    if (p.pump(3000, [&] { return p.out().find(text, o0) != std::string::npos; }))
        st.r.replies++;
    else
        fault(st, std::string("F9: the reply ") + text + " was not shown");
}

void position(run_state &st, harness::program &p) {
    p.keys(keys::F5);
    if (!p.wait_text("position(1-40/ESC):", 3000)) {
        fault(st, "F5: no prompt");
        return;
    }
    p.keys("12");
    if (!p.wait_text(menu_end, 3000))
        fault(st, "F5 12: no menu after it");
}

// Unplugged: the device and its name vanish. Plugged back in: a new device under the same name,
// taken at the next menu draw.
void replug(run_state &st, harness::program &p) {
    if (st.plugged) {
        p.unwatch(*st.far);
        st.far->unplug();
        unlink(st.name.c_str());
        st.plugged = false;
        return;
    }
    st.far = std::make_unique<harness::line>();
    p.watch(*st.far);
    st.dir.point("com2", st.far->path());
    st.plugged = true;
    st.r.replugs++;
}

} // namespace

mixed_run run_mixed(const std::string &bin, int seconds,
                    const std::function<void(const mixed_run::sample &)> &on_sample) {
    run_state st;
    st.far = std::make_unique<harness::line>();
    st.name = st.dir.point("com2", st.far->path());
    auto p = harness::program::start({bin, "--trace", st.dir / "trace.txt"},
                                     {"DSPDEMO_COM2=" + st.name});
    p.watch(*st.far);
    st.t0 = harness::now_ns();
    if (!p.wait_text(menu_end, 5000)) {
        fault(st, "no menu:\n" + p.screen().text());
        return st.r;
    }
    std::mt19937 rng(20);
    int64_t next_sample = st.t0, end = st.t0 + (int64_t)seconds * 1000000000;
    for (int cycle = 1; harness::now_ns() < end && p.status() < 0; cycle++) {
        p.resize(sizes[cycle % (sizeof sizes / sizeof sizes[0])]);
        type_keys(st, p, rng);
        p.resize(sizes[cycle % roomy_sizes]);
        st.r.resizes += 2;
        if (!p.wait_text(menu_end, 3000))
            fault(st, "no menu after a resize:\n" + p.screen().text());
        exchange(st, p, cycle);
        position(st, p);
        if (cycle % replug_every == 0)
            replug(st, p);
        // Once the display has gone and come back, every part of the mix has run.
        if (cycle == 2 * replug_every)
            st.r.start_kb = status_kb(p.pid(), "VmRSS");
        int64_t now = harness::now_ns();
        if (now >= next_sample) {
            mixed_run::sample s{(double)(now - st.t0) / 1e9, status_kb(p.pid(), "VmRSS")};
            st.r.samples.push_back(s);
            if (on_sample)
                on_sample(s);
            next_sample += 10 * (int64_t)1000000000;
        }
    }
    if (p.status() >= 0) {
        fault(st, "the program ended by itself, status " + std::to_string(p.status()));
        return st.r;
    }
    st.r.end_kb = status_kb(p.pid(), "VmRSS");
    p.keys(keys::ESC);
    if (!p.wait_exit(3000))
        fault(st, "ESC did not end it within 3 s");
    else if (p.status() != 0)
        fault(st, "exit status " + std::to_string(p.status()) + " after ESC");
    if (st.plugged)
        p.unwatch(*st.far);
    return st.r;
}

} // namespace bench
