#include "sim/mifare.h"

namespace sim::mifare {

namespace {

// Bit i of each nibble belongs to block i of the sector.
std::uint8_t c1Bits(const SectorConditions& c) {
  std::uint8_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= ((c[i] >> 2) & 1) << i;
  return bits;
}
std::uint8_t c2Bits(const SectorConditions& c) {
  std::uint8_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= ((c[i] >> 1) & 1) << i;
  return bits;
}
std::uint8_t c3Bits(const SectorConditions& c) {
  std::uint8_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= (c[i] & 1) << i;
  return bits;
}

constexpr bool A(KeyType k) {
  return k == KeyType::A;
}
constexpr bool B(KeyType k) {
  return k == KeyType::B;
}

}  // namespace

std::optional<SectorConditions> decodeAccess(const std::uint8_t* b) {
  // Byte 6: ~C2 (high nibble), ~C1 (low). Byte 7: C1 (high), ~C3 (low).
  // Byte 8: C3 (high), C2 (low).
  const std::uint8_t notC1 = b[0] & 0x0F, notC2 = b[0] >> 4;
  const std::uint8_t c1 = b[1] >> 4, notC3 = b[1] & 0x0F;
  const std::uint8_t c2 = b[2] & 0x0F, c3 = b[2] >> 4;
  if ((c1 ^ notC1) != 0x0F || (c2 ^ notC2) != 0x0F || (c3 ^ notC3) != 0x0F) return std::nullopt;
  SectorConditions out{};
  for (int i = 0; i < 4; ++i) {
    out[i] =
        static_cast<Condition>((((c1 >> i) & 1) << 2) | (((c2 >> i) & 1) << 1) | ((c3 >> i) & 1));
  }
  return out;
}

std::array<std::uint8_t, 3> encodeAccess(const SectorConditions& c) {
  const std::uint8_t c1 = c1Bits(c), c2 = c2Bits(c), c3 = c3Bits(c);
  return {static_cast<std::uint8_t>(((~c2 & 0x0F) << 4) | (~c1 & 0x0F)),
          static_cast<std::uint8_t>((c1 << 4) | (~c3 & 0x0F)),
          static_cast<std::uint8_t>((c3 << 4) | c2)};
}

bool keyBReadable(Condition trailer) {
  return trailer == 0 || trailer == 1 || trailer == 2;
}

// Conditions as C1 C2 C3 in the comments; "B" rights never apply where key B
// is readable, because key B cannot authenticate there.
bool mayReadData(Condition block, KeyType key) {
  switch (block) {
    case 0b000:
    case 0b010:
    case 0b100:
    case 0b110:
    case 0b001:
      return true;
    case 0b011:
    case 0b101:
      return B(key);
    default:  // 111
      return false;
  }
}

bool mayWriteData(Condition block, KeyType key) {
  switch (block) {
    case 0b000:
      return true;
    case 0b100:
    case 0b110:
    case 0b011:
      return B(key);
    default:  // 010, 001, 101, 111: never
      return false;
  }
}

TrailerRights trailerRights(Condition trailer, KeyType key) {
  TrailerRights r;
  switch (trailer) {
    case 0b000:
      r = {A(key), A(key), false, A(key), A(key)};
      break;
    case 0b010:
      r = {false, A(key), false, A(key), false};
      break;
    case 0b100:
      r = {B(key), true, false, false, B(key)};
      break;
    case 0b110:
      r = {false, true, false, false, false};
      break;
    case 0b001:  // the transport configuration
      r = {A(key), A(key), A(key), A(key), A(key)};
      break;
    case 0b011:
      r = {B(key), true, B(key), false, B(key)};
      break;
    case 0b101:
      r = {false, true, B(key), false, false};
      break;
    default:  // 111
      r = {false, true, false, false, false};
      break;
  }
  return r;
}

}  // namespace sim::mifare
