/* What the stamping library (bench/stamp_preload.c), loaded into a program with LD_PRELOAD,
 * records for the benchmark in a shared file: when each typed key's read returned and when the
 * write that put a byte on the line began, and how long the program's start spent in the parts
 * that a regression has come from before. Every time is CLOCK_MONOTONIC in ns, the clock of the
 * benchmark's own stamps, so the two can be set against each other.
 *
 * The program finds the file through DSPBENCH_STAMPS (a path it can open read-write, at least
 * sizeof(struct stamps) long) and its line through DSPBENCH_LINE: the line's path, or tcp:PORT
 * for a line on a serial server, a socket connected to that TCP port. */
#ifndef DSPBENCH_STAMPS_H
#define DSPBENCH_STAMPS_H

#include <stdint.h>

enum { STAMPS_KEYS_MAX = 16384, STAMPS_WRITES_MAX = 16384, STAMPS_MAGIC = 0x53544d50 };

struct stamp_key {
    int64_t read_ns;  /* the read of the terminal that returned the key */
    int64_t write_ns; /* the next write to the line, as it was called */
};

/* One write to the line, as it was called: a frame's bytes as the program gave them. */
struct stamp_write {
    int64_t ns;
    uint32_t len;
    uint8_t first; /* its first byte */
};

struct stamps {
    uint32_t magic;    /* STAMPS_MAGIC once the library has taken the file */
    uint32_t keys;     /* records in key[], written before the count is raised */
    int64_t loaded_ns; /* the library's constructor: the dynamic loader has done its work */
    /* opendir("/proc") to its closedir: the scan for a session's terminal */
    int64_t scan_ns;
    uint32_t scans;
    uint32_t locale_calls;
    int64_t locale_ns;     /* inside setlocale, newlocale, nl_langinfo and iconv_* */
    int64_t line_open_ns;  /* the first open of the line's path */
    int64_t line_write_ns; /* the first write to the line */
    /* scan_ns and locale_ns as they stood at the first write to the line */
    int64_t scan_at_write_ns, locale_at_write_ns;
    struct stamp_key key[STAMPS_KEYS_MAX];
    /* records in line_write[] (kept for a line on a serial server alone), written before the
     * count is raised */
    uint32_t writes;
    struct stamp_write line_write[STAMPS_WRITES_MAX];
};

#endif
