// The results file for a line's systems (--json FILE): one JSON document per run, its format
// named by a version (dspdemo-json(5)), the same for the check, the soak and the replay.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "check/check.h"

enum { JSON_FORMAT = 1 };

// What the document says of the run as a whole.
struct json_run {
    const char *mode;           // "check", "soak", "replay"
    const char *version;        // the program's
    std::string started, ended; // ISO 8601 with the offset
    int exit_status;
};

// Now as ISO 8601 with the local offset: "2027-01-01T15:10:00+01:00".
std::string json_now(void);
// A string as a JSON string, its quotes included: every control byte escaped, and every byte
// that is not part of a whole UTF-8 sequence as U+FFFD.
std::string json_string(const char *text);

// A display of any run, as the results file tells it.
struct json_display_facts {
    std::string name, device, unit, verdict, started, why, left;
    int exit_status;
    int64_t time_us;
};
// A step of a run (a check's, a replay's exchange) as an object; glass and judged: its arrays of
// glasses and judgements.
std::string json_step(int step_number, const char *title, const check_step &s,
                      const std::string &glass = "[]", const std::string &judged = "[]");
// A display as an object, its steps those of json_step; more as json_display's.
std::string json_display_of(const json_display_facts &facts, const std::vector<std::string> &steps,
                            const std::string &more = "");
// One display's check as a JSON object (with its exit status); more: further members, each
// after ", ", to add before its steps, or "".
std::string json_display(const check_device &d, const std::string &more = "");
// The document of a run of displays, each an object of json_display's; false when it could not
// be written.
bool json_write(FILE *out, const json_run &run, const std::string &displays_array);
