#pragma once
// How a Dcb becomes termios settings, apart from any device: a
// pseudo-terminal forces 8 data bits and no parity whatever it is told, so
// those settings can only be checked here. Used by PosixPlatform; kept out
// of posix_platform.h so that its users do not get <termios.h>'s macros.
#include <termios.h>

#include <cstdint>

#include "serial/platform.h"

namespace serial::posix_detail {

// A byte pipe: no echo, no line editing, no signals, no CR/NL translation,
// no output processing, no stripping or checking of received bytes.
void makeRaw(termios& tio);

// False for settings no line can take (rate 0, 4 or 9 data bits, unknown
// parity or stop-bit codes, the same character for XON and XOFF).
bool dcbIsValid(const Dcb& dcb);

// The Bxxx constant for a rate, or B0 when it has none and must be set
// through setArbitrarySpeed.
speed_t standardSpeed(std::uint32_t baud);

// Makes tio raw and writes the Dcb's settings into it, the rate too where it
// has a Bxxx constant. dcb must be valid. Modem lines are not part of
// termios: the caller sets DTR and RTS.
void applyDcb(const Dcb& dcb, termios& tio);

// The kernel's arbitrary-rate interface (termios2 with BOTHER); changes the
// input and output rates and nothing else. It lives in posix_termios2.cpp
// because <asm/termbits.h> clashes with <termios.h>.
bool setArbitrarySpeed(int fd, std::uint32_t baud);

}  // namespace serial::posix_detail
