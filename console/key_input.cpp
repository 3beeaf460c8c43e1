// The keys as the menu and the screens wait for them. The screens call these and the menu calls
// the screens, so they sit apart from the menu.
#include "console/console.h"
#include "pc/pc.h"

int digit_of(uint16_t key) {
    if (key == KEY_0)
        return 0;
    if (key >= KEY_1 && key <= KEY_9 && (key & 0xFF) == '0' + (key >> 8) - 1)
        return (key >> 8) - 1;
    return -1;
}

bool is_one_or_two(uint16_t key) {
    return key == KEY_1 || key == KEY_2;
}

uint16_t wait_key(void) {
    while (!kb_ready()) {
    }
    return kb_read();
}

uint16_t wait_key_among(bool (*wanted)(uint16_t key)) {
    for (;;) {
        uint16_t key = wait_key();
        if (key == KEY_ESC || wanted(key))
            return key;
    }
}
