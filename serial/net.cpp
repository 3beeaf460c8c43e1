// A serial port on a serial server, over TCP: telnet (RFC 854/855) with BINARY both ways
// (RFC 856) and COM-PORT-OPTION (RFC 2217) for rfc2217://, the bytes alone for socket://.
//
// The gaps of a frame are the PC's own: TCP_NODELAY, and one byte a write, as on a local port,
// so that each byte leaves when it is written. Keepalive finds a server that went away without a
// word. Over telnet the connection first asks for BINARY and COM-PORT-OPTION; a server that
// answers nothing within the connect time-out is no telnet server at all.
//
// A rate change must not overtake a frame. A local port drains its queue before the new rate;
// a server applies SET-BAUDRATE the moment it reads it, even while the bytes before it are still
// in its UART. So a change goes: a barrier (a SET-BAUDRATE query, which the server answers only
// once it has read everything sent before it), then the wire time at the old rate of every byte
// that may still be in the UART, then SET-BAUDRATE. The display takes its new rate within its
// switch time of the rate frame's last byte, so no byte goes out at the new rate before that
// time has passed since the frame's end on the wire.
//
// What the server sends as telnet commands is taken out of the data here: it never reaches a
// reply, the screen or the trace's received bytes; the trace notes it as line events.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/linux_clock.h"
#include "serial/net.h"
#include "pc/linux_wait.h"
#include "protocol/line_format.h"
#include "trace/trace.h"

// Telnet commands and options.
enum : uint8_t {
    SE = 240,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
    OPT_BINARY = 0,
    OPT_ECHO = 1,
    OPT_SGA = 3,
    OPT_COM_PORT = 44,
};
// COM-PORT-OPTION's commands from the client; the server answers each with it + 100.
enum : uint8_t {
    CPO_SET_BAUDRATE = 1,
    CPO_SET_DATASIZE = 2,
    CPO_SET_PARITY = 3,
    CPO_SET_STOPSIZE = 4,
    CPO_SERVER = 100,
    CPO_NOTIFY_LINESTATE = 107,
    CPO_NOTIFY_MODEMSTATE = 108,
    CPO_FLOW_SUSPEND = 109,
    CPO_FLOW_RESUME = 110,
};
enum { IN_DATA, IN_IAC, IN_OPTION, IN_SB, IN_SB_IAC };

enum : int64_t {
    MS = 1000000,
    CONNECT_NS = 3000 * MS, // the connection and the telnet options' answer
    OPTIONS_NS = 2000 * MS, // the telnet options' answer, of that
    ANSWER_NS = 1000 * MS,  // a COM-PORT-OPTION answer
    BANNER_NS = 50 * MS,    // a raw port's server may say at once that the port is in use
};
// The display's time to take a new rate after its rate frame.
enum { DISPLAY_RATE_SWITCH_MS = 99 };

// Writes all of a command, waiting for room a short while: commands are a few bytes, and a
// socket that has no room for them for that long is as good as gone.
static bool send_all(int fd, const uint8_t *b, size_t n) {
    int64_t end = mono_ns() + ANSWER_NS;
    while (n > 0) {
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w > 0) {
            b += w;
            n -= (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (mono_ns() >= end) {
            errno = ETIMEDOUT;
            return false;
        }
        struct pollfd f = {fd, POLLOUT, 0};
        pc_wait(WAIT_QUIET, &f, 1, mono_ns() + 10 * MS);
    }
    return true;
}

static bool send_option(int fd, uint8_t verb, uint8_t opt) {
    const uint8_t b[3] = {IAC, verb, opt};
    return send_all(fd, b, sizeof b);
}

// A COM-PORT-OPTION command with a value of `n` bytes, big-endian, IAC doubled.
static bool send_com_port(int fd, uint8_t cmd, uint32_t value, int n) {
    uint8_t b[4 + 2 * 4 + 2];
    size_t len = 0;
    b[len++] = IAC;
    b[len++] = SB;
    b[len++] = OPT_COM_PORT;
    b[len++] = cmd;
    for (int i = n - 1; i >= 0; i--) {
        b[len++] = (uint8_t)(value >> (8 * i));
        if (b[len - 1] == IAC)
            b[len++] = IAC;
    }
    b[len++] = IAC;
    b[len++] = SE;
    return send_all(fd, b, len);
}

static const char *option_name(uint8_t opt, char *buf) {
    switch (opt) {
    case OPT_BINARY:
        return "BINARY";
    case OPT_ECHO:
        return "ECHO";
    case OPT_SGA:
        return "SUPPRESS-GO-AHEAD";
    case OPT_COM_PORT:
        return "COM-PORT-OPTION";
    default:
        snprintf(buf, 8, "%u", opt);
        return buf;
    }
}

static uint32_t value_of(const uint8_t *b, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; i++)
        v = v << 8 | b[i];
    return v;
}

