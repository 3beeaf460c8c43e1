// Delay and tick count from the monotonic clock.
#include "pc/linux_clock.h"
#include "pc/linux_wait.h"
#include "pc/pc.h"
#include "pc/tick.h"

int32_t tick_count(void) {
    // The monotonic clock does not restart at midnight, so a wait across it still times out.
    return (int32_t)tick_at_ns(mono_ns());
}

void delay_ms(unsigned ms) {
    // An absolute deadline: the delay is never shorter than asked, however often a signal
    // interrupts it. Taken before the screen is written out, so that writing it eats into the
    // wait instead of adding to it.
    int64_t deadline = mono_ns() + (int64_t)ms * 1000000;
    enum wait_kind kind = WAIT_DELAY;
    do {
        pc_wait(kind, nullptr, 0, deadline);
        kind = WAIT_QUIET;
    } while (mono_ns() < deadline);
}
