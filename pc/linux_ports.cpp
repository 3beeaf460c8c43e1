// The ports' records, between the serial driver that writes them and the status area and the
// keyboard that read them.
#include "pc/linux_ports.h"

enum { SETTLE_NS = 1000000 };

static struct {
    struct port_records records;
    int64_t taken_ns, came_ns; // the last byte a tty's line took, the last read that brought bytes
    void (*idle)(void);
} published = {{{}, 1, 0}, 0, 0, nullptr};

void ports_publish(int in_use, const struct port_record *com1, const struct port_record *com2) {
    published.records.port[0] = *com1;
    published.records.port[1] = *com2;
    published.records.in_use = in_use;
    published.records.version++;
}

const struct port_records *ports_records(void) {
    return &published.records;
}

void ports_byte_taken(int64_t t_ns) {
    published.taken_ns = t_ns;
}

void ports_bytes_came(int64_t t_ns) {
    published.came_ns = t_ns;
}

int64_t ports_settling_until(void) {
    return published.taken_ns > published.came_ns ? published.taken_ns + SETTLE_NS : 0;
}

void ports_set_idle(void (*idle)(void)) {
    published.idle = idle;
}

void ports_idle(void) {
    if (published.idle)
        published.idle();
}