// A subnegotiation of the server's, whole: IAC SB and IAC SE already taken off.
static void take_sb(struct net_link *l) {
    int64_t t = mono_ns();
    if (l->sb_len < 2 || l->sb[0] != OPT_COM_PORT) {
        tr_note(l->port, t, "telnet: the server sent a subnegotiation of option %u",
                l->sb_len ? l->sb[0] : 0);
        return;
    }
    uint8_t cmd = l->sb[1];
    const uint8_t *v = l->sb + 2;
    unsigned n = l->sb_len - 2;
    switch (cmd) {
    case CPO_SERVER + CPO_SET_BAUDRATE:
        if (n < 4)
            break;
        l->baud_answer = value_of(v, 4);
        l->answers++;
        tr_note(l->port, t, "telnet: the server's rate is %u baud", l->baud_answer);
        return;
    case CPO_SERVER + CPO_SET_DATASIZE:
        if (n >= 1)
            l->data_size = v[0];
        tr_note(l->port, t, "telnet: the server's data size is %u", n ? v[0] : 0);
        return;
    case CPO_SERVER + CPO_SET_PARITY:
        if (n >= 1)
            l->parity = v[0];
        tr_note(l->port, t, "telnet: the server's parity is %u", n ? v[0] : 0);
        return;
    case CPO_SERVER + CPO_SET_STOPSIZE:
        if (n >= 1)
            l->stop_size = v[0];
        tr_note(l->port, t, "telnet: the server's stop size is %u", n ? v[0] : 0);
        return;
    case CPO_NOTIFY_LINESTATE:
        tr_note(l->port, t, "telnet: line state %02X", n ? v[0] : 0);
        return;
    case CPO_NOTIFY_MODEMSTATE:
        tr_note(l->port, t, "telnet: modem state %02X", n ? v[0] : 0);
        return;
    case CPO_FLOW_SUSPEND:
        tr_note(l->port, t, "telnet: the server asks to suspend sending");
        return;
    case CPO_FLOW_RESUME:
        tr_note(l->port, t, "telnet: the server asks to resume sending");
        return;
    default:
        break;
    }
    tr_note(l->port, t, "telnet: COM-PORT-OPTION command %u from the server", cmd);
}

// The server's WILL, WONT, DO or DONT. We asked for BINARY both ways and COM-PORT-OPTION; the
// server may suppress go-ahead; everything else is refused, and a refusal is not answered.
static void take_option(struct net_link *l, int fd, uint8_t verb, uint8_t opt) {
    char num[8];
    const char *verbs[] = {"WILL", "WONT", "DO", "DONT"};
    tr_note(l->port, mono_ns(), "telnet: the server says %s %s", verbs[verb - WILL],
            option_name(opt, num));
    if (verb == DO && opt == OPT_COM_PORT)
        l->com_port = true;
    if (verb == DONT && opt == OPT_COM_PORT)
        l->com_port = false;
    if (verb == WILL && opt == OPT_SGA && !l->sga_him) {
        l->sga_him = true;
        send_option(fd, DO, OPT_SGA);
    }
    // BINARY and COM-PORT-OPTION we asked for: the server's yes needs no answer.
    bool ours = opt == OPT_BINARY || opt == OPT_COM_PORT;
    if (verb == WILL && !ours && opt != OPT_SGA)
        send_option(fd, DONT, opt);
    if (verb == DO && !ours)
        send_option(fd, WONT, opt);
}

// Data came: an answer to what was sent last, which has therefore left the line.
static void answer_came(struct net_link *l) {
    int64_t now = mono_ns();
    if (l->wire_free_ns > now && now - l->last_sent_ns > 0)
        l->wire_free_ns = now;
}

