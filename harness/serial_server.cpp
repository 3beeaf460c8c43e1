/*
 * Runs a ser2net process for a test: it picks free ports, writes a config for one device, starts
 * the server and polls both ports until they accept. The retry loop, ok(), kill() and the
 * destructor all go by pid_, which start() sets only once the server is up. kill() keeps the ports
 * and the device, so restart() can build the same config again; the scratch folder must still
 * exist then.
 */
#include "harness/serial_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "harness/detached.h"
#include "harness/line.h"

namespace harness {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// ser2net as Debian installs it, on the PATH or where the package puts it.
std::string ser2net_binary() {
    for (const char *p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

} // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. The socket
// is closed before returning, so the port is not reserved; 0 means that none was found.
int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, (sockaddr *)&a, sizeof a) == 0 && getsockname(fd, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(fd, (sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

ser2net::ser2net(const scratch_dir &dir, const std::string &device, int clients, int telnet_port)
    : dir_(dir), bin_(ser2net_binary()), device_(device), clients_(clients) {
    if (bin_.empty()) {
        problem_ = "ser2net is not installed (scripts/deps installs it)";
        return;
    }
    // Ports free a moment ago may be taken by a test running beside this one: tried afresh.
    for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++) {
        // A port given by the caller is kept for every attempt, while the raw port is drawn afresh
        // each time.
        telnet_port_ = telnet_port ? telnet_port : free_tcp_port();
        raw_port_ = free_tcp_port();
        // Both draws can give the same number, as the first is released before the second; such an
        // attempt is used up without a start.
        if (raw_port_ != telnet_port_)
            start("ser2net" + std::to_string(attempt));
    }
    if (pid_ < 0)
        problem_ = "ser2net did not come up on 127.0.0.1";
}

bool ser2net::restart() {
    // The second try comes 200 ms later and its result is the one returned, by the comma operator.
    return start("again") || (usleep(200000), start("again2"));
}

// Starts it on the ports chosen; gives whether it came up.
bool ser2net::start(const std::string &config_name) {
    // Each byte passed on as it comes (chardelay: false) and sent at once (nodelay).
    std::string config;
    // Connection 0 is the telnet accepter and connection 1 the raw one, both on the same device.
    for (int i = 0; i < 2; i++) {
        int port = i == 0 ? telnet_port_ : raw_port_;
        config += "connection: &c" + std::to_string(i) +
                  "\n  accepter: " + (i == 0 ? "telnet(rfc2217)," : "") +
                  "tcp(nodelay),127.0.0.1," + std::to_string(port) + "\n  connector: serialdev," +
                  device_ + ",9600n81,local\n  options:\n    chardelay: false\n";
        if (i == 0 && clients_ > 1)
            config += "    max-connections: " + std::to_string(clients_) + "\n";
    }
    std::string path = dir_.write(config_name + ".yaml", config);
    // With -n the server stays in the foreground, so this pid is the server itself and can be
    // waited for and killed.
    pid_t pid =
        spawn_detached({bin_, "-n", "-u", "-c", path, "-P", dir_ / (config_name + ".pid")}, {});
    int64_t end = now_ns() + 5000000000LL;
    bool up = false;
    while (!up && now_ns() < end) {
        // A server that ended early, for instance over a bad config, is reaped here, so there is
        // nothing left to kill.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        up = accepts(telnet_port_) && accepts(raw_port_);
        if (!up)
            usleep(10000);
    }
    if (!up) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    pid_ = pid;
    usleep(50000); // the connections above let go of the device
    return true;
}

ser2net::~ser2net() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting leaves no zombie and ensures the server has let go of its ports and device.
        waitpid(pid_, nullptr, 0);
    }
}

void ser2net::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Forgetting the pid keeps the destructor from signalling a process already reaped, whose
        // number may be in use again.
        pid_ = -1;
    }
}

std::string ser2net::rfc2217() const {
    return "rfc2217://127.0.0.1:" + std::to_string(telnet_port_);
}

std::string ser2net::raw() const {
    return "socket://127.0.0.1:" + std::to_string(raw_port_);
}

} // namespace harness
