// Fuzzes the key decoder with any bytes a terminal or a pipe could deliver, pushed in any chunk
// sizes, with and without forcing between the pushes. It never takes more than its room, never
// gives more keys than bytes, never sits full without giving a key, gives only 16-bit codes, and
// once forced holds nothing. Without forcing, how the bytes were cut makes no difference.
//
// Input: byte 0 picks the terminal (bits 0-1) and how often to force (bits 2-4, 0 = only at
// the end); byte 1 seeds the chunk sizes; the rest is the terminal's bytes. With bit 5 of byte
// 0 set, the rest is instead the body of a control string or a report that the terminal sends
// unasked, and whatever the body, the key typed after it must be the only key.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "text/keys.h"

namespace {

const char *const terms[] = {"xterm", "screen", "linux", "no-such-terminal"};

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Takes every key the decoder has now, checking each.
void take(keydec *kd, int force, std::vector<int> &keys) {
    int k;
    while ((k = keydec_next(kd, force)) >= 0) {
        check(k <= 0xFFFF);
        keys.push_back(k);
    }
    int wait = keydec_wait_ms(kd);
    // Drained: no key is ready, so it either holds nothing or waits for the rest of a sequence.
    check(wait == -1 || wait > 0);
    if (wait == -1)
        check(keydec_room(kd) == 256);
    if (force)
        check(wait == -1);
}

// whole: push all that fits each time; otherwise chunks of 1-300 bytes drawn from seed.
std::vector<int> run(const char *term, const uint8_t *data, size_t size, bool whole, unsigned seed,
                     int force_every) {
    keydec *kd = keydec_new(term);
    check(kd != nullptr);
    std::vector<int> keys;
    size_t at = 0, pushes = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t want = whole ? size - at : 1 + (seed >> 16) % 300;
        if (want > size - at)
            want = size - at;
        size_t room = keydec_room(kd);
        check(room > 0); // full and no key to give: the reader would stop for good
        size_t took = keydec_push(kd, data + at, want);
        check(took == (want < room ? want : room));
        check(keydec_room(kd) == room - took);
        at += took;
        pushes++;
        take(kd, force_every && pushes % force_every == 0, keys);
        check(keys.size() <= at);
    }
    take(kd, 1, keys);
    check(keydec_room(kd) == 256);
    check(keydec_next(kd, 1) == -1);
    keydec_free(kd);
    return keys;
}

// Wraps a body into one of the strings and reports a terminal sends, followed by the key x.
std::string report(const uint8_t *data, size_t size) {
    static const char *const intro[] = {"\x1b]", "\x1bP", "\x1b_", "\x1b^", "\x1bX"};
    std::string s;
    unsigned kind = size ? data[0] % 10 : 0;
    if (kind < 5) {
        // A string: any body bytes but its terminators, up to the bound.
        s = intro[kind];
        for (size_t i = 1; i < size && i < 4000; i++)
            if (data[i] != 0x07 && data[i] != 0x1b && data[i] != 0x18 && data[i] != 0x1a)
                s += (char)data[i];
        s += kind == 0 && size && (data[0] & 0x80) ? "\a" : "\x1b\\";
    } else {
        // A CSI report: parameters from the body, its marker and final by kind.
        static const char *const head[] = {"\x1b[?", "\x1b[>", "\x1b[<", "\x1b[?", "\x1b["};
        static const char *const tail[] = {"c", "c", "M", "$y", "R"};
        s = head[kind - 5];
        if (kind == 9)
            s += "2"; // a row past the first: not F3 with modifiers
        for (size_t i = 1; i < size && i < 40; i++)
            s += data[i] % 11 == 10 ? ';' : (char)('0' + data[i] % 11);
        s += kind == 9 ? ";" : "";
        s += tail[kind - 5];
    }
    return s + "x";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const char *term = terms[data[0] & 3];
    int force_every = (data[0] >> 2) & 7;
    unsigned seed = data[1];
    bool wrapped = data[0] & 0x20;
    data += 2;
    size -= 2;
    if (wrapped) {
        std::string r = report(data, size);
        std::vector<int> keys = run(term, (const uint8_t *)r.data(), r.size(), false, seed, 0);
        check(keys.size() == 1 && keys[0] == 0x2D78);
        return 0;
    }
    std::vector<int> keys = run(term, data, size, false, seed, force_every);
    if (force_every == 0) {
        // The same bytes in one stream of full pushes give the same keys.
        std::vector<int> whole = run(term, data, size, true, 0, 0);
        check(keys == whole);
    }
    return 0;
}
