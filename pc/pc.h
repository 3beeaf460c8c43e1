// The machine beneath the console and the link: keyboard, text window, time and serial ports.
//
// A plain C-like interface so that the program can run on a real terminal and real ports
// (pc_linux) or on a scripted machine in the tests. Everything platform-specific stays below it.
#pragma once

#include <stdint.h>

// Keyboard. A key code is 16 bits: the PC scan code in the high byte, the character in the low
// byte (0 for function and cursor keys).
//
// kb_ready: non-zero when a key is waiting; consumes nothing. With no key waiting it waits for
// one, up to 100 ms, and returns the moment one comes. Callers poll it in a loop with nothing
// else in it, so this wait is what keeps an idle program off the processor; an implementation
// that returns at once when nothing is there makes every such loop spin. The first call after
// kb_read does not wait, so a last look after a key (numeric entry takes one after its second
// digit) costs nothing. The screen is brought up to date before it waits, within a millisecond
// of a byte sent.
int kb_ready(void);
uint16_t kb_read(void); // waits for the next key and removes it
enum { KB_READY_WAIT_MAX_MS = 100 };

// Text window: 80 columns, positions counted from 1, every byte shown as its code page 437 glyph.
// LF starts a new line at column 1, CR returns to column 1, BS moves one left, BEL beeps and TAB
// moves to the next multiple of 8.
void scr_clear(void);
void scr_goto(int x, int y);
void scr_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Time. The delay is never shorter than asked. Ticks run at the rate pc/tick.h defines; only
// differences of two readings mean anything.
void delay_ms(unsigned ms);
int32_t tick_count(void);

// Serial ports, numbered from 0 (COM1). Results are 16-bit statuses; bit 15 is the time-out flag.
// com_receive gives the received byte in the low 8 bits, 0 when nothing came within about a tick.
enum { COM_TIMEOUT = 0x8000 };
uint16_t com_init(int port, uint8_t init);
uint16_t com_send(int port, uint8_t byte);
uint16_t com_receive(int port);
uint16_t com_status(int port);
// What the port's driver did not take of the line format at the last com_init ("the driver
// refused 150 baud; the line stays at 300"); null when it took all of it.
const char *com_refused(int port);
// Why the PC cannot change the rate of the port's line ("COM2 is a raw TCP port: its rate is set
// on the server; name it rfc2217:// to change it"), said on its status line and in the trace
// until the next byte sent; null when it can. Asked before a rate command, which then does not
// go out.
const char *com_rate_fixed(int port);
// The wait for a view-data reply is over, and how, for whoever records the line (the trace):
// the reply ended with its ETB, the wait timed out, or the reply ran past the buffer.
enum { COM_REPLY_ETB, COM_REPLY_TIMEOUT, COM_REPLY_OVERFLOW };
void com_reply_over(int port, int how);
// What came in on the port and was not read yet (a second answer, a late one), dropped so that
// the next answer is the next request's own. Gives how many bytes; the first `size` of them
// are copied to kept.
int com_drop_input(int port, uint8_t *kept, int size);
// The same for what had come in, and was not read, when the last byte was handed to the line:
// sent after a request's last byte, it cannot be the answer to it.
int com_drop_before_send(int port, uint8_t *kept, int size);
// Why the device behind the port went away ("gone (Input/output error)", "gone (hung up)"),
// null while it is there.
const char *com_gone(int port);
