// Bytes and command frames on the serial line.
#include "link/link.h"
#include "pc/pc.h"
#include "protocol/rates.h"

uint16_t com;
int16_t f1_ref;
int16_t f1_refp;
char f3_ref;
char f;
int16_t f8_ref;

void settings_start(void) {
    com = 2;
    f1_ref = 0xE0; // 9600 baud
    f1_refp = 0;   // no parity
    f3_ref = '0';
    f = '0';
    f8_ref = 0;
}

void set_rate_choice(int choice) {
    f1_ref = (int16_t)rate_bits_of_choice(choice);
    f1_refp = 0;
}

int rate_choice(void) {
    return rate_choice_of_bits(f1_ref);
}

void set_charset_code(char code) {
    f3_ref = code;
    f = code == ':' ? 'A' : code;
}

uint8_t init_byte(void) {
    return (uint8_t)(f1_refp + f1_ref + 3);
}

void init_port(void) {
    com_init(com - 1, init_byte());
}

void sent_char(char cc) {
    com_send(com - 1, (uint8_t)cc);
    // The status reports a time-out of the last send once and then clears it, so this waits at
    // most one extra read; the send itself already gave up on a stalled line.
    while (com_status(com - 1) & COM_TIMEOUT) {
    }
}

char rec_code(void) {
    char c = (char)(com_receive(com - 1) & 0xFF);
    com_status(com - 1);
    return c;
}

int sent_code(char q1, char q2, char q3) {
    // The display takes a frame only with 10 ms between its bytes, and needs 100 ms after a
    // second parameter before the closing ETB.
    sent_char(EOT);
    delay_ms(10);
    sent_char(SOH);
    delay_ms(10);
    sent_char(q1);
    delay_ms(10);
    sent_char(q2);
    delay_ms(10);
    if (q3 != 0) {
        sent_char(q3);
        delay_ms(100);
    }
    sent_char(ETB);
    return 0;
}
