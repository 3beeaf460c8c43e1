// The operator console: the key loop and menu, numeric entry, and one screen per function key.
#pragma once

#include <stdint.h>

#include "text/key_codes.h"

// Key codes the console tests, besides KEY_ESC; always compared whole.
enum : uint16_t {
    KEY_ENTER = 0x1C0D,
    KEY_LEFT = 0x4B00,
    KEY_0 = 0x0B30,
    KEY_1 = 0x0231,
    KEY_2 = 0x0332,
    KEY_3 = 0x0433,
    KEY_7 = 0x0837,
    KEY_9 = 0x0A39,
    KEY_UPPER_A = 0x1E41,
    KEY_LOWER_A = 0x1E61,
    KEY_F1 = 0x3B00,
    KEY_F2 = 0x3C00,
    KEY_F3 = 0x3D00,
    KEY_F4 = 0x3E00,
    KEY_F5 = 0x3F00,
    KEY_F6 = 0x4000,
    KEY_F7 = 0x4100,
    KEY_F8 = 0x4200,
    KEY_F9 = 0x4300,
    KEY_F10 = 0x4400,
};

// The typewriter-row digit of a key code, or -1 for any other key (keypad and shifted digits
// carry other scan codes).
int digit_of(uint16_t key);
bool is_one_or_two(uint16_t key); // the typewriter-row 1 or 2 of a two-way choice
uint16_t wait_key(void);
// Waits for ESC or a key that wanted() takes, and gives it; every other key is ignored.
uint16_t wait_key_among(bool (*wanted)(uint16_t key));

void main_run(void); // start-up from the start settings and the key loop, until ESC
void main_show(void);
void sent_all(void);
int key_num(int min, int max);

int f1(void);
int f2(void);
int f3(void);
int f4(void);
int f5(void);
int f6(void);
int f7(void);
int f9(void);
