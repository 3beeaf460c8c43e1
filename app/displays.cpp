// The list of a line's displays, read once before any display is started.
#include "app/displays.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "check/check.h"

namespace {

// Turns a text file of displays into one list shared by the functions here, handed out both as
// entries and as an argv-style array. displays_read gathers characters into lines, take_line
// checks each line and appends its entry, and the device pointers are built only once the whole
// file has passed.
struct display_list {
    std::vector<display_entry> entries;
    std::vector<std::string> devices;
    std::vector<char *> argv; // devices[i].c_str(), as a command line's operands
};
display_list list;

// One byte less than each field of check_device, for the ending null, so an accepted name or unit
// fits whole.
enum {
    NAME_MAX_BYTES = sizeof(check_device::display) - 1,
    UNIT_MAX = sizeof(check_device::unit) - 1
};

bool fault(const char *path, int line, const char *what, const std::string &word = "") {
    if (line)
        fprintf(stderr, "dspdemo: %s:%d: %s%s\n", path, line, what, word.c_str());
    else
        fprintf(stderr, "dspdemo: %s: %s%s\n", path, what, word.c_str());
    return false;
}

// The words of a line, up to a '#'; false when it holds a control byte.
bool words_of(const std::string &line, std::vector<std::string> &words) {
    std::string w;
    for (char c : line) {
        // Ends the line even inside a word: "A tty#1" gives "A" and "tty".
        if (c == '#')
            break;
        if (c == ' ' || c == '\t') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
            continue;
        }
        // The cast lets UTF-8 bytes through where char is signed. A carriage return is refused,
        // unless a '#' came before it.
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return false;
        w += c;
    }
    if (!w.empty())
        words.push_back(w);
    return true;
}

bool take_line(const char *path, int n, const std::string &line) {
    std::vector<std::string> w;
    if (!words_of(line, w))
        return fault(path, n, "a control character in the line");
    if (w.empty())
        return true;
    if (w.size() < 2)
        return fault(path, n, "a display needs a name and a device: NAME DEVICE [unit=ID]");
    display_entry e = {w[0], w[1], "", n};
    for (size_t i = 2; i < w.size(); i++) {
        // rfind at position 0 tests the prefix only; a second unit= is refused because the first
        // left e.unit filled.
        if (w[i].rfind("unit=", 0) != 0 || !e.unit.empty())
            return fault(path, n, "expected NAME DEVICE [unit=ID], not ", "'" + w[i] + "'");
        e.unit = w[i].substr(5);
        if (e.unit.empty())
            return fault(path, n, "unit= names no unit");
    }
    if (e.name.size() > NAME_MAX_BYTES)
        return fault(path, n, "a name longer than 63 bytes: ", e.name);
    if (e.unit.size() > UNIT_MAX)
        return fault(path, n, "a unit longer than 127 bytes");
    // Names are compared byte for byte; two entries may share a device here.
    for (const display_entry &o : list.entries) {
        if (o.name == e.name)
            return fault(
                path, n,
                ("the name is the display's at line " + std::to_string(o.line) + " already: ")
                    .c_str(),
                e.name);
    }
    list.entries.push_back(e);
    return true;
}

} // namespace

bool displays_read(const char *path) {
    FILE *in = fopen(path, "re");
    if (!in)
        return fault(path, 0, "cannot read the list of displays: ", strerror(errno));
    std::string line;
    int n = 0;
    bool ok = true;
    for (int c; ok && (c = getc(in)) != EOF;) {
        if (c != '\n') {
            line += (char)c;
            continue;
        }
        ok = take_line(path, ++n, line);
        line.clear();
    }
    bool read_error = ferror(in);
    fclose(in);
    // A last line without a newline is still pending here.
    if (ok && !line.empty())
        ok = take_line(path, ++n, line);
    if (ok && read_error)
        return fault(path, 0, "cannot read the list of displays: ", strerror(errno));
    if (ok && list.entries.empty())
        return fault(path, 0, "the list names no display (NAME DEVICE [unit=ID] a line)");
    if (!ok)
        return false;
    for (const display_entry &e : list.entries)
        list.devices.push_back(e.device);
    // A loop of its own, since growing devices could move its strings and leave earlier pointers
    // dangling.
    for (std::string &d : list.devices)
        list.argv.push_back(d.data());
    // Ends the array as argv ends; displays_count does not count it.
    list.argv.push_back(nullptr);
    return true;
}

int displays_count(void) {
    return (int)list.entries.size();
}

char *const *displays_devices(void) {
    return list.argv.data();
}

const display_entry *displays_at(int i) {
    return i >= 0 && i < (int)list.entries.size() ? &list.entries[(size_t)i] : nullptr;
}
