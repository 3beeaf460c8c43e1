#include "tests/scripted_pc.h"

#include <stdarg.h>

#include <deque>

#include "protocol/control_bytes.h"
#include "text/key_codes.h"
#include "text/scr_text.h"
#include "pc/tick.h"
#include "pc/pc.h"

namespace {

struct machine {
    int64_t now = 0;
    std::deque<uint16_t> keys;
    struct window win;
    std::string text;
    int clears = 0;
    std::vector<script::sent> line;
    std::vector<script::init> inits;
    std::vector<script::timed_byte> reply;
    std::deque<std::pair<int64_t, uint8_t>> incoming; // arrival time, byte
    bool stalled = false;
    bool timed_out = false;
    bool gone = false;
    int64_t sent_us = -1; // when the last byte was handed to the line
    uint8_t init = 0xE3;
    std::function<void(uint8_t, uint8_t)> far_end;
    bool key_just_read = false; // the next look for a key does not wait
};

machine m;

// What waiting for a key costs on the virtual clock: one poll, as long as the keyboard may wait.
constexpr int64_t key_poll_us = 1000;
static_assert(key_poll_us <= KB_READY_WAIT_MAX_MS * 1000);

// Called once the ETB is already in m.line, so the request is matched by counting back from the
// end; the code byte itself is not checked. Gaps add up: at time 2000, gaps of 500 and 1000 put
// the reply bytes at 2500 and 3500.
void note_request_end() {
    // EOT SOH 'T' code ETB just went out: the display starts answering.
    size_t n = m.line.size();
    if (n < 5 || m.line[n - 5].byte != EOT || m.line[n - 4].byte != SOH ||
        m.line[n - 3].byte != 'T')
        return;
    int64_t t = m.now;
    for (auto &b : m.reply) {
        t += b.gap_us;
        m.incoming.push_back({t, b.byte});
    }
    // One scripted reply answers one request; a second request gets nothing until reply() is
    // called again.
    m.reply.clear();
}

} // namespace

namespace script {

void reset() {
    m.now = 0;
    m.keys.clear();
    win_init(&m.win, WIN_PC_ROWS);
    m.text.clear();
    m.clears = 0;
    m.line.clear();
    m.inits.clear();
    m.reply.clear();
    m.incoming.clear();
    m.stalled = false;
    m.timed_out = false;
    m.gone = false;
    m.init = 0xE3;
    m.far_end = nullptr;
    m.key_just_read = false;
}

void far_end(std::function<void(uint8_t, uint8_t)> f) {
    m.far_end = std::move(f);
}

// With the last queued byte due at 5000, a call at time 0 with after_us 2000 starts at 6000, not
// 2000, so the new bytes do not overtake it.
void arrive(int64_t after_us, const std::string &bytes) {
    int64_t t = m.now + after_us;
    // Bytes queued earlier come first.
    if (!m.incoming.empty() && m.incoming.back().first > t)
        t = m.incoming.back().first + 1000;
    for (unsigned char c : bytes) {
        m.incoming.push_back({t, c});
        t += 1000;
    }
}

void unplug() {
    m.gone = true;
    m.incoming.clear();
}

void keys(const std::vector<uint16_t> &codes) {
    m.keys.insert(m.keys.end(), codes.begin(), codes.end());
}
void reply(const std::vector<timed_byte> &bytes) {
    m.reply = bytes;
}
void stall_line(bool on) {
    m.stalled = on;
}
int64_t now_us() {
    return m.now;
}
const std::vector<sent> &line() {
    return m.line;
}

std::vector<uint8_t> line_bytes() {
    std::vector<uint8_t> v;
    for (auto &s : m.line)
        v.push_back(s.byte);
    return v;
}

const std::vector<init> &inits() {
    return m.inits;
}
const struct window &screen() {
    return m.win;
}

std::string row(int y) {
    std::string s((const char *)m.win.cell[y - 1], WIN_COLS);
    // On a blank row find_last_not_of gives npos, which wraps to 0 when 1 is added, so the whole
    // string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string text() {
    return m.text;
}
int clears() {
    return m.clears;
}
int keys_left() {
    return (int)m.keys.size();
}

} // namespace script

