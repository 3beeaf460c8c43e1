// Debian's ser2net in front of a line, as a lab puts a display on a serial server: started by
// the test on 127.0.0.1 with a config of its own (never the system's), on ports free at the
// time, with an RFC 2217 accepter and a raw TCP one on the same device.
#pragma once

#include <sys/types.h>

#include <string>

#include "harness/scratch_dir.h"

namespace harness {

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int free_tcp_port();
// Whether something accepts connections on 127.0.0.1:port.
bool accepts(int port);

class ser2net {
  public:
    // Serves `device` (a pseudo-terminal's path) at 9600 8N1; ok() says whether it came up. Its
    // RFC 2217 accepter takes `clients` connections at once, each one's bytes going to the device.
    // It listens on telnet_port when one is given (a port the test held until now), else on a
    // port free at the time.
    ser2net(const scratch_dir &dir, const std::string &device, int clients = 1,
            int telnet_port = 0);
    ser2net(const ser2net &) = delete;
    ser2net &operator=(const ser2net &) = delete;
    ~ser2net();

    bool ok() const { return pid_ > 0; }
    const std::string &problem() const { return problem_; }
    std::string rfc2217() const; // "rfc2217://127.0.0.1:PORT"
    std::string raw() const;     // "socket://127.0.0.1:PORT"
    void kill();                 // SIGKILL, as a crash or a power cut does
    bool restart();              // after kill(): up again on the same ports
    int rfc2217_port() const { return telnet_port_; }
    int raw_port() const { return raw_port_; }

  private:
    bool start(const std::string &config_name);
    const scratch_dir &dir_;
    std::string bin_, device_;
    pid_t pid_ = -1;
    int telnet_port_ = 0, raw_port_ = 0;
    int clients_ = 1;
    std::string problem_;
};

} // namespace harness
