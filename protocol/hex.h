#pragma once
// Hexadecimal text as the reader protocol carries it: two digits per byte,
// most significant first, always upper case when we write it.
#include <cstdint>
#include <span>
#include <string>

namespace protocol {

// The upper-case digit for the low four bits of `value`.
constexpr char hexDigit(unsigned value) {
  return "0123456789ABCDEF"[value & 0xFu];
}

// Two upper-case digits per byte, in order.
std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace protocol
