// The rate choices of the rate screens and of the display's rate command: choice 1 is 9600 baud,
// 2 is 4800, and so on down to 7 at 150, as the digits '1'..'7'.
#pragma once

enum { RATE_CHOICES = 7 };

// The rate bits (7-5 of a port init byte) of choice 1..7.
constexpr int rate_bits_of_choice(int choice) {
    return (8 - choice) << 5;
}

// The choice that gives these rate bits, or 0 when none does (110 baud, or other bits set).
constexpr int rate_choice_of_bits(int bits) {
    return bits >= 0x20 && bits <= 0xE0 && (bits & 0x1F) == 0 ? 8 - (bits >> 5) : 0;
}

// How the screens write the rate of choice 1..7: four columns, "9600" to " 150".
constexpr const char *rate_label(int choice) {
    constexpr const char *label[RATE_CHOICES + 1] = {"",     "9600", "4800", "2400",
                                                     "1200", " 600", " 300", " 150"};
    return label[choice];
}
