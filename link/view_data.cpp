// The one exchange in which the display answers: its 40 positions on request.
#include "link/link.h"
#include "pc/pc.h"

// The reply ends at the first ETB; more than this many ticks without a byte is a time-out.
enum { REPLY_TIMEOUT_TICKS = 18 };

static bool waited_too_long(int32_t since) {
    return (int32_t)(tick_count() - since) > REPLY_TIMEOUT_TICKS;
}

void receive_data(char *string) {
    int length = 0;
    int32_t t0 = tick_count();
    // Once the buffer is full the rest of the reply is read and dropped, up to its ETB, so that
    // nothing is left for the next exchange; a line that never stops talking ends that after the
    // same time-out counted from the moment the buffer filled.
    int32_t full_since = 0;
    bool dropped = false; // bytes came past the buffer
    for (;;) {
        char data = rec_code();
        bool full = length == TX_DATA_SIZE - 1;
        if (data == 0) {
            if (waited_too_long(t0) || (full && waited_too_long(full_since)))
                break;
            continue;
        }
        if (!full) {
            string[length++] = data;
            if (length == TX_DATA_SIZE - 1)
                full_since = tick_count();
        } else {
            dropped = true;
        }
        if (data == ETB) {
            string[length] = 0;
            com_reply_over(com - 1, dropped ? COM_REPLY_OVERFLOW : COM_REPLY_ETB);
            return;
        }
        if (full && waited_too_long(full_since))
            break;
        t0 = tick_count();
    }
    com_reply_over(com - 1, length == TX_DATA_SIZE - 1 ? COM_REPLY_OVERFLOW : COM_REPLY_TIMEOUT);
    scr_printf("receive fail!");
    string[length] = 0;
}

void view_data(char *tx_data) {
    sent_code('T', f3_ref, 0);
    receive_data(tx_data);
    scr_printf("%s", tx_data);
    f8_ref = 0;
}
