/*
 * Runs each program against its own serial line and waits on it by pumping terminals and lines
 * until a condition holds or time runs out. The jitter probe's thread writes stamped bytes into a
 * spare line meanwhile, and a session given the probe reads that line during its waits. At the end
 * the probe matches arrivals to stamps by position, which gives the delays.
 */
#include "bench/session.h"

#include <time.h>
#include <unistd.h>

#include <random>

#include "bench/results.h"

namespace bench {

bool pump(const std::vector<session *> &sessions, jitter_probe *probe, int ms,
          const std::function<bool()> &done) {
    std::vector<harness::program *> progs;
    for (auto *s : sessions)
        progs.push_back(&s->prog);
    std::vector<harness::line *> more;
    if (harness::line *l = probe ? probe->reading() : nullptr)
        more.push_back(l);
    return harness::pump(progs, more, ms, done);
}

// Destroying a std::thread that is still joinable ends the whole process, so a probe left running
// is finished here and its delays dropped.
jitter_probe::~jitter_probe() {
    if (line) {
        std::vector<double> unused;
        finish(unused);
    }
}

void jitter_probe::start() {
    line.emplace();
    count.store(0);
    stop.store(false);
    writer = std::thread([this, fd = line->program_end()] {
        std::mt19937 rng(5);
        std::uniform_int_distribution<long> pause_ns(500000, 1500000);
        size_t i = 0;
        // One slot of `sent` goes to each byte: at about 1 ms apiece the 131072 slots last some
        // two minutes, then the writer stops by itself.
        while (!stop.load() && i < sent.size()) {
            struct timespec t = {0, pause_ns(rng)};
            nanosleep(&t, nullptr);
            sent[i] = harness::now_ns();
            if (write(fd, "j", 1) != 1)
                break;
            // Raised only after the stamp is stored and the byte written, so the entries below
            // `count` are complete.
            count.store(++i);
        }
    });
}

// Needs a start() before it. The writer is joined before `count` is read, so the number is final,
// and `line` is reset last because the pump still reads through it.
void jitter_probe::finish(std::vector<double> &delays) {
    stop.store(true);
    writer.join();
    size_t n = count.load();
    pump({}, this, 200, [&] { return line->got.size() >= n; });
    for (size_t i = 0; i < n && i < line->got.size(); i++)
        delays.push_back(ms_of(line->got[i].t_ns - sent[i]));
    line.reset();
}

namespace {

std::vector<std::string> with_path(std::vector<std::string> argv, bool path_last,
                                   const std::string &path) {
    if (path_last)
        argv.push_back(path);
    return argv;
}

std::vector<std::string> env_of(bool path_last, const std::string &path, const stamp_file *stamps,
                                std::vector<std::string> env) {
    if (!path_last)
        env.push_back("DSPDEMO_COM2=" + path);
    if (stamps)
        for (auto &e : stamps->env(path))
            env.push_back(e);
    return env;
}

} // namespace

// Members are built in the order the header declares them: `line` and `stamps` must stay ahead of
// `prog`, whose arguments and environment are made from them.
session::session(std::string name_, const std::vector<std::string> &argv, bool path_last,
                 jitter_probe *probe_, bool stamped, const std::vector<std::string> &env)
    : name(std::move(name_)), stamps(stamped ? std::make_unique<stamp_file>() : nullptr),
      prog(harness::program::start(with_path(argv, path_last, line.path()),
                                   env_of(path_last, line.path(), stamps.get(), env))),
      probe(probe_) {
    prog.watch(line);
}

bool session::run(int ms, const std::function<bool()> &done) {
    return pump({this}, probe, ms, done);
}

bool session::wait_text(const std::string &text, int ms) {
    return run(ms, [&] { return prog.screen().shows(text); });
}

// Searches the output from offset `from`, so a text printed earlier does not satisfy the wait.
bool session::wait_out(size_t from, const std::string &text, int ms) {
    return run(ms, [&] { return prog.out().find(text, from) != std::string::npos; });
}

// `count` is a total over `line.got`: to wait for n more bytes, pass its present size plus n.
bool session::wait_bytes(size_t count, int ms) {
    return run(ms, [&] { return line.got.size() >= count; });
}

bool session::wait_exit(int ms) {
    return run(ms, [&] { return prog.status() >= 0; });
}

std::unique_ptr<session> start_session(const std::string &name,
                                       const std::vector<std::string> &argv, bool path_last,
                                       jitter_probe *probe, bool stamped,
                                       const std::vector<std::string> &env) {
    return std::make_unique<session>(name, argv, path_last, probe, stamped, env);
}

} // namespace bench