ssize_t net_take_in(struct net_link *l, int fd, uint8_t *buf, ssize_t n) {
    if (!l->telnet) {
        if (n > 0)
            answer_came(l);
        return n;
    }
    ssize_t out = 0;
    for (ssize_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        switch (l->in_state) {
        case IN_DATA:
            if (b == IAC)
                l->in_state = IN_IAC;
            else
                buf[out++] = b;
            break;
        case IN_IAC:
            l->in_state = IN_DATA;
            if (b == IAC) {
                buf[out++] = IAC; // a data byte 0xFF, doubled by the server
                break;
            }
            l->heard = true;
            if (b >= WILL && b <= DONT) {
                l->in_cmd = b;
                l->in_state = IN_OPTION;
            } else if (b == SB) {
                l->sb_len = 0;
                l->in_state = IN_SB;
            } else {
                tr_note(l->port, mono_ns(), "telnet: command %u from the server", b);
            }
            break;
        case IN_OPTION:
            l->in_state = IN_DATA;
            take_option(l, fd, l->in_cmd, b);
            break;
        case IN_SB:
            if (b == IAC)
                l->in_state = IN_SB_IAC;
            else if (l->sb_len < sizeof l->sb)
                l->sb[l->sb_len++] = b;
            break;
        case IN_SB_IAC:
            if (b == IAC) {
                if (l->sb_len < sizeof l->sb)
                    l->sb[l->sb_len++] = IAC;
                l->in_state = IN_SB;
            } else {
                // IAC SE, or a command that ends it all the same.
                l->in_state = IN_DATA;
                take_sb(l);
            }
            break;
        }
    }
    if (out > 0)
        answer_came(l);
    return out;
}

// Reads what came until pred holds or the deadline passes, data dropped and counted in *dropped
// (which may be null). Gives 1 when pred held, 0 at the deadline, -1 when the connection ended,
// with errno 0 for an orderly close; the text of the data read is kept in seen (for a banner).
template <typename Pred>
static int read_until(struct net_link *l, int fd, int64_t deadline, Pred pred, int *dropped,
                      char *seen = nullptr, size_t seen_size = 0) {
    size_t seen_len = seen ? strlen(seen) : 0;
    for (;;) {
        if (pred())
            return 1;
        struct pollfd f = {fd, POLLIN, 0};
        int r = pc_wait(WAIT_QUIET, &f, 1, deadline);
        if (r <= 0) {
            if (mono_ns() >= deadline)
                return pred() ? 1 : 0;
            continue;
        }
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) {
            errno = 0;
            return -1;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return -1;
        }
        n = net_take_in(l, fd, buf, n);
        if (dropped)
            *dropped += (int)n;
        for (ssize_t i = 0; seen && i < n && seen_len + 1 < seen_size; i++)
            if (buf[i] >= 0x20 && buf[i] < 0x7F)
                seen[seen_len++] = (char)buf[i];
        if (seen)
            seen[seen_len] = 0;
    }
}

// Options of a connection to a serial server: each byte on its way at once, and a server that
// went away found within seconds, also while nothing is sent.
static void set_socket_options(int fd) {
    int one = 1, idle = 5, interval = 2, count = 3;
    unsigned user_timeout = 10000;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

// A server that accepts and then says the port is in use (ser2net: "Port already in use") and
// closes: what it said, named.
static void name_close(const struct net_link *l, const char *said, enum net_trouble *trouble,
                       char *why, size_t size) {
    char w[300];
    net_where(l, w, sizeof w);
    if (*said && strstr(said, "in use")) {
        *trouble = NET_BUSY;
        snprintf(why, size, "in use: %s says \"%.100s\"", w, said);
    } else if (*said) {
        *trouble = NET_FAILED;
        snprintf(why, size, "%s closed the connection, saying \"%.100s\"", w, said);
    } else {
        *trouble = NET_FAILED;
        snprintf(why, size, "%s closed the connection", w);
    }
}

// A connection on its way, from the first address tried to the telnet options' answer. Each
// call carries it on as far as it goes by the caller's time; a server that does not answer keeps
// it waiting up to its deadline, never the caller.
enum { PHASE_NONE, PHASE_CONNECT, PHASE_OPTIONS, PHASE_RATE, PHASE_BANNER };

bool net_on_its_way(const struct net_link *l) {
    return l->phase != PHASE_NONE;
}

// The attempt is over: its socket closed (unless it is the caller's now), its addresses freed.
static void end_attempt(struct net_link *l, bool close_socket) {
    if (close_socket && l->phase != PHASE_NONE)
        close(l->fd);
    if (l->addrs)
        freeaddrinfo(l->addrs);
    l->addrs = l->next_addr = nullptr;
    l->phase = PHASE_NONE;
}

void net_abandon(struct net_link *l) {
    end_attempt(l, true);
}

// Every connection starts afresh: nothing is known of the server's line.
static void start_afresh(struct net_link *l) {
    struct net_link fresh = {};
    memcpy(fresh.host, l->host, sizeof l->host);
    memcpy(fresh.service, l->service, sizeof l->service);
    fresh.telnet = l->telnet;
    fresh.port = l->port;
    *l = fresh;
}

// A connect begun to the next of the server's addresses; false, with the last error in *e, when
// none is left to try.
static bool next_address(struct net_link *l, int *e) {
    while (l->next_addr) {
        struct addrinfo *a = l->next_addr;
        l->next_addr = a->ai_next;
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            *e = errno;
            continue;
        }
        set_socket_options(fd);
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            l->fd = fd;
            l->phase = PHASE_CONNECT;
            return true;
        }
        *e = errno;
        close(fd);
    }
    return false;
}

