// The relay's decisions, shared by every front end: which bytes are keys, how often a key's
// string is typed, the 255-character cut, and what an error leaves behind. The loop that makes
// them is RelayLoop's.
#pragma once

#include "KeyString.h"
#include "KeyTable.h"

#include <cstdint>
#include <string>
#include <string_view>

class KeyStringSender;

inline constexpr int PortCount = 4;

// True while the relay is not running.
extern bool Stopped;
// Selected port, 0 for the first serial port.
extern int PortIndex;
// Line-parameter byte of the selected rate (bits 7 to 5 rate; 8 data bits, no parity, 1 stop).
extern int LineParams;
// Last value read from the port, as a signed byte.
extern int KeyCode;

// Line-parameter byte for rate choice 0..3 (1200, 2400, 4800, 9600 bit/s); any other choice
// keeps current.
int LineParamsForRate(int rateChoice, int current);
// Bit rate that a line-parameter byte encodes.
int BaudRateOf(int lineParams);

// A key string from a field's Latin-1 text: its first 255 characters.
KeyString ToShortString(std::string_view latin1);

// What the relay reads from the windows, anew each time it needs it.
class RelayControls {
public:
    virtual ~RelayControls() = default;
    // The current text of a key's field, in Latin-1.
    virtual std::string SlotText(const KeySlot& slot) = 0;
    // Whether Emu48 mode is on.
    virtual bool Emu48() = 0;
};

// One pass of the loop for a byte read from the port: a key's string is typed once, a second
// time in Emu48 mode, and ALPHA's twice more; any other byte types nothing. Sets KeyCode. The
// field and the Emu48 option are read anew for every send, since the user may change them
// while keys are typed. Throws what SendKeys throws; the sends after an error do not happen.
void RelayByte(std::uint8_t byte, RelayControls& controls, KeyStringSender& sender);

// An error has ended the loop: no modifier latched by the failed key string may reach the
// first key of the next run.
void RelayEndedByError();
