// What one run of the benchmark found: every figure the measurements file and the table reads,
// the gross regressions, and the statistics both of them take of the samples.
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

enum { FIND_RATES = 7 };

struct gap {
    double got_ms;
    double need_ms;
    std::string kind; // which frame: start, F5, F6, F7, F9
    std::string where;
};

// Where the time of a start-up went, from the stamps of runs with the stamping library: one
// sample per run each.
struct startup_parts {
    std::vector<double> total_ms;  // to the menu drawn, in these runs
    std::vector<double> loader_ms; // fork, exec and the dynamic loader, to the first constructor
    std::vector<double> scan_ms;   // the scan of /proc for a session's terminal
    std::vector<double> locale_ms; // setlocale, nl_langinfo and iconv
    std::vector<double> port_ms;   // the port: from its open to its first byte, the scan aside
    std::vector<double> rest_ms;   // the rest: the terminal, the screen, the menu drawn
    int processes = 0;             // processes on the machine meanwhile
    std::vector<double> anchor_ms; // /bin/true started the same way, to its end
};

// The keys typed into one program in one pass: from the key written to its byte on the line
// (ms); where the stamps found it, the stretch inside the program from the read that returned
// the key to the write that put it on the line (µs), and the two hops outside it: from the key
// written to that read's return, and from that write to the byte's arrival here (µs).
struct key_times {
    std::vector<double> line_ms, inside_us, to_read_us, from_write_us;
};

struct results {
    std::vector<double> startup_ms;
    startup_parts startup;
    double idle_pct = NAN, idle_exact_pct = NAN, idle_s = 0;
    std::vector<std::pair<std::string, double>> other_idle; // tio, picocom
    key_times keys, keys_loaded; // dspdemo: idle, and with every other processor busy
    struct terminal {
        std::string name;
        std::string state; // why it was not measured
        key_times keys, keys_loaded;
    };
    std::vector<terminal> terminals;
    int load_workers = 0;             // the busy children of the loaded pass
    std::vector<double> tio_delay_ms; // gaps of tio's own 10 ms output delay
    std::string tio_delay_state;
    std::vector<double> gaps10, gaps100; // F5, F6, F7
    std::vector<gap> every_gap;          // every frame seen, for the never-shorter check
    std::vector<double> frame5_ms, frame6_ms;
    std::vector<double> f5_digit_to_eot_ms;
    std::vector<double> fill_ms;
    std::vector<double> resize_ms;        // resize to 80x25 → the screen repainted
    std::vector<double> owner_quick_ms;   // the kernel asked whether a session has a terminal
    std::vector<double> owner_check_ms;   // one scan of /proc for a terminal's session
    int owner_processes = 0;              // processes on the machine meanwhile
    std::vector<double> holder_lookup_ms; // one look-up of who holds a terminal nobody holds
    std::vector<double> reply_ms;
    std::vector<double> timeout_s, timeout_ideal_s;
    long rss_kb = -1;
    struct {
        int s = 0;                       // how long it ran; 0 when it did not
        long start_kb = -1, end_kb = -1; // VmRSS once all of the mix has run once, and at its end
    } mixed;
    std::vector<double> jitter_ms;
    // A second look at the kinds of frame that showed a gap too short even for the jitter.
    struct {
        bool ran = false;
        std::vector<std::string> first; // the short gaps of the first pass
        std::set<std::string> kinds;
        std::vector<gap> gaps;
        std::vector<double> jitter_ms;
        std::vector<std::string> still_short;
    } confirm;
    // The same program writing a trace (--trace), in the same run: its keys go in turn with the
    // plain one's, its F5 rounds alternate with rounds of the plain one.
    std::vector<double> traced_keys_ms, trace_off_gaps10, trace_on_gaps10;
    struct {
        std::string state = "not measured";               // why not, when it was not
        std::vector<double> wall_s, four_s;               // one display, four at once
        std::vector<double> frames_s, answers_s, sweep_s; // the check's own split, one display
        double ideal_s = NAN, frames_ideal_s = NAN;       // the waits the display mandates
    } check;
    // dspdemo --find of a dspsim at each start rate (FIND_RATES, 9600 down to 150) and of a
    // silent one, all at once.
    struct {
        std::string state = "not measured";
        std::vector<double> at_s[FIND_RATES];
        std::vector<double> none_s;
    } find;
    // A soak of the check: the memory and descriptors of its parent [0] and of the child that
    // runs the rounds [1], after its first line of live figures and near the end.
    struct soak_figures {
        std::string state = "not measured";
        double seconds = NAN, start_s = NAN; // the whole soak, and when the start was taken
        int rounds = 0;
        struct at {
            long rss_kb[2] = {-1, -1};
            int fds[2] = {-1, -1};
        } start, end;
    } soak;
    std::vector<std::string> gross; // gross regressions: these fail even a short run
};

// Files a gross regression and says so on standard error.
void gross_fault(results &res, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

// The q-quantile with linear interpolation between the two nearest ranks; NAN when empty.
double quantile(std::vector<double> v, double q);
double min_of(const std::vector<double> &v);
double max_of(const std::vector<double> &v);
// Slowest minus fastest: the receive jitter of a set of probe delays.
double spread(const std::vector<double> &delays);
// The gaps shorter than their mandated length by more than `jitter`.
std::vector<const gap *> too_short(const std::vector<gap> &gaps, double jitter);

inline double ms_of(int64_t ns) {
    return (double)ns / 1e6;
}

} // namespace bench