// A connection begun: its addresses resolved and a connect on its way to the first that takes
// one. False with why when none does.
static bool begin(struct net_link *l, const char *w, char *why, size_t size) {
    start_afresh(l);
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    int g = getaddrinfo(l->host, l->service, &hints, &l->addrs);
    if (g != 0) {
        l->addrs = nullptr;
        snprintf(why, size, "cannot connect to %s: %s", w,
                 g == EAI_SYSTEM ? strerror(errno) : gai_strerror(g));
        return false;
    }
    l->next_addr = l->addrs;
    l->deadline_ns = mono_ns() + CONNECT_NS;
    int e = 0;
    if (next_address(l, &e))
        return true;
    end_attempt(l, false);
    snprintf(why, size, "cannot connect to %s: %s", w, strerror(e));
    return false;
}

// A read that failed (errno) or found the connection closed: the attempt is over, and what the
// server said before it closed says more than how it closed.
static void name_failure(struct net_link *l, const char *w, enum net_trouble *trouble, char *why,
                         size_t size) {
    int e = errno;
    end_attempt(l, true);
    if (e == 0 || *l->said)
        name_close(l, l->said, trouble, why, size);
    else
        snprintf(why, size, "cannot connect to %s: %s", w, strerror(e));
}

// The socket is connected: over telnet BINARY both ways and COM-PORT-OPTION are asked for, and
// their answer waited for; a raw port's server may still say that the port is in use. False,
// the attempt over, when the options could not go.
static bool connected(struct net_link *l, const char *w, enum net_trouble *trouble, char *why,
                      size_t size) {
    int64_t now = mono_ns();
    if (!l->telnet) {
        l->phase = PHASE_BANNER;
        l->phase_deadline_ns = now + BANNER_NS;
        return true;
    }
    l->phase = PHASE_OPTIONS;
    l->phase_deadline_ns = l->deadline_ns < now + OPTIONS_NS ? l->deadline_ns : now + OPTIONS_NS;
    if (send_option(l->fd, WILL, OPT_BINARY) && send_option(l->fd, DO, OPT_BINARY) &&
        send_option(l->fd, WILL, OPT_COM_PORT))
        return true;
    // A server that turns us away may have closed before the options went: what it said first
    // says why.
    int e = errno;
    read_until(
        l, l->fd, mono_ns() + BANNER_NS, [] { return false; }, nullptr, l->said, sizeof l->said);
    end_attempt(l, true);
    if (*l->said || e == EPIPE || e == ECONNRESET)
        name_close(l, l->said, trouble, why, size);
    else
        snprintf(why, size, "cannot connect to %s: %s", w, strerror(e));
    return false;
}

