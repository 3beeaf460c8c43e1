// A serial port on a serial server: the line of a port named rfc2217://HOST:PORT (telnet with
// the COM-PORT option, so that the PC sets the server's line format) or socket://HOST:PORT
// (a raw TCP port: the bytes alone, the line format set on the server).
//
// The serial driver (serial/serial.cpp) keeps the port's state and its file descriptor and
// calls here for what a connection does in place of a tty:
//   net_is_name, net_parse   whether a device name is a server's port, and its host and port
//                            (serial/net_name.cpp, with the meaning of a socket's errors)
//   net_connect              the connection, its options, the telnet options' answer: begun,
//                            and carried on at later calls while it is on its way
//   net_abandon              a connection on its way given up
//   net_set_up               the line format on the server, a rate change that overtakes no byte
//   net_write_byte           one byte, as one write (0xFF doubled over telnet)
//   net_take_in              what came, with the server's telnet commands taken out
//   net_rate_fixed           whether the PC can change the line's rate at all
// Every wait here is bounded, and nothing but the named host is contacted.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct net_link {
    char host[256];   // as named, without the brackets of an IPv6 address
    char service[16]; // the TCP port, digits
    bool telnet;      // rfc2217://; socket:// is raw
    int port;         // 0 for COM1, for the trace
    // The telnet receiver: where it is in a command, and the subnegotiation being read.
    uint8_t in_state, in_cmd;
    uint8_t sb[32];
    unsigned sb_len;
    bool heard;       // the server has sent a telnet command since the connection
    bool com_port;    // the server does COM-PORT-OPTION
    bool sga_him;     // the server suppresses go-ahead
    uint32_t answers; // SET-BAUDRATE answers received, for a wait on the next one
    uint32_t baud_answer;
    // The line format the server last said it took: 0 unknown (a new connection).
    uint32_t baud;
    uint8_t data_size, parity, stop_size;
    // Until when the bytes sent may still be leaving the server's UART, at the rate they were
    // sent at, and whether any was sent since the server last said it had read everything. Data
    // that comes after the last byte sent is the far end's answer to it: the line is empty then.
    int64_t wire_free_ns, last_sent_ns;
    bool sent_since_barrier;
    // The display's time to take a new rate, counted from its rate frame's last byte on the
    // wire: no byte goes out before it.
    int64_t hold_until_ns;
    // A connection on its way: what it waits for (0: none on its way), its socket, the addresses
    // not tried yet, until when it and what it waits for now may take, what the server said.
    uint8_t phase;
    int fd;
    struct addrinfo *addrs, *next_addr;
    int64_t deadline_ns, phase_deadline_ns;
    char said[128];
};

// Whether name is a network port's ("rfc2217://", "socket://").
bool net_is_name(const char *name);
// Its host and TCP port; false with why ("no port in rfc2217://host") when it is not one.
bool net_parse(struct net_link *l, const char *name, char *why, size_t size);

enum net_trouble { NET_UP, NET_FAILED, NET_BUSY, NET_GONE, NET_ON_ITS_WAY };
// Connects with a time-out (3 s, the telnet options' answer included): begins a connection, or
// carries on with the one on its way, waiting for it until wait_until at most. Gives the socket
// once it is up; else -1 with how in *trouble and why (naming the host and port): still on its
// way at wait_until ("connecting to 10.0.0.5:2000"), or what stood in the way.
int net_connect(struct net_link *l, int64_t wait_until, enum net_trouble *trouble, char *why,
                size_t size);
// A connection on its way is given up; nothing is when none is.
void net_abandon(struct net_link *l);
bool net_on_its_way(const struct net_link *l);
// Sets the server's line format to init where it differs from what it last said it has; a
// change of rate waits first for every byte before it to have left at the old rate (old_init).
// What the server did not take is in refused ("the server refused 150 baud; the line stays at
// 300"), "" when it took it all. What came and was not read is dropped and counted in *dropped.
// Gives NET_UP, or NET_GONE with why.
enum net_trouble net_set_up(struct net_link *l, int fd, uint8_t old_init, uint8_t init,
                            char *refused, size_t rsize, int *dropped, char *why, size_t size);
// One byte as one write; 1 when it went, -1 with errno (EAGAIN when the socket is full).
ssize_t net_write_byte(struct net_link *l, int fd, uint8_t b, uint8_t init);
// Takes the server's telnet commands out of the n bytes read into buf, acting on them; gives
// how many bytes of data are left at its start.
ssize_t net_take_in(struct net_link *l, int fd, uint8_t *buf, ssize_t n);
// "a raw TCP port" when the PC cannot change the line's rate; null over telnet.
const char *net_rate_fixed(const struct net_link *l);
// host:port as a user writes it, [::1]:2000 for an IPv6 address.
const char *net_where(const struct net_link *l, char *buf, size_t size);
// Whether errno e from a connection's socket means that the server is gone, and how it went
// ("the server closed the connection" for 0, an end of the connection without an error).
bool net_gone_error(int e);
const char *net_gone_why(int e);
