// JUnit XML, for CI servers and test-line dashboards: the one writer of the check's, the
// replay's and the soak's reports. A mode gives a suite per display and its rows; the envelope,
// the counts, the properties, a port that could not be used, a run cut short and the trace
// attached to what failed are written here alone.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "check/check.h"

// One row: a step, an exchange, a figure of a soak.
struct junit_case {
    enum outcome { PASS, FAILURE, ERROR, SKIPPED };
    std::string name;
    int64_t time_us = 0;
    outcome result = PASS;
    std::string type, message; // of a failure or an error; message alone for a skip
    std::string details;       // the body of a failure or an error
    std::string out;           // system-out, for every row but a skipped one
};

// One display.
struct junit_suite {
    std::string name;      // the display: the suite's name and its rows' classname
    std::string classname; // the rows' classname when it is not the name (or "")
    int64_t time_us = 0;
    std::string timestamp; // when it began (ISO 8601, UTC), or ""
    std::vector<std::pair<std::string, std::string>> properties;
    // Instead of rows: the port could not be used (an error), or it was not used (a skip).
    std::string port_error, not_used;
    // The run was cut short by a signal: where (a row of its own, an error).
    std::string interrupted;
    // The looks were asked and none was answered: why the glass was not judged (a row, an error).
    std::string unjudged;
    // The display's trace (--trace), attached to every row that failed, or "".
    std::string trace;
    std::vector<junit_case> cases;
};

// The suite named for its display: a display of a line's list (display: its name there) is its
// own testsuite and class, and the unit under test joins the testsuite's name, so that a CI
// server files the result by it; the device and the unit lead its properties.
void junit_identity(junit_suite &u, const std::string &device, const std::string &display,
                    const std::string &unit);
// The whole report; false when it could not be written. name: the run ("dspdemo --check").
bool junit_write(FILE *out, const char *name, const std::vector<junit_suite> &suites);
// A step of the check, or of a replay, as a row; more_out: lines to add to its system-out.
junit_case junit_step(const check_step &s, const std::string &name,
                      const std::string &more_out = "");
// Text as XML character data or attribute value.
std::string junit_xml(const char *text);
