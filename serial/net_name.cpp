// The names of a serial server's ports, and what a connection's errors mean: the pieces of
// serial/net.h that touch no socket.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "serial/net.h"

bool net_is_name(const char *name) {
    // The counts 10 and 9 are the prefixes' lengths; net_parse skips the same numbers of
    // characters.
    return strncmp(name, "rfc2217://", 10) == 0 || strncmp(name, "socket://", 9) == 0;
}

bool net_parse(struct net_link *l, const char *name, char *why, size_t size) {
    *l = {};
    l->telnet = strncmp(name, "rfc2217://", 10) == 0;
    const char *s = name + (l->telnet ? 10 : 9);
    size_t len = strlen(s);
    if (len > 0 && s[len - 1] == '/')
        len--; // labgrid writes rfc2217://host:port/
    const char *host = s, *colon;
    size_t host_len;
    if (*s == '[') {
        const char *close = (const char *)memchr(s, ']', len);
        // The bound is tested before close[1] is read, so that a name ending in ']' is refused
        // within len.
        if (!close || close + 1 >= s + len || close[1] != ':') {
            snprintf(why, size, "an IPv6 address is [ADDRESS]:PORT");
            return false;
        }
        host = s + 1;
        host_len = (size_t)(close - host);
        colon = close + 1;
    } else {
        // The last colon parts host and port; another before it means a bare IPv6 address:
        // ::1:2000 would give host ::1, and is refused as ambiguous.
        colon = (const char *)memrchr(s, ':', len);
        if (!colon) {
            snprintf(why, size, "no port: name it HOST:PORT");
            return false;
        }
        host_len = (size_t)(colon - s);
        if (memchr(s, ':', host_len)) {
            snprintf(why, size, "an IPv6 address is [ADDRESS]:PORT");
            return false;
        }
    }
    size_t port_len = (size_t)(s + len - colon - 1);
    // Five digits at most keep strtol from overflowing, and the digit test refuses the sign or
    // blanks it would accept. In host:2000/ len is 9 and the colon at 4, so port_len is 4.
    bool digits = port_len > 0 && port_len < 6;
    for (size_t i = 0; digits && i < port_len; i++)
        digits = colon[1 + i] >= '0' && colon[1 + i] <= '9';
    long port = digits ? strtol(colon + 1, nullptr, 10) : 0;
    if (host_len == 0 || host_len >= sizeof l->host) {
        snprintf(why, size, host_len ? "host name too long" : "no host: name it HOST:PORT");
        return false;
    }
    if (port < 1 || port > 65535) {
        snprintf(why, size, "the port is a number from 1 to 65535");
        return false;
    }
    memcpy(l->host, host, host_len);
    l->host[host_len] = 0;
    // Written from the number, so 02000 becomes 2000.
    snprintf(l->service, sizeof l->service, "%ld", port);
    return true;
}

bool net_gone_error(int e) {
    // EAGAIN is left out: a full socket is still connected.
    return e == EPIPE || e == ECONNRESET || e == ETIMEDOUT || e == ENOTCONN || e == ECONNABORTED ||
           e == EHOSTUNREACH || e == ENETUNREACH || e == ENETDOWN || e == EBADF;
}

const char *net_gone_why(int e) {
    switch (e) {
    case 0:
    case EPIPE:
        return "the server closed the connection";
    case ECONNRESET:
        return "the server reset the connection";
    case ETIMEDOUT:
        return "the server stopped answering";
    default:
        // strerror may reuse its buffer, so the text is to be used or copied before another call.
        return strerror(e);
    }
}

const char *net_rate_fixed(const struct net_link *l) {
    return l->telnet ? nullptr : "a raw TCP port";
}

// host:port as a user writes it, [::1]:2000 for an IPv6 address.
const char *net_where(const struct net_link *l, char *buf, size_t size) {
    // A colon in host can only be an IPv6 address's, since net_parse refuses it outside brackets.
    bool v6 = strchr(l->host, ':') != nullptr;
    snprintf(buf, size, "%s%s%s:%s", v6 ? "[" : "", l->host, v6 ? "]" : "", l->service);
    return buf;
}