// Carries the attempt on until `until`: 1 when it is up, 0 when it is still on its way then, -1
// when it is over with why.
static int carry_on(struct net_link *l, int64_t until, const char *w, enum net_trouble *trouble,
                    char *why, size_t size) {
    for (;;) {
        int64_t phase_end = l->phase == PHASE_CONNECT ? l->deadline_ns : l->phase_deadline_ns;
        int64_t end = until < phase_end ? until : phase_end;
        if (l->phase == PHASE_CONNECT) {
            struct pollfd f = {l->fd, POLLOUT, 0};
            if (pc_wait(WAIT_QUIET, &f, 1, end) > 0) {
                int e = 0;
                socklen_t len = sizeof e;
                getsockopt(l->fd, SOL_SOCKET, SO_ERROR, &e, &len);
                if (e == 0 && !connected(l, w, trouble, why, size))
                    return -1;
                if (e != 0) {
                    close(l->fd);
                    l->phase = PHASE_NONE;
                    if (!next_address(l, &e)) {
                        end_attempt(l, false);
                        snprintf(why, size, "cannot connect to %s: %s", w, strerror(e));
                        return -1;
                    }
                }
                continue;
            }
        } else {
            // What the server answers: the telnet options, the rate asked, or a banner.
            uint8_t phase = l->phase;
            int r = read_until(
                l, l->fd, end,
                [l, phase] {
                    return phase == PHASE_OPTIONS ? l->com_port
                           : phase == PHASE_RATE  ? l->answers > 0
                                                  : false;
                },
                nullptr, l->said, sizeof l->said);
            // The server's rate, asked: a server that will not have us says so instead, and
            // closes.
            if (r > 0 && phase == PHASE_OPTIONS && !send_com_port(l->fd, CPO_SET_BAUDRATE, 0, 4))
                r = -1;
            if (r < 0) {
                name_failure(l, w, trouble, why, size);
                return -1;
            }
            if (r > 0 && phase == PHASE_RATE)
                return 1;
            if (r > 0) {
                l->phase = PHASE_RATE;
                continue;
            }
        }
        int64_t now = mono_ns();
        if (now >= phase_end)
            break;
        if (now >= until)
            return 0;
    }
    // What it waited for did not come in time.
    if (l->phase == PHASE_BANNER)
        return 1;
    uint8_t phase = l->phase;
    end_attempt(l, true);
    if (phase == PHASE_CONNECT)
        snprintf(why, size, "cannot connect to %s: no answer within %d s", w,
                 (int)(CONNECT_NS / 1000 / MS));
    else if (phase == PHASE_RATE)
        snprintf(why, size, "%s did not answer COM-PORT-OPTION's rate query within %d s", w,
                 (int)(OPTIONS_NS / 1000 / MS));
    else if (l->heard)
        snprintf(why, size, "%s does not do COM-PORT-OPTION (RFC 2217): name it socket://", w);
    else
        snprintf(why, size, "no answer to the telnet options: a raw TCP port? name it socket://");
    return -1;
}

int net_connect(struct net_link *l, int64_t wait_until, enum net_trouble *trouble, char *why,
                size_t size) {
    char w[300];
    net_where(l, w, sizeof w);
    *trouble = NET_FAILED;
    if (l->phase == PHASE_NONE && !begin(l, w, why, size))
        return -1;
    int r = carry_on(l, wait_until, w, trouble, why, size);
    if (r == 0) {
        *trouble = NET_ON_ITS_WAY;
        snprintf(why, size, "connecting to %s", w);
        return -1;
    }
    if (r < 0)
        return -1;
    int fd = l->fd;
    end_attempt(l, false);
    *trouble = NET_UP;
    return fd;
}

ssize_t net_write_byte(struct net_link *l, int fd, uint8_t b, uint8_t init) {
    // The display is still taking its new rate.
    while (mono_ns() < l->hold_until_ns)
        pc_wait(WAIT_QUIET, nullptr, 0, l->hold_until_ns);
    // A server that has closed its end takes one more write without a word: it is asked first,
    // so that the byte is not taken for sent.
    struct pollfd f = {fd, POLLRDHUP, 0};
    if (poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        int e = 0;
        socklen_t len = sizeof e;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
        errno = e ? e : EPIPE;
        return -1;
    }
    const uint8_t twice[2] = {b, b};
    size_t n = l->telnet && b == IAC ? 2 : 1;
    ssize_t w = send(fd, twice, n, MSG_NOSIGNAL);
    if (w <= 0)
        return w < 0 ? -1 : (errno = EAGAIN, -1);
    if ((size_t)w < n && !send_all(fd, twice + w, n - (size_t)w))
        return -1;
    // The byte leaves the server's UART after those before it.
    int64_t now = mono_ns();
    l->wire_free_ns = (l->wire_free_ns > now ? l->wire_free_ns : now) + line_char_ns(init);
    l->last_sent_ns = now;
    l->sent_since_barrier = true;
    return 1;
}

// Waits for the server's answer to a SET-BAUDRATE sent when `answers` answers had come.
static int wait_rate_answer(struct net_link *l, int fd, uint32_t answers, int64_t deadline,
                            int *dropped) {
    return read_until(
        l, fd, deadline, [l, answers] { return l->answers != answers; }, dropped);
}

