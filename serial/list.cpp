// dspdemo --list: the serial ports of this machine, from sysfs, and whether each is free.
//
// Nothing here opens a port. Opening a tty raises DTR and RTS (even with O_NONBLOCK), which
// resets many boards on a USB adapter, and its last close drops them again; a port's state is
// therefore read from /proc instead: the open files of every process that /proc lets us see,
// and /proc/locks, which shows the flock of any user's process.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/list.h"
#include "serial/tty_owner.h"

namespace {

// Where sysfs and /dev are: "/sys" and "/dev" below DSPDEMO_LIST_ROOT when the tests set it, so
// that they can offer a machine of their own making.
struct roots {
    std::string sys, dev;
};

std::string read_line(const std::string &path) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return "";
    char buf[256];
    std::string s = fgets(buf, sizeof buf, f) ? buf : "";
    fclose(f);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

std::string base_name(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

std::string parent(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

// Text from sysfs, a process name: kept where it is printable in this locale, every other byte
// shown as \xNN, so that a device's product string cannot drive the terminal.
std::string printable(const std::string &s) {
    static const bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
            i++;
            continue;
        }
        // A whole UTF-8 sequence of a character from U+00A0 up (no C1 controls) may stay.
        size_t len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        bool whole =
            utf8 && len && i + len <= s.size() && !(c == 0xc2 && (unsigned char)s[i + 1] < 0xa0);
        for (size_t k = 1; whole && k < len; k++)
            whole = ((unsigned char)s[i + k] & 0xc0) == 0x80;
        if (whole) {
            out += s.substr(i, len);
            i += len;
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
            i++;
        }
    }
    return out;
}

// "ttyS2" before "ttyS10".
bool name_order(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isdigit((unsigned char)a[ei]))
                ei++;
            while (ej < b.size() && isdigit((unsigned char)b[ej]))
                ej++;
            unsigned long x = strtoul(a.c_str() + i, nullptr, 10);
            unsigned long y = strtoul(b.c_str() + j, nullptr, 10);
            if (x != y)
                return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            i++;
            j++;
        }
    }
    return a.size() - i < b.size() - j;
}

struct port {
    std::string name;   // ttyUSB0
    std::string by_id;  // its name in /dev/serial/by-id, or ""
    std::string driver; // ftdi_sio, serial8250 ...
    std::string usb;    // "0403:6001 FT232R USB UART", or ""
};

// The driver of the hardware behind a tty: the first driver bound on the way up from its device,
// past the serial core's own port and controller devices.
std::string driver_of(const std::string &device, const roots &r) {
    std::string top = r.sys + "/devices";
    for (std::string d = device; d.size() > top.size(); d = parent(d)) {
        std::string drv = real_path(d + "/driver");
        if (drv.empty())
            continue;
        std::string bus = base_name(parent(parent(drv)));
        if (bus != "serial-base")
            return base_name(drv);
    }
    return "";
}

// The USB device a tty hangs on: vendor:product and its product string.
std::string usb_of(const std::string &device, const roots &r) {
    std::string top = r.sys + "/devices";
    for (std::string d = device; d.size() > top.size(); d = parent(d)) {
        std::string vendor = read_line(d + "/idVendor"), product = read_line(d + "/idProduct");
        if (vendor.empty() || product.empty())
            continue;
        std::string text = read_line(d + "/product");
        return vendor + ":" + product + (text.empty() ? "" : " " + text);
    }
    return "";
}

