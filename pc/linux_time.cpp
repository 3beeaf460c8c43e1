// Delay and tick count from the monotonic clock.
#include <errno.h>
#include <poll.h>
#include <time.h>

#include "pc/tick.h"
#include "pc/linux.h"
#include "pc/pc.h"

int64_t mono_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int32_t tick_count(void) {
    // The monotonic clock does not restart at midnight, so a wait across it still times out.
    return (int32_t)tick_at_ns(mono_ns());
}

int64_t ns_to_next_tick(void) {
    int64_t now = mono_ns();
    return tick_start_ns(tick_at_ns(now) + 1) - now;
}

void sleep_ns(int64_t ns) {
    if (ns <= 0)
        return;
    struct timespec t = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    struct pollfd p = {term_signal_fd(), POLLIN, 0};
    ppoll(&p, 1, &t, nullptr);
}

void delay_ms(unsigned ms) {
    // An absolute deadline: the delay is never shorter than asked, however often a signal
    // interrupts it. Taken before the flush, so that writing the screen eats into the wait
    // instead of adding to it.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    term_before_wait();
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
        term_check_signals();
}
