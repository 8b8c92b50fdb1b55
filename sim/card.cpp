/*
 * Builds simulated MIFARE card images: defaultCard sets a fixed UID with its check byte, the
 * block-0 tail, the transport trailer of every sector and fixed blocks 8 and 9, while fromDump
 * copies a raw image of exactly the card's size.
 */
#include <algorithm>
#include <cstring>

#include "protocol/hex.h"
#include "sim/reader.h"

namespace sim {

namespace {

constexpr std::array<std::uint8_t, 4> kDefaultUid{0xDE, 0xAD, 0xBE, 0xEF};
// SAK and ATQA of a 1K card, then manufacturer bytes ("BVSIM001").
constexpr std::array<std::uint8_t, 11> kBlock0Tail{0x08, 0x04, 0x00, 'B', 'V', 'S',
                                                   'I',  'M',  '0',  '0', '1'};
// Transport configuration: data blocks 000, trailer 001, user byte 69.
constexpr std::array<std::uint8_t, 16> kTransportTrailer{
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr char kBlock08[] = "BRONTEVALIS-0001";
// The charging system's price list with the initial prices.
constexpr std::array<std::uint8_t, 16> kBlock09{0x00, 0x06, 0x00, 0x14, 0x00, 0x0C, 0x00, 0x64,
                                                0x00, 0x06, 0x00, 0x14, 0x00, 0x0C, 0x00, 0x64};

}  // namespace

Card Card::defaultCard() {
  Card c;
  std::uint8_t* b0 = c.block(0);
  std::copy(kDefaultUid.begin(), kDefaultUid.end(), b0);
  // The check byte is the XOR of the four UID bytes, the same test bccValid applies; for UID 01 02
  // 04 08 it would be 0F.
  b0[4] = kDefaultUid[0] ^ kDefaultUid[1] ^ kDefaultUid[2] ^ kDefaultUid[3];
  // Eleven bytes from offset 5 fill bytes 5 to 15, completing the 16-byte block.
  std::copy(kBlock0Tail.begin(), kBlock0Tail.end(), b0 + 5);
  for (int s = 0; s < mifare::kSectors; ++s) {
    std::copy(kTransportTrailer.begin(), kTransportTrailer.end(), c.block(mifare::trailerOf(s)));
  }
  std::memcpy(c.block(8), kBlock08, mifare::kBlockSize);
  std::copy(kBlock09.begin(), kBlock09.end(), c.block(9));
  return c;
}

std::optional<Card> Card::fromDump(std::string_view dump) {
  Card c;
  // Any other length gives nullopt; the bytes are taken as they are, with no check of the check
  // byte or the access bits.
  if (dump.size() != c.bytes.size()) return std::nullopt;
  std::memcpy(c.bytes.data(), dump.data(), dump.size());
  return c;
}

std::array<std::uint8_t, 4> Card::uid() const {
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

std::string Card::uidHex() const {
  return protocol::hexText(uid());
}

bool Card::bccValid() const {
  return (bytes[0] ^ bytes[1] ^ bytes[2] ^ bytes[3]) == bytes[4];
}

}  // namespace sim
