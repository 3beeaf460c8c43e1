// The port screens: the PC's port and rate, and the display's rate.
#include "console/console.h"
#include "protocol/rates.h"
#include "link/link.h"
#include "pc/pc.h"

static bool is_baud_choice(uint16_t key) {
    int d = digit_of(key);
    return d >= 1 && d <= RATE_CHOICES;
}

// The rate for PC and display alike, and its label after the choice.
static void take_baud_choice(uint16_t key) {
    int d = digit_of(key);
    f1_ref = (int16_t)rate_bits_of_choice(d);
    scr_printf("%s", rate_label(d));
    f1_refp = 0;
}

int f1(void) {
    uint16_t key;

    scr_clear();
    scr_goto(20, 4);
    scr_printf("***********PC RS232 Communication set*********");
    scr_goto(30, 6);
    scr_printf("COM1/COM2 (1/2/ESC):");
    key = wait_key_among(is_one_or_two);
    if (key == KEY_ESC)
        return 0;
    com = key == KEY_1 ? 1 : 2;
    scr_printf("%c", key & 0xFF);
    scr_goto(30, 8);
    scr_printf("      1.9600          2.4800");
    scr_goto(30, 9);
    scr_printf("      3.2400          4.1200");
    scr_goto(30, 10);
    scr_printf("      5. 600          6. 300");
    scr_goto(30, 11);
    scr_printf("      7. 150          ");
    scr_goto(30, 13);
    scr_printf("BAUD RATE(1-7):");
    key = wait_key_among(is_baud_choice);
    if (key != KEY_ESC)
        take_baud_choice(key);
    return 0;
}

int f2(void) {
    uint16_t key;

    // A port whose rate is set elsewhere takes no rate command; its status line says why.
    if (com_rate_fixed(com - 1))
        return 0;
    scr_clear();
    scr_printf("\n***************DSP  RS232 Communication set**************");
    scr_printf("\n   Comamnd format:EOT  SOH  'B'   'Baud rate'   'N'  ETB ");
    scr_printf("\n                 (04H)(01H) 'B'   (31H - 37H)   'N' (17H)");
    scr_printf("\n           Byte    1    1    1         1         1    1  ");
    scr_printf("\n    1.9600          2.4800");
    scr_printf("\n    3.2400          4.1200");
    scr_printf("\n    5. 600          6. 300");
    scr_printf("\n    7. 150          ");
    scr_printf("\nBAUD RATE(1-7):");
    for (;;) {
        key = wait_key();
        // Every key goes to the display as a rate request, even one that is not a choice; the
        // display needs time to switch before the PC follows at the next menu draw.
        sent_code('B', (char)(key & 0xFF), 'N');
        delay_ms(99);
        if (key == KEY_ESC)
            return 0;
        if (is_baud_choice(key)) {
            take_baud_choice(key);
            return 0;
        }
    }
}
