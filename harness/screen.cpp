/*
 * Wraps a libvterm terminal: feed() pushes program output into its parser, which updates the cell
 * grid and calls back with the terminal's replies and property changes. Replies pile up until
 * take_answers() drains them, and cursor visibility is remembered from the last change reported.
 * The other readers query libvterm directly, so they show the grid as of the last feed() or
 * resize().
 */
#include "harness/screen.h"

#include <vterm.h>

namespace harness {

// Lives on the heap because libvterm keeps its address as the callbacks' user pointer; moving a
// screen moves only the owning pointer and leaves that address valid. Freeing vt also frees scr,
// which belongs to it.
struct screen::state {
    VTerm *vt = nullptr;
    VTermScreen *scr = nullptr;
    std::string answers;
    bool cursor_visible = true;
    ~state() {
        if (vt)
            vterm_free(vt);
    }
};

namespace {

// Encodes one code point as one to four bytes, six bits to each continuation byte. U+2592 takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x16 and 0x80 | 0x12 give E2 96 92.
void append_utf8(std::string &s, uint32_t c) {
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6);
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | c >> 12);
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | c >> 18);
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

void collect_answer(const char *bytes, size_t len, void *user) {
    static_cast<screen::state *>(user)->answers.append(bytes, len);
}

int set_term_prop(VTermProp prop, VTermValue *val, void *user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
        static_cast<screen::state *>(user)->cursor_visible = val->boolean != 0;
    return 1;
}

const VTermScreenCallbacks callbacks = {
    nullptr, nullptr, nullptr, set_term_prop, nullptr, nullptr, nullptr, nullptr,
};

// Callers count from 1 and libvterm from 0, so row 1, column 1 is position {0, 0}.
VTermScreenCell cell_at(VTermScreen *scr, int r, int c) {
    VTermScreenCell cell = {};
    VTermPos pos = {r - 1, c - 1};
    vterm_screen_get_cell(scr, pos, &cell);
    return cell;
}

} // namespace

screen::screen(int rows, int cols) : s_(std::make_unique<state>()) {
    s_->vt = vterm_new(rows, cols);
    vterm_set_utf8(s_->vt, 1);
    vterm_output_set_callback(s_->vt, collect_answer, s_.get());
    s_->scr = vterm_obtain_screen(s_->vt);
    vterm_screen_set_callbacks(s_->scr, &callbacks, s_.get());
    // libvterm needs this reset before its first input.
    vterm_screen_reset(s_->scr, 1);
}

screen::screen(screen &&) noexcept = default;
screen &screen::operator=(screen &&) noexcept = default;
screen::~screen() = default;

void screen::feed(const std::string &bytes) {
    vterm_input_write(s_->vt, bytes.data(), bytes.size());
}

std::string screen::take_answers() {
    std::string a;
    a.swap(s_->answers);
    return a;
}

void screen::resize(int rows, int cols) {
    vterm_set_size(s_->vt, rows, cols);
}

void screen::erase() {
    // Erasing the whole display moves neither the cursor nor any mode.
    feed("\x1b[2J");
}

int screen::rows() const {
    int r, c;
    vterm_get_size(s_->vt, &r, &c);
    return r;
}

int screen::cols() const {
    int r, c;
    vterm_get_size(s_->vt, &r, &c);
    return c;
}

std::string screen::cell(int r, int c) const {
    VTermScreenCell cell = cell_at(s_->scr, r, c);
    std::string s;
    // An empty cell and the right half of a wide character both give a blank here, while row()
    // skips the right half so that its text stays contiguous.
    if (cell.chars[0] == 0 || cell.chars[0] == (uint32_t)-1)
        return " ";
    // A cell can hold a base character followed by combining marks; the list ends at a 0 or when
    // the array is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; i++)
        append_utf8(s, cell.chars[i]);
    return s;
}

std::string screen::row(int r) const {
    std::string s;
    if (r < 1 || r > rows())
        return s;
    int n = cols();
    for (int c = 1; c <= n; c++) {
        VTermScreenCell cell = cell_at(s_->scr, r, c);
        if (cell.chars[0] == (uint32_t)-1)
            continue; // the right half of a wide character
        if (cell.chars[0] == 0)
            s += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; i++)
            append_utf8(s, cell.chars[i]);
    }
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string screen::text() const {
    std::string s;
    for (int r = 1, n = rows(); r <= n; r++)
        s += row(r) + "\n";
    return s;
}

// Text that wraps is found only with a newline at the break, and blanks at the end of a row never
// match, since row() strips them.
bool screen::shows(const std::string &t) const {
    return text().find(t) != std::string::npos;
}

bool screen::reverse(int r, int c) const {
    return cell_at(s_->scr, r, c).attrs.reverse;
}

bool screen::bold(int r, int c) const {
    return cell_at(s_->scr, r, c).attrs.bold;
}

screen::position screen::cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(s_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

bool screen::cursor_visible() const {
    return s_->cursor_visible;
}

} // namespace harness
