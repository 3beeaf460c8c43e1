// Numeric entry and the screens that take numbers: cursor position, clear range, demo.
#include <stdlib.h>

#include "console/console.h"
#include "link/link.h"
#include "pc/pc.h"

enum { ASK_AGAIN = 255, CANCELLED = 0 };

// One or two digits; the second digit ends the entry, Enter ends one digit. Gives the number
// coded for the line (0x30 + n), 0 for ESC, 255 to ask again (Left arrow, out of range).
int key_num(int min, int max) {
    char n_code[10];
    int l = 0;
    uint16_t key;

    n_code[0] = n_code[1] = n_code[2] = 0;
    for (;;) {
        int waiting = kb_ready();
        if (l == 2)
            break;
        if (!waiting)
            continue;
        key = kb_read();
        if (key == KEY_ESC)
            return CANCELLED;
        if (digit_of(key) >= 0) {
            n_code[l++] = (char)(key & 0xFF);
            scr_printf("%c", key & 0xFF);
            continue;
        }
        if (key == KEY_ENTER)
            break;
        if (key == KEY_LEFT)
            return ASK_AGAIN;
    }
    int n = atoi(n_code);
    if (n > max || n < min)
        return ASK_AGAIN;
    return n + 0x30;
}

int f5(void) {
    int position;
    do {
        scr_clear();
        scr_printf("\n***********DSP cursor position setting*********");
        scr_printf("\n   Comamnd format:EOT  SOH  'P' 'position'  ETB");
        scr_printf("\n                 (04H)(01H) 'P' (31H-58H)  (17H)");
        scr_printf("\n           BYTE    1    1    1      1        1");
        scr_printf("\nposition(1-40/ESC):");
        position = key_num(1, 40);
    } while (position == ASK_AGAIN);
    if (position == CANCELLED)
        return 0;
    sent_code('P', (char)position, 0);
    return 0;
}

// The two-number screens: a header, a first prompt that redraws the whole screen when asked
// again, and a second prompt that is only written again on the next line.
static int two_numbers(const char *const header[4], const char *first, const char *second, int max,
                       char letter) {
    int value1, value2;
    do {
        scr_clear();
        for (int i = 0; i < 4; i++)
            scr_printf("%s", header[i]);
        scr_printf("%s", first);
        value1 = key_num(1, max);
    } while (value1 == ASK_AGAIN);
    if (value1 == CANCELLED)
        return 0;
    do {
        scr_printf("%s", second);
        value2 = key_num(1, max);
    } while (value2 == ASK_AGAIN);
    if (value2 == CANCELLED)
        return 0;
    sent_code(letter, (char)value1, (char)value2);
    return 0;
}

int f6(void) {
    static const char *const header[4] = {
        "\n******************DSP clear display range****************",
        "\n   Comamnd format:EOT  SOH  'C'  'START'    'END'    ETB ",
        "\n                 (04H)(01H) 'C' (31H-58H) (31H-58H) (17H)",
        "\n           BYTE    1    1    1      1         1       1",
    };
    return two_numbers(header, "\nSTART position(1-40/ESC):", "\nEND position(1-40/ESC):", 40, 'C');
}

int f7(void) {
    static const char *const header[4] = {
        "\n********************** DSP DEMO on set********************",
        "\n   Comamnd format:EOT  SOH  'D'  'layer'   'mode'     ETB ",
        "\n                 (04H)(01H) 'D' (31H-37H) (31H-37H)  (17H)",
        "\n            BYTE   1    1    1      1        1         1",
    };
    return two_numbers(header, "\nLayer(1-7/ESC):", "\nMode(1-7/ESC):", 7, 'D');
}