// With no keys left the ESC is queued yet 0 is returned: this poll finds nothing and the next one
// finds the key, so a loop that polls for a key ends.
int kb_ready(void) {
    if (!m.keys.empty())
        return 1;
    // Out of keys: the run goes on as if ESC were pressed, after one poll's worth of waiting
    // unless a key was just read.
    if (!m.key_just_read)
        m.now += key_poll_us;
    m.key_just_read = false;
    m.keys.push_back(KEY_ESC);
    return 0;
}

uint16_t kb_read(void) {
    while (m.keys.empty())
        kb_ready();
    uint16_t k = m.keys.front();
    m.keys.pop_front();
    m.key_just_read = true;
    return k;
}

void scr_clear(void) {
    win_clear(&m.win);
    m.clears++;
}

void scr_goto(int x, int y) {
    win_goto(&m.win, x, y);
}

static void put(uint8_t b) {
    win_put(&m.win, b);
    m.text += (char)b;
}

void scr_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    scr_vformat(put, fmt, ap);
    va_end(ap);
}

void delay_ms(unsigned ms) {
    m.now += (int64_t)ms * 1000;
}

int32_t tick_count(void) {
    return (int32_t)tick_at_ns(m.now * 1000);
}

uint16_t com_init(int port, uint8_t init) {
    m.inits.push_back({port, init, m.now});
    m.init = init;
    // As on the real port, a new set-up drops what has arrived and was not read.
    while (!m.incoming.empty() && m.incoming.front().first <= m.now)
        m.incoming.pop_front();
    return 0;
}

uint16_t com_send(int port, uint8_t byte) {
    if (m.stalled || m.gone) {
        m.timed_out = true;
        return COM_TIMEOUT;
    }
    m.line.push_back({port, byte, m.now});
    m.sent_us = m.now;
    if (byte == ETB)
        note_request_end();
    if (m.far_end)
        m.far_end(byte, m.init);
    return 0;
}

uint16_t com_receive(int) {
    if (!m.incoming.empty() && m.incoming.front().first <= m.now) {
        uint8_t b = m.incoming.front().second;
        m.incoming.pop_front();
        return b;
    }
    // Nothing yet: wait for the next byte, but never past the next tick.
    int64_t next_tick = (tick_start_ns(tick_at_ns(m.now * 1000) + 1) + 999) / 1000;
    // The tick's start is rounded up to a whole microsecond: 1500 ns becomes 2 us. Rounded down,
    // the clock could stop just short of the tick and tick_count() would not change.
    int64_t until = next_tick;
    if (!m.incoming.empty() && m.incoming.front().first < until)
        until = m.incoming.front().first;
    m.now = until;
    if (!m.incoming.empty() && m.incoming.front().first <= m.now) {
        uint8_t b = m.incoming.front().second;
        m.incoming.pop_front();
        return b;
    }
    return 0;
}

const char *com_refused(int) {
    return nullptr;
}

const char *com_rate_fixed(int) {
    return nullptr;
}

void com_reply_over(int, int) {}

// What has arrived up to `until` (inclusive, or before when !at), dropped.
static int drop_arrived(uint8_t *kept, int size, int64_t until, bool at) {
    int n = 0;
    while (!m.incoming.empty() &&
           (m.incoming.front().first < until || (at && m.incoming.front().first == until))) {
        if (n < size)
            kept[n] = m.incoming.front().second;
        n++;
        m.incoming.pop_front();
    }
    return n;
}

int com_drop_input(int, uint8_t *kept, int size) {
    return drop_arrived(kept, size, m.now, true);
}

int com_drop_before_send(int, uint8_t *kept, int size) {
    return drop_arrived(kept, size, m.sent_us, false);
}

const char *com_gone(int) {
    return m.gone ? "gone (Input/output error)" : nullptr;
}

uint16_t com_status(int) {
    uint16_t s = m.timed_out ? COM_TIMEOUT : 0;
    m.timed_out = false;
    return s;
}
