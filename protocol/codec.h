#pragma once
// The line carries 8-bit characters in Windows-1250, the code page of the
// window's Polish texts. Operator text (UTF-8) is encoded to wire bytes, and
// received bytes are decoded to UTF-8 for display.
#include <string>
#include <string_view>

namespace protocol {

// UTF-8 → Windows-1250. A character the code page cannot hold, and any
// malformed UTF-8 sequence, becomes "?".
std::string toWire(std::string_view utf8);

// Windows-1250 → UTF-8, byte for byte. For display, control bytes (0x00-0x1F,
// 0x7F) become their visible Unicode control pictures (U+2400…, U+2421) so a
// NUL, CR or LF can neither cut nor break a line of what the window shows;
// the five unassigned bytes (0x81, 0x83, 0x88, 0x90, 0x98) show as U+FFFD.
std::string toDisplay(std::string_view wire);

}  // namespace protocol
