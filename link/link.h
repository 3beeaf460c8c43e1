// The serial line to the display: settings, single bytes, command frames, the view-data exchange.
#pragma once

#include <stdint.h>

#include "protocol/control_bytes.h"
#include "protocol/frames.h"

// Settings shared by the console and the link.
extern uint16_t com;    // serial port: 1 = COM1, 2 = COM2
extern int16_t f1_ref;  // baud code, bits 7-5 of the port init byte, for PC and display alike
extern int16_t f1_refp; // parity code, bits 4-3 of the port init byte
extern char f3_ref;     // international set code as sent: '0'..'9', ':' for set A
extern char f;          // the set as the menu shows it: '0'..'9', 'A'
extern int16_t f8_ref;  // 1 while a view-data request is pending
// The settings every run starts from: COM2 at 9600 baud 8N1, character set 0, nothing pending.
void settings_start(void);
// The rate of choice 1..7 (protocol/rates.h) for PC and display alike, 8N1; the port takes it at
// the next init_port().
void set_rate_choice(int choice);
// The rate choice of the current settings, or 0 when the screens offer none for it.
int rate_choice(void);
// The character set by the code the display is sent ('0'..'9', ':' for set A).
void set_charset_code(char code);

enum { TX_DATA_SIZE = FD_REPLY_KEPT + 1 }; // the reply buffer: its bytes and the terminating 0
enum { FILL_CHAR = FD_FILL };              // the shaded block the fill writes at every position

uint8_t init_byte(void); // line format of the current settings
void init_port(void);    // set the port up from the current settings
void sent_char(char cc);
char rec_code(void);
int sent_code(char q1, char q2, char q3);
void receive_data(char *string);
void view_data(char *tx_data); // ask for the view data and write the answer at the cursor
