// The unattended check of a display: every command, each verified by the display's own
// read-back, and the report of it.
//
// The steps run on the link as the menu does (the same frames, gaps and exchange) against the
// port COM2 stands for. What the read-back holds is an assumption: the display answers 'T' with
// its 40 positions in order and ETB. An answer of another shape is "not comparable", not a fault.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "link/link.h"

enum { CHECK_POSITIONS = FD_POSITIONS, CHECK_STEPS = 9, CHECK_TEXT = 320 };
// The steps only a person can judge, by looking at the glass (check/look.h): the full block,
// the alternating pattern, the cursor, and each of the 11 international sets. A row of the
// glass as drawn: 20 glyphs of up to 3 bytes, the position number and the edges.
enum { CHECK_LOOKS = 3 + 11, CHECK_GLASS_ROW = 96 };
// The glass a step must show after it: after steps 2 to 6, and after each set of step 7. As
// glyphs, the 40 positions in UTF-8.
enum {
    CHECK_SETS = 11,
    CHECK_GLASSES = 5 + CHECK_SETS,
    CHECK_GLASS_BYTES = 3 * CHECK_POSITIONS + 1
};
// A judge's picture (a path) and what else it said, as much as is kept of it.
enum { CHECK_IMAGE = 256, CHECK_JUDGE_OUTPUT = 1024 };
// The bytes of a step kept for the results file: what went out, what came back.
enum { CHECK_STEP_SENT = 512, CHECK_STEP_BACK = 1024 };

// Exit statuses of the check.
enum { CHECK_ALL_PASS = 0, CHECK_FAILED = 1, CHECK_UNUSABLE = 2, CHECK_NOT_COMPARABLE = 3 };

// A step whose device went away (unplugged, hung up) is neither passed nor failed: what the
// display would have done is not known.
enum check_verdict {
    VERDICT_PASS,
    VERDICT_FAIL,
    VERDICT_NOT_COMPARABLE,
    VERDICT_SKIPPED,
    VERDICT_GONE
};

// One answer to a view-data request, as the exchange stored it.
struct check_answer {
    int len;    // bytes stored, ETB included
    bool ended; // the last of them is ETB
    uint8_t bytes[TX_DATA_SIZE - 1];
};

struct check_step {
    uint8_t verdict; // check_verdict
    int64_t time_us;
    char sent[CHECK_TEXT];     // what went out, in short
    char received[CHECK_TEXT]; // what came back, in short
    char note[CHECK_TEXT];     // why it failed, or what the display did
    // For a read-back that was compared: the positions expected and those received.
    bool compared;
    uint8_t expected[CHECK_POSITIONS], got[CHECK_POSITIONS];
    // The answer the verdict rests on, for one that was not comparable or did not end.
    check_answer answer;
    // Bytes that came before a request, or while it went out, without being asked for (a second
    // or a late answer), dropped so that each answer is its own request's: how many, and the
    // first of them.
    int unasked;
    int unasked_while_sent; // of them, those that came while the request went out
    check_answer unasked_bytes;
    // A step the operator judged by looking: the two rows the glass was to show.
    bool looked;
    char glass[2][CHECK_GLASS_ROW];
    // A judgement of the glass (check_judge_by): the glass judged, how sure the judge said it
    // was (negative: not said), its picture, and the rest of its output.
    uint8_t judged_by;
    char expect[CHECK_GLASS_BYTES];
    float confidence;
    char image[CHECK_IMAGE];
    char output[CHECK_JUDGE_OUTPUT];
    // The bytes the step put on the line and those that came back, the first of them as many
    // as fit; the counts are of all of them.
    int sent_n, back_n;
    uint8_t sent_bytes[CHECK_STEP_SENT];
    uint8_t back_bytes[CHECK_STEP_BACK];
};

// Bytes as hexadecimal pairs separated by blanks: "04 01 50 31 17".
std::string check_hex(const uint8_t *b, int n);
// Bytes a step sent, and bytes that came back to it, kept in it.
void check_step_sent(check_step *s, const uint8_t *b, int n);
void check_step_back(check_step *s, const uint8_t *b, int n);

enum check_judge_by { JUDGED_BY_NONE, JUDGED_BY_COMMAND, JUDGED_BY_OPERATOR };

// The glass a step must show after it, as the virtual display shows the same bytes.
struct check_glass {
    uint8_t step;                   // the step it follows, from 1
    char set;                       // after a set of step 7: its digit ('0'..'9', 'A'), else 0
    uint8_t cells[CHECK_POSITIONS]; // what the positions show: the bytes, or a demo's
    char utf8[CHECK_GLASS_BYTES];   // their glyphs in the set shown
};

// Where a search of the rates found the display: each rate in turn, the PC following, a
// view-data request there (dspdemo --find, and the check's first step when the display does not
// answer at 9600 baud).
struct check_found {
    int choice;         // the rate choice (1 is 9600 baud) at which it answered twice, or 0
    char tried[64];     // the rates asked at, in order: "9600, 150, 300"
    char odd[96];       // what came at a rate that was not an answer, or ""
    bool reset;         // the rate frame to 9600 went out at that rate, the PC following
    bool back_answered; // after it the display answered at 9600 baud
};