// The ttys with hardware behind them. A tty without a device is virtual (a console, a pty
// master); a serial-core port of type 0 has no UART: the kernel makes the legacy ttyS0-ttyS31
// whether or not there is one.
bool find_ports(const roots &r, std::vector<port> &ports) {
    std::string cls = r.sys + "/class/tty";
    DIR *d = opendir(cls.c_str());
    if (!d) {
        fprintf(stderr, "dspdemo: cannot read %s: %s\n", cls.c_str(), strerror(errno));
        return false;
    }
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string dir = cls + "/" + e->d_name;
        std::string device = real_path(dir + "/device");
        if (device.empty() || read_line(dir + "/type") == "0")
            continue;
        ports.push_back({e->d_name, "", driver_of(device, r), usb_of(device, r)});
    }
    closedir(d);
    std::sort(ports.begin(), ports.end(),
              [](const port &a, const port &b) { return name_order(a.name, b.name); });

    std::string by_id = r.dev + "/serial/by-id";
    if (DIR *b = opendir(by_id.c_str())) {
        while (struct dirent *e = readdir(b)) {
            char target[PATH_MAX];
            ssize_t n = readlink((by_id + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            for (port &p : ports)
                if (p.by_id.empty() && base_name(target) == p.name)
                    p.by_id = "/dev/serial/by-id/" + std::string(e->d_name);
        }
        closedir(b);
    }
    return true;
}

std::string state_of(const port &p, const roots &r) {
    std::string node = r.dev + "/" + p.name;
    struct stat st;
    if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return "no device node /dev/" + p.name;
    struct tty_owner owner;
    if (tty_owner_of(st.st_rdev, &owner))
        return "the terminal of a session: " + printable(owner.name) + " (pid " +
               std::to_string(owner.pid) + ")";
    if (tty_is_console(st.st_rdev))
        return "kernel console";
    struct tty_owner holder;
    if (tty_holder_of(&st, &holder))
        return "held by " + printable(holder.name) + " (pid " + std::to_string(holder.pid) + ")";
    if (access(node.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        struct group *g = getgrgid(st.st_gid);
        return std::string("free, but not open to you") +
               (g && st.st_mode & S_IRGRP ? " (group " + printable(g->gr_name) + ")" : "");
    }
    return "free";
}

roots machine_roots(void) {
    roots r = {"/sys", "/dev"};
    if (const char *root = getenv("DSPDEMO_LIST_ROOT")) {
        r.sys = std::string(root) + "/sys";
        r.dev = std::string(root) + "/dev";
    }
    return r;
}

// The links of a /dev/serial folder, in name order.
std::vector<std::string> links_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a by-id name ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") carries the serial
// number: udev names a USB adapter's link vendor_model_serial, then its interface.
bool by_id_has_serial(const std::string &name, const std::string &serial) {
    size_t end = name.rfind("-if");
    std::string head = name.substr(0, end);
    return head.size() > serial.size() + 1 &&
           head.compare(head.size() - serial.size(), serial.size(), serial) == 0 &&
           head[head.size() - serial.size() - 1] == '_';
}

// Whether the tty a by-path link leads to hangs on the USB port `usb` ("1-2.3"): sysfs names
// the USB device of that port so, on the way up from the tty.
bool on_usb_port(const std::string &link, const std::string &usb, const roots &r) {
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    std::string device = real_path(r.sys + "/class/tty/" + base_name(target) + "/device");
    for (std::string d = device; d.size() > r.sys.size(); d = parent(d))
        if (base_name(d) == usb)
            return true;
    return false;
}

} // namespace

bool list_is_identity(const char *name) {
    return strncmp(name, "serial:", 7) == 0 || strncmp(name, "path:", 5) == 0;
}

bool list_identity_path(const char *name, char *path, size_t path_size, char *why,
                        size_t why_size) {
    roots r = machine_roots();
    bool by_serial = strncmp(name, "serial:", 7) == 0;
    std::string want = name + (by_serial ? 7 : 5);
    std::string folder = r.dev + (by_serial ? "/serial/by-id" : "/serial/by-path");
    std::vector<std::string> found;
    for (const std::string &link : links_in(folder))
        if (by_serial ? by_id_has_serial(link, want) : on_usb_port(folder + "/" + link, want, r))
            found.push_back(folder + "/" + link);
    const char *what = by_serial ? "USB serial number" : "USB port";
    if (want.empty() || want.find('/') != std::string::npos) {
        snprintf(why, why_size, "%s: no %s given", name, what);
        return false;
    }
    if (found.empty()) {
        snprintf(why, why_size, "%s: no adapter with that %s in %s", name, what, folder.c_str());
        return false;
    }
    if (found.size() > 1) {
        std::string all;
        for (const std::string &f : found)
            all += (all.empty() ? "" : ", ") + base_name(f);
        snprintf(why, why_size, "%s matches %zu devices in %s: %s; name one by its link", name,
                 found.size(), folder.c_str(), all.c_str());
        return false;
    }
    snprintf(path, path_size, "%s", found[0].c_str());
    return true;
}

int list_ports(void) {
    setlocale(LC_CTYPE, "");
    roots r = machine_roots();
    std::vector<port> ports;
    if (!find_ports(r, ports))
        return 1;
    if (ports.empty()) {
        printf("No serial ports found.\n");
        return 0;
    }
    for (const port &p : ports) {
        printf("/dev/%s  %s\n", printable(p.name).c_str(), state_of(p, r).c_str());
        if (!p.by_id.empty())
            printf("    by-id   %s\n", printable(p.by_id).c_str());
        if (!p.driver.empty())
            printf("    driver  %s\n", printable(p.driver).c_str());
        if (!p.usb.empty())
            printf("    usb     %s\n", printable(p.usb).c_str());
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "dspdemo: cannot write the list: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
