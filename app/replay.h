// dspdemo --replay TRACE: the bytes a trace records going to the display, sent again with their
// times to each display named (none: the one behind COM2), and the display's answers shown or,
// with compare, judged against the recorded ones. The report and the JUnit XML take the check's
// form and its exit statuses. A trace that cannot be read whole is refused before any byte goes
// out. A trace of the replay goes to trace_path (trace_path.1, .2 ... with several displays).
#pragma once

int replay_run(const char *trace_in, bool compare, int ndev, char *const *devs, const char *com2,
               const char *junit_path, const char *trace_path);
// Before replay_run with compare: the results file (--json), in the check's format.
void replay_run_json(const char *path);
