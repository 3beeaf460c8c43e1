// dspdemo --check: the displays on the devices named (none: the port COM2 stands for, com2 as
// given on the command line or null), each in a process of its own at the same time; the report
// on standard output and, when junit_path is given, as JUnit XML there. A trace asked for goes to
// trace_path with one display, and to trace_path.1, .2 ... in their order with several. Gives the
// exit status.
//
// --find runs the same way but only looks for the rate each display answers at, and prints a
// line each; --find --reset also sets each display found back to 9600 baud.
#pragma once

enum check_job { JOB_CHECK, JOB_FIND, JOB_FIND_RESET };

int check_run(int ndev, char *const *devs, const char *com2, const char *junit_path,
              const char *trace_path, check_job job);
// Before check_run: after its steps the operator looks at the glass (check/look.h) on the
// controlling terminal, each look waiting timeout_s for a key. One display at a time: the
// caller names one device at most.
void check_run_look(int timeout_s);
// Before check_run: the report also shows the glass each step must show after it.
void check_run_verbose(bool verbose);
// Before check_run: the results file (--json), one document for the run (check/json.h).
void check_run_json(const char *path);
// Before check_run: the unit under test, for the report and the judge ("" or null: none).
void check_run_unit(const char *unit);
