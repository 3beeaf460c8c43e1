// Fuzzes the view-data exchange with any reply a display could send: any bytes, at any pace, with
// or without an ETB. The reply buffer never overflows, its text always ends within it, nothing
// waits forever, and the exchange after it reads a clean reply.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "console/console.h"
#include "pc/tick.h"
#include "link/link.h"
#include "pc/pc.h"
#include "tests/scripted_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    script::reset();
    settings_start();
    std::vector<script::timed_byte> reply;
    // Each pair of input bytes is a gap (in steps of 5 ms, up to 1.3 s) and a reply byte.
    for (size_t i = 0; i + 1 < size; i += 2)
        reply.push_back({(int64_t)data[i] * 5000, data[i + 1]});
    script::reply(reply);

    char buf[TX_DATA_SIZE + 8];
    memset(buf, 0x5A, sizeof buf);
    int64_t start = script::now_us();
    sent_code('T', f3_ref, 0);
    receive_data(buf);
    if (memchr(buf, 0, TX_DATA_SIZE) == nullptr)
        __builtin_trap(); // the text does not end inside the buffer
    for (size_t i = TX_DATA_SIZE; i < sizeof buf; i++)
        if (buf[i] != 0x5A)
            __builtin_trap(); // written past the buffer
    // 49 bytes each at most 18 ticks apart, then at most 18 ticks of dropping.
    if (script::now_us() - start > 52 * TICK_US * 19)
        __builtin_trap();

    // Whatever the display said, once it is quiet the next menu draw reads a clean reply.
    int64_t span_us = 0;
    for (auto &b : reply)
        span_us += b.gap_us;
    delay_ms((unsigned)(span_us / 1000) + 2000);
    script::reply({{1000, 'O'}, {1000, 'K'}, {1000, 0x17}});
    f8_ref = 1;
    main_show();
    if (script::row(15) != "OK\x17")
        __builtin_trap();
    return 0;
}
