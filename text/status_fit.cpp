#include "text/status_fit.h"

#include <string.h>

#include "text/cp437.h"

namespace {

// Appends to a 0-terminated buffer, dropping what would not fit.
struct sink {
    char *out;
    size_t size, len;
    void add(const char *s) {
        size_t n = strlen(s);
        if (len + n + 1 > size)
            return;
        memcpy(out + len, s, n + 1);
        len += n;
    }
    void glyphs(const char *s, size_t n) {
        for (size_t i = 0; i < n; i++)
            add(cp437_utf8[(unsigned char)s[i]]);
    }
};

const char ellipsis[] = "…";

// The widest glyph takes three bytes; a line of cols columns needs no more room than that.
int cols_for(size_t size, int cols) {
    int most = size > 0 ? (int)((size - 1) / 3) : 0;
    return cols < 0 ? 0 : cols > most ? most : cols;
}

int put_name(sink &s, int cols, const char *name) {
    size_t n = strlen(name);
    if (cols <= 0)
        return 0;
    if (n <= (size_t)cols) {
        s.glyphs(name, n);
        return (int)n;
    }
    size_t head = (size_t)(cols - 1) / 4, tail = (size_t)(cols - 1) - head;
    s.glyphs(name, head);
    s.add(ellipsis);
    s.glyphs(name + n - tail, tail);
    return cols;
}

} // namespace

int name_fit(char *out, size_t size, int cols, const char *name) {
    sink s{out, size, 0};
    if (size > 0)
        out[0] = 0;
    return put_name(s, cols_for(size, cols), name);
}

// The name keeps at least this many columns while the text is cut, when the line has room for
// twice as many: enough for the serial number and interface at the end of a by-id name.
enum { NAME_KEPT = 30 };

void status_fit(char *out, size_t size, int cols, const char *label, const char *name,
                const char *text) {
    sink s{out, size, 0};
    if (size == 0)
        return;
    out[0] = 0;
    cols = cols_for(size, cols);
    int label_cols = (int)strlen(label);
    int fixed = label_cols + (name ? 5 : 2); // " (", "): " or ": "
    int room = cols - fixed;
    if (room < 0) {
        s.glyphs(label, (size_t)(cols < label_cols ? cols : label_cols));
        return;
    }
    int name_len = name ? (int)strlen(name) : 0, text_len = (int)strlen(text);
    int name_cols = name_len;
    if (name_len + text_len > room) {
        int kept = name_len < NAME_KEPT ? name_len : NAME_KEPT;
        if (kept > room / 2)
            kept = room / 2;
        name_cols = room - text_len > kept ? room - text_len : kept;
    }
    s.glyphs(label, (size_t)label_cols);
    if (name) {
        s.add(" (");
        put_name(s, name_cols, name);
        s.add(")");
    }
    s.add(": ");
    int text_cols = room - name_cols;
    if (text_len <= text_cols) {
        s.glyphs(text, (size_t)text_len);
    } else if (text_cols > 0) {
        s.glyphs(text, (size_t)(text_cols - 1));
        s.add(ellipsis);
    }
}
