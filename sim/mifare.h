#pragma once
// MIFARE Classic 1K memory rules: layout, the access-condition bits of a
// sector trailer and what each key may do under them. Pure functions, so the
// reader engine and the tests share one reading of the tables.
#include <array>
#include <cstdint>
#include <optional>

namespace sim::mifare {

inline constexpr int kSectors = 16;
inline constexpr int kBlocksPerSector = 4;
inline constexpr int kBlocks = kSectors * kBlocksPerSector;  // 64: blocks 00 … 3F
inline constexpr int kBlockSize = 16;
inline constexpr int kTrailerIndex = 3;  // the last block of each sector

// Trailer layout: key A, access bytes 6 to 8, user byte 9, key B.
inline constexpr int kKeyAOffset = 0;
inline constexpr int kAccessOffset = 6;
inline constexpr int kUserByteOffset = 9;
inline constexpr int kKeyBOffset = 10;
inline constexpr int kKeySize = 6;

enum class KeyType { A, B };

// Access condition of one block as the number C1·4 + C2·2 + C3 (0 … 7).
using Condition = std::uint8_t;
// Conditions of blocks 0, 1, 2 and the trailer (index 3) of a sector.
using SectorConditions = std::array<Condition, 4>;

constexpr int sectorOf(int block) {
  return block / kBlocksPerSector;
}
constexpr int trailerOf(int sector) {
  return sector * kBlocksPerSector + kTrailerIndex;
}
constexpr bool isTrailer(int block) {
  return block % kBlocksPerSector == kTrailerIndex;
}

// Decodes access bytes 6, 7 and 8 of a trailer. nullopt when an inverted
// copy does not match its plain bits: the card then refuses the sector.
std::optional<SectorConditions> decodeAccess(const std::uint8_t* accessBytes);
// The three access bytes (6, 7, 8) for the given conditions, inverted copies
// included.
std::array<std::uint8_t, 3> encodeAccess(const SectorConditions& conditions);

// Under these trailer conditions key B can be read back, so it serves as
// plain data and the card refuses it for authentication.
bool keyBReadable(Condition trailer);

// Data blocks (0 to 2 of a sector).
bool mayReadData(Condition block, KeyType key);
bool mayWriteData(Condition block, KeyType key);

// The sector trailer, field by field.
struct TrailerRights {
  bool writeKeyA = false;
  bool readAccess = false;
  bool writeAccess = false;  // bytes 6 to 9, the user byte travels with the access bits
  bool readKeyB = false;
  bool writeKeyB = false;
};
TrailerRights trailerRights(Condition trailer, KeyType key);

}  // namespace sim::mifare
