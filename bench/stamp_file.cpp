/*
 * Shares one in-memory stamps record with one program: the constructor maps it, env passes its
 * /proc path on, and key reads what the preloaded library stored. The path names a descriptor of
 * this process, so the object must live until the program has opened it. If set-up fails, map
 * stays null, env returns an empty list and key returns null.
 */
#include "bench/stamp_file.h"

#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

namespace bench {

const std::string &stamp_library() {
    static const std::string path = [] {
        // Beside dspbench in its build tree, or where this build tree put it.
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            std::string p =
                std::string(self).substr(0, std::string(self).rfind('/')) + "/dspbench_stamps.so";
            if (access(p.c_str(), R_OK) == 0)
                return p;
        }
#ifdef DSPBENCH_STAMPS_BUILT
        if (access(DSPBENCH_STAMPS_BUILT, R_OK) == 0)
            return std::string(DSPBENCH_STAMPS_BUILT);
#endif
        return std::string();
    }();
    return path;
}

stamp_file::stamp_file() {
    // In memory, shared with the program through its name under /proc: nothing to clean up.
    fd = memfd_create("dspbench-stamps", MFD_CLOEXEC);
    // A new memfd has length zero, and touching a mapping past its end raises SIGBUS.
    if (fd < 0 || ftruncate(fd, sizeof(stamps)) < 0)
        return;
    void *m = mmap(nullptr, sizeof(stamps), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED)
        map = static_cast<stamps *>(m);
}

stamp_file::~stamp_file() {
    if (map)
        munmap(map, sizeof(stamps));
    if (fd >= 0)
        close(fd);
}

std::vector<std::string> stamp_file::env(const std::string &line_path) const {
    if (!map || stamp_library().empty())
        return {};
    return {
        "LD_PRELOAD=" + stamp_library(),
        "DSPBENCH_STAMPS=/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd),
        "DSPBENCH_LINE=" + line_path,
    };
}

const stamp_key *stamp_file::key(int64_t from_ns, int64_t by_ns) {
    if (!taken())
        return nullptr;
    // Pairs with the library's release store, so records below n are complete.
    uint32_t n = __atomic_load_n(&map->keys, __ATOMIC_ACQUIRE);
    const stamp_key *found = nullptr;
    // Rejected records are passed for good too, and the last fit wins: for 100 to 500, (90,120),
    // (110,300), (350,480) gives the third.
    for (; seen < n; seen++) {
        const stamp_key &k = map->key[seen];
        if (k.read_ns >= from_ns && k.write_ns >= k.read_ns && k.write_ns <= by_ns)
            found = &k;
    }
    return found;
}

} // namespace bench