// One exchange of the check, for a soak's figures: its step (from 1), how long the answer took,
// and whether it was wrong: no whole answer, or positions that are neither what the step expected
// nor what the commands made of the display (so that one wrong answer counts once, not again at
// the next one that is right).
struct check_exchange {
    uint8_t step;
    bool wrong;
    int32_t reply_us;
};
enum { CHECK_EXCHANGES = 64 }; // a check makes 26, and a search of the rates some more

struct check_device {
    char name[256];   // the device as the user named it
    char unit[128];   // the unit under test, as --unit or the list of displays names it; or ""
    char display[64]; // the display's name in the list of displays (--displays), or ""
    int unusable;     // the port could not be opened (or there is none): nothing was checked
    bool duplicate;   // another name of a device checked under that name: a note, not a verdict
    char why[CHECK_TEXT];
    check_step step[CHECK_STEPS];
    int64_t time_us;                // the whole check
    int64_t frames_us;              // in command frames, their gaps included
    int64_t replies_us;             // waiting for and reading answers
    int64_t sweep_us;               // the rate sweep, its frames and answers included
    int frames, long_frames;        // frames sent with one parameter, and with two
    int rate_switches;              // waits for the display to take a new rate
    char left[CHECK_TEXT];          // how the display was left
    char started[32];               // when the check began, ISO 8601 in UTC
    int interrupted;                // the signal that stopped the check before its end, or 0
    bool no_hardware;               // the built-in virtual display, as nothing else was named
    char trace_trouble[CHECK_TEXT]; // why the trace asked for could not be written
    check_found found;              // dspdemo --find
    int looks;                      // steps in look[]: CHECK_LOOKS with --look, else 0
    check_step look[CHECK_LOOKS];
    int exchanges; // in exchange[], in order
    check_exchange exchange[CHECK_EXCHANGES];
    int glasses; // in glass[], in the order the steps came to them
    check_glass glass[CHECK_GLASSES];
    int judges; // in judge[]: CHECK_GLASSES with a judge, else 0; judge[i] judged glass[i]
    check_step judge[CHECK_GLASSES];
};

// Asked at every safe point of a check (between frames and answers): the signal that asks it
// to stop there, or 0 to go on. Null: it always goes on.
typedef int (*check_stop_asked)(void);

extern const char *const check_step_title[CHECK_STEPS];

// Every step of a device in its order, numbered from 0: the nine, then the ones the operator
// judged, then the judge's.
int check_step_count(const check_device *dev);
// When a step's unasked bytes came: "before the request", "while the request went out", or both.
const char *check_unasked_when(const check_step &s);
const check_step *check_step_at(const check_device *dev, int i);
const char *check_step_name(const check_device *dev, int i);

// The judge of the glass: run after each step that changed it, while the display shows it,
// with the glass the step must show; the judgement into *judgement, a step of its own.
typedef void (*check_judge)(const check_device *dev, const check_glass *glass,
                            check_step *judgement, check_stop_asked stop);
// The check's judge from now on; null: none (the default).
void check_judge_with(check_judge judge);

// Runs the nine steps on COM2 as the settings stand; the port must have been named (and is set
// up here). Leaves the display at 9600 baud, set 0, cleared; stopped early, at 9600 baud at
// least; gone, as it was.
void check_device_run(check_device *dev, check_stop_asked stop);

// dspdemo --find: the rate at which the display on COM2 answers, and with reset the display set
// back to 9600 baud from there. What stopped it (the device gone, a line that talks unasked)
// is said in step[0].
void check_find_run(check_device *dev, bool reset, check_stop_asked stop);
// Its exit status: found (and set back), not found, a port that could not be used or a device
// that went away; of several, the worst. Its report: a line per device.
enum { FIND_FOUND = 0, FIND_NOT_FOUND = 1, FIND_UNUSABLE = 2 };
int check_find_status(const check_device *dev);
int check_find_status_all(const check_device *devs, int n);
void check_find_report(FILE *out, const check_device *devs, int n);

// The exit status of one device's check, and of several: a port that could not be used (or a
// device that went away) before a failed step, before a read-back that was not comparable.
int check_status(const check_device *dev);
// Whether the looks were asked and none was answered y or n: nothing is proven of the glass,
// and the check does not pass (its status is that of a read-back not comparable).
bool check_looks_unanswered(const check_device *dev);
// What every report says of such a check.
extern const char check_unjudged_why[];
int check_status_all(const check_device *devs, int n);

// The report a person reads: a table per device, the failures with their positions side by
// side, and a summary line per device. utf8: the display's bytes as their glyphs; colour: SGR.
// verbose: also the glass each step must show after it.
void check_report(FILE *out, const check_device *devs, int n, bool utf8, bool colour,
                  bool verbose = false);
// The display as a report heads it: its name in the list of --displays, the device, the unit
// under test ("station-1: /dev/ttyUSB0, unit SN42").
void check_display_head(FILE *out, const check_device &d);
// One step of the report: its line in the table under check_report_head, and what it sent, got
// back and why it failed. For reports of other runs in the same form.
void check_report_head(FILE *out);
void check_report_step(FILE *out, const check_step &s, int number, const char *title, bool utf8,
                       bool colour);
// JUnit XML (check/junit.h): one testsuite per device, one testcase per step; traces (or null):
// each device's trace file, attached to its failures. False when it could not be written.
bool check_junit(FILE *out, const check_device *devs, int n,
                 const std::vector<std::string> *traces = nullptr);
// The glasses step `number` (from 1) must show, a line each: "glass |...|" (with its set).
std::string check_glass_lines(const check_device &d, int number);