// A rate change must not overtake the bytes before it: the server's word that it read them all,
// then their time on the wire at the old rate.
static int drain_before_rate(struct net_link *l, int fd, uint8_t old_init, int *dropped) {
    if (!l->sent_since_barrier)
        return 1;
    int64_t asked = mono_ns();
    uint32_t answers = l->answers;
    if (!send_com_port(fd, CPO_SET_BAUDRATE, 0, 4))
        return -1;
    int64_t left = l->wire_free_ns > asked ? l->wire_free_ns - asked : 0;
    int r = wait_rate_answer(l, fd, answers, asked + left + ANSWER_NS, dropped);
    if (r <= 0)
        return r;
    int64_t answered = mono_ns(), ct = line_char_ns(old_init);
    // The server may have passed the bytes on as late as the answer came: the round trip is
    // added to when the last of them would leave, and two character times at least follow the
    // answer, with half a character's margin.
    int64_t frame_end = l->wire_free_ns + (answered - asked), end = frame_end;
    if (end < answered + 2 * ct)
        end = answered + 2 * ct;
    end += ct / 2;
    while (mono_ns() < end)
        pc_wait(WAIT_QUIET, nullptr, 0, end);
    l->sent_since_barrier = false;
    // The display's switch time counts from the last byte of the rate frame on the wire.
    l->hold_until_ns = frame_end + ct / 2 + (int64_t)DISPLAY_RATE_SWITCH_MS * MS;
    return 1;
}

enum net_trouble net_set_up(struct net_link *l, int fd, uint8_t old_init, uint8_t init,
                            char *refused, size_t rsize, int *dropped, char *why, size_t size) {
    *refused = 0;
    *dropped = 0;
    auto gone = [&](int e) {
        char w[300];
        net_where(l, w, sizeof w);
        if (e == 0)
            snprintf(why, size, "gone (%s closed the connection)", w);
        else
            snprintf(why, size, "gone (%s: %s)", w, strerror(e));
        return NET_GONE;
    };
    if (l->telnet) {
        uint32_t baud = line_baud(init);
        uint8_t data_size = (uint8_t)(5 + (init & 3));
        uint8_t parity = (init & 0x18) == 0x08 ? 2 : (init & 0x18) == 0x18 ? 3 : 1;
        uint8_t stop_size = (init & 4) ? 2 : 1;
        if (baud != l->baud) {
            int r = l->baud ? drain_before_rate(l, fd, old_init, dropped) : 1;
            if (r < 0)
                return gone(errno);
            if (r == 0)
                snprintf(refused, rsize, "the server did not answer within %d ms; %u baud not set",
                         (int)(ANSWER_NS / MS), baud);
            uint32_t answers = l->answers;
            if (r > 0 && !send_com_port(fd, CPO_SET_BAUDRATE, baud, 4))
                return gone(errno);
            r = r > 0 ? wait_rate_answer(l, fd, answers, mono_ns() + ANSWER_NS, dropped) : 0;
            if (r < 0)
                return gone(errno);
            if (r == 0 && !*refused)
                snprintf(refused, rsize, "the server did not answer %u baud within %d ms", baud,
                         (int)(ANSWER_NS / MS));
            if (r > 0) {
                l->baud = l->baud_answer;
                if (l->baud_answer != baud)
                    snprintf(refused, rsize, "the server refused %u baud; the line stays at %u",
                             baud, l->baud_answer);
            }
        }
        // The rest of the format, where it changed; the answers come as they come.
        bool ok = true;
        if (data_size != l->data_size)
            ok = ok && send_com_port(fd, CPO_SET_DATASIZE, data_size, 1);
        if (parity != l->parity)
            ok = ok && send_com_port(fd, CPO_SET_PARITY, parity, 1);
        if (stop_size != l->stop_size)
            ok = ok && send_com_port(fd, CPO_SET_STOPSIZE, stop_size, 1);
        if (!ok)
            return gone(errno);
        l->data_size = data_size;
        l->parity = parity;
        l->stop_size = stop_size;
    }
    // A new set-up starts the line afresh: what came and was not read is dropped.
    for (;;) {
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            *dropped += (int)net_take_in(l, fd, buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return gone(0);
        if (errno != EAGAIN)
            return gone(errno);
        return NET_UP;
    }
}
