// The menu, the key loop, and the fill.
#include "console/console.h"
#include "protocol/rates.h"
#include "link/link.h"
#include "pc/pc.h"

// Only the rates the screens offer have a label.
static void write_baud_label(void) {
    int choice = rate_choice_of_bits(f1_ref);
    if (choice != 0)
        scr_printf(" %s ", rate_label(choice));
}

// Any value but 0, 8 and 24 writes nothing. The fixed 8 1 agrees with init_byte, whose + 3 gives
// eight data bits and one stop bit.
static void write_parity_label(void) {
    switch (f1_refp) {
    case 0:
        scr_printf(" N 8 1");
        break;
    case 8:
        scr_printf(" O 8 1");
        break;
    case 24:
        scr_printf(" E 8 1");
        break;
    }
}

void main_show(void) {
    char tx_data[TX_DATA_SIZE];

    scr_clear();
    scr_printf("\n*************** DSP FUNCTION DEMO *******************");
    scr_printf("\n                QVT427-R3                            ");
    scr_printf("\nF1.   PC RS232 Communication set:COM%d", com);
    write_baud_label();
    write_parity_label();
    // f1 and f2 only store a new port or rate; the port takes it here, on the redraw after the
    // screen returns. This has to come before view_data, which talks over that port.
    init_port();
    scr_printf("\nF2.   DSP  RS232 Communication set : ");
    write_baud_label();
    write_parity_label();
    scr_printf("\nF3.   DSP  International character set: %c", f);
    scr_printf("\nF4.   DSP  Save demo view data");
    scr_printf("\n-----------------------------------------------------");
    scr_printf("\nF5.   DSP  cursor position set(1-40)");
    scr_printf("\nF6.   DSP  clear display range ");
    scr_printf("\nF7.   DSP  DEMO on set ");
    scr_printf("\nF8.   DSP & DRIVER ON/OFF SETTING\n");
    scr_printf("\nF9.   DSP  TX view data to PC (EOT SOH 'T' ETB)\n");
    // view_data clears the flag again, so one press of F9 makes one request; the answer lands
    // under the F9 line.
    if (f8_ref == 1)
        view_data(tx_data);
    scr_printf("\n-----------------------------------------------------");
    scr_printf("\nESC   QUIT \n\n");
}

void sent_all(void) {
    scr_printf("\n");
    for (int i = 0; i < FD_POSITIONS; i++) {
        sent_char((char)FILL_CHAR);
        scr_printf("%c", FILL_CHAR);
    }
}

void main_run(void) {
    uint16_t key;
    char bte;

    // Has to come before main_show, which prints the settings and sets the port up from them.
    settings_start();
    main_show();
    // 0xE3 is what init_byte gives for the start settings: 0 + 0xE0 + 3.
    com_init(com - 1, 0xE3);
    sent_code('L', 0x01, 0);
    for (;;) {
        key = wait_key();
        switch (key) {
        case KEY_ESC:
            return;
        case KEY_F1:
            f1();
            break;
        case KEY_F2:
            f2();
            break;
        case KEY_F3:
            f3();
            break;
        case KEY_F4:
            f4();
            break;
        case KEY_F5:
            f5();
            break;
        case KEY_F6:
            f6();
            break;
        case KEY_F7:
            f7();
            break;
        case KEY_F8:
            f9();
            break;
        case KEY_F9:
            // Only raises the request; the main_show after the switch carries it out.
            f8_ref = 1;
            break;
        case KEY_F10:
            sent_all();
            // Skips main_show, whose scr_clear would wipe the characters just echoed.
            continue;
        default:
            bte = (char)(key & 0xFF);
            scr_printf("%c", bte);
            sent_char(bte);
            continue;
        }
        main_show();
    }
}
