// The one-key screens: international set, save demo view data, display and printer switch.
#include "console/console.h"
#include "link/link.h"
#include "pc/pc.h"

// Both codes for A count, 0x1E41 and 0x1E61, so Denmark II can be chosen in either case; digit_of
// turns away keypad digits.
static bool is_set_key(uint16_t key) {
    return digit_of(key) >= 0 || key == KEY_UPPER_A || key == KEY_LOWER_A;
}

// Keeps the choice in two forms: f is what the menu shows, f3_ref what the display is sent, here
// and in view_data's 'T' request. ESC leaves both as they were.
int f3(void) {
    static const char *const sets[11] = {
        "\n0.  U.S.A",     "\n1.  France", "\n2.  Germany",    "\n3.  U.K.",
        "\n4.  Denmark I", "\n5.  Sweden", "\n6.  Italy",      "\n7.  Spain",
        "\n8.  Japan",     "\n9.  Norway", "\nA.  Denmark II",
    };
    uint16_t key;

    scr_clear();
    scr_printf("\n*********** DSP International character setting *********");
    scr_printf("\n   Comamnd format:EOT  SOH  'I'    ' Char '    ETB ");
    scr_printf("\n                 (04H)(01H) 'I'    (30H-3AH)  (17H)");
    scr_printf("\n          BYTE     1    1    1        1         1  ");
    for (int i = 0; i < 11; i++)
        scr_printf("%s", sets[i]);
    scr_printf("\nCODE(0-9/A/ESC):");
    key = wait_key_among(is_set_key);
    if (key == KEY_ESC)
        return 0;
    // The low byte of a key code is its character, so 0x0433 gives '3'; a lower-case a becomes
    // 'A'.
    f3_ref = digit_of(key) >= 0 ? (char)(key & 0xFF) : 'A';
    scr_printf("%c", f3_ref);
    f = f3_ref;
    // The set codes run without a gap from 0x30 to 0x3A, so set A goes out as ':', the character
    // after '9'. f is taken before this and keeps the 'A'.
    if (f3_ref == 'A')
        f3_ref = ':';
    sent_code('I', f3_ref, 0);
    return 0;
}

static bool is_layer_key(uint16_t key) {
    return key == KEY_1 || key == KEY_2 || key == KEY_3;
}

int f4(void) {
    char f4_ref;
    uint16_t key;

    scr_clear();
    // Goes out before the prompt, so the cursor is sent to position 1 (0x30 + 1 = '1') even if ESC
    // then cancels the save.
    sent_code('P', '1', 0);
    scr_printf("\n*************DSP Save demo view data***********");
    scr_printf("\n   Comamnd format:EOT  SOH  'S'  'Layer'  ETB ");
    scr_printf("\n                 (04H)(01H) 'S' (31H-33H) (17H)");
    scr_printf("\n           BYTE    1    1    1       1      1");
    scr_printf("\nLayer(1/2/3/ESC):");
    key = wait_key_among(is_layer_key);
    if (key == KEY_ESC)
        return 0;
    f4_ref = (char)(key & 0xFF);
    sent_code('S', f4_ref, 0);
    return 0;
}

int f9(void) {
    uint16_t key;

    scr_clear();
    scr_printf("\n***********DSP & DRIVER  ON/OFF SETING*********");
    scr_printf("\n   PRINTER ON COMMAND");
    scr_printf("\n   Comamnd format:ESC  'G' ");
    scr_printf("\n                 (1BH) 'G' ");
    scr_printf("\n           BYTE    1    1  ");
    scr_printf("\n                           ");
    scr_printf("\n   PRINTER OFF COMMAND");
    scr_printf("\n   Comamnd format:ESC  'S' ");
    scr_printf("\n                 (1BH) 'S' ");
    scr_printf("\n           BYTE    1    1  ");
    scr_printf("\n                           ");
    scr_printf("\n   mode     function");
    scr_printf("\n     1       DSP ON     PRINTTER OFF");
    scr_printf("\n     2       DSP OFF    PRINTTER ON\n");
    scr_printf("\nmode(1/2/ESC):");
    key = wait_key_among(is_one_or_two);
    if (key == KEY_ESC)
        return 0;
    // These two bytes go out bare, without the EOT, SOH and ETB of sent_code. Mode 1 sends ESC
    // 'S', printer off; mode 2 sends ESC 'G', printer on.
    sent_char(ESC);
    sent_char(key == KEY_1 ? 'S' : 'G');
    return 0;
}
