// The ports' records, between the serial driver that writes them and the status area.
#include "pc/linux_ports.h"

static struct { struct port_records records; } published = {{{}, 1, 0}};

void ports_publish(int in_use, const struct port_record *com1, const struct port_record *com2) {
    published.records.port[0] = *com1;
    published.records.port[1] = *com2;
    published.records.in_use = in_use;
    published.records.version++;
}

const struct port_records *ports_records(void) {
    return &published.records;
}
