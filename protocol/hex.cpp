/*
 * Renders bytes as hexadecimal text, high nibble then low, so 0x3A becomes "3A".
 */
#include "protocol/hex.h"

namespace protocol {

std::string hexText(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out += hexDigit(b >> 4);
    out += hexDigit(b);
  }
  return out;
}

}  // namespace protocol
