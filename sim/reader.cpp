/*
 * Parses host bytes into "$...*" frames and answers each by its command code, from state kept
 * between frames: the card in the field, its selection, the current authentication as sector and
 * key type, the loaded key, the mode and the identification. A reply is "$" and the code, then
 * "00" and any data, or "FF" and an error code, with the block number first for block commands.
 * Authentication compares the loaded key with the trailer's stored key; reads and writes need an
 * authentication for the block's sector and then obey its freshly decoded access conditions.
 */
#include "sim/reader.h"

#include <algorithm>

#include "protocol/hex.h"

namespace sim {

namespace {

using mifare::KeyType;

// Error codes. Each starts with a letter so that a short "05" reply can
// never carry "10" at the characters the host compares.
constexpr const char* kNoCard = "E1";
constexpr const char* kAuthRefused = "E2";
constexpr const char* kDenied = "E3";
constexpr const char* kBadParams = "E4";
constexpr const char* kUnknown = "E5";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex text of exactly 2·n digits, either case.
bool parseHex(std::string_view text, std::size_t n, std::uint8_t* out) {
  // A wrong length fails before anything is written; a bad digit found later leaves the earlier
  // bytes of out already filled.
  if (text.size() != 2 * n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string hexByte(int v) {
  const auto b = static_cast<std::uint8_t>(v);
  return protocol::hexText({&b, 1});
}

// For example ok("12", "00") gives "$120000*", fail("13", "E1") gives "$13FFE1*" and fail("05", 4,
// "E3") gives "$05FF04E3*".
std::string ok(const std::string& code, const std::string& rest = {}) {
  return "$" + code + "00" + rest + "*";
}
std::string fail(const std::string& code, const std::string& err) {
  return "$" + code + "FF" + err + "*";
}
// Failure of a block command: the block number before the error code.
std::string fail(const std::string& code, int block, const std::string& err) {
  return "$" + code + "FF" + hexByte(block) + err + "*";
}

// The block parameter: two hex digits naming one of blocks 00 … 3F.
std::optional<int> parseBlock(std::string_view text) {
  std::uint8_t b = 0;
  if (!parseHex(text, 1, &b) || b >= mifare::kBlocks) return std::nullopt;
  return b;
}

}  // namespace

Reader::Reader() = default;

std::string Reader::receive(std::string_view bytes) {
  std::string out;
  for (const Exchange& e : feed(bytes)) out += e.reply;
  return out;
}

std::vector<Reader::Exchange> Reader::feed(std::string_view bytes) {
  std::vector<Exchange> out;
  // inFrame_ and frame_ persist between calls, so a frame split across reads completes later. A
  // '$' inside a frame starts over and drops what was collected.
  for (char c : bytes) {
    if (c == '$') {
      inFrame_ = true;
      frame_.clear();
    } else if (!inFrame_) {
      // Noise between frames.
    } else if (c == '*') {
      inFrame_ = false;
      out.push_back({"$" + frame_ + "*", handle(frame_)});
      frame_.clear();
    } else if (frame_.size() + 2 >= kMaxFrame) {
      // Too long for any command: junk, dropped up to the next "$".
      inFrame_ = false;
      frame_.clear();
    } else {
      frame_ += c;
    }
  }
  return out;
}

std::string Reader::handle(const std::string& text) {
  std::uint8_t codeByte = 0;
  if (text.size() < 2 || !parseHex(std::string_view(text).substr(0, 2), 1, &codeByte)) {
    return fail("??", kBadParams);
  }
  const std::string code = hexByte(codeByte);
  const std::string params = text.substr(2);

  switch (codeByte) {
    case 0x01:
      if (!params.empty()) return fail(code, kBadParams);
      return "$01" + std::string(autoMode_ ? "READY-AUTO" : "READY-MAN") + "*";
    case 0x02:
      if (!params.empty()) return fail(code, kBadParams);
      return "$02" + identification_ + "*";
    case 0x03:
      if (!params.empty()) return fail(code, kBadParams);
      // No card: silence, so the host's display falls back to "NO TAG".
      if (!card_) return {};
      return "$03" + card_->uidHex() + "*";
    case 0x04:
      if (!params.empty()) return fail(code, kBadParams);
      if (!card_) return {};
      return "$0408*";  // SAK of a Classic 1K
    case 0x05:
      return readBlock(code, params);
    case 0x06:
      return writeBlock(code, params);
    case 0x0A:
      return authenticate(code, params);
    // The key stays until the next 0C, across card changes, and loading one leaves the current
    // authentication in place.
    case 0x0C: {
      std::array<std::uint8_t, mifare::kKeySize> key{};
      if (!parseHex(params, key.size(), key.data())) return fail(code, kBadParams);
      key_ = key;
      return ok(code);
    }
    case 0x12:
      // Only "00" (automatic) and "01" (manual) are taken, and the parameter is echoed; the card's
      // current selection is not changed.
      if (params == "00") {
        autoMode_ = true;
      } else if (params == "01") {
        autoMode_ = false;
      } else {
        return fail(code, kBadParams);
      }
      return ok(code, params);
    case 0x13:
      if (!params.empty()) return fail(code, kBadParams);
      if (!card_) return fail(code, kNoCard);
      selected_ = true;
      return ok(code);
    default:
      return fail(code, kUnknown);
  }
}

std::string Reader::authenticate(const std::string& code, const std::string& params) {
  // Parameters are exactly four characters: the block in two hex digits, then "02" for key A or
  // "03" for key B. Bad parameters return before auth_ is reset, so they leave an earlier
  // authentication standing.
  const auto block = parseBlock(std::string_view(params).substr(0, 2));
  if (params.size() != 4 || !block) return fail(code, kBadParams);
  const std::string_view type = std::string_view(params).substr(2);
  if (type != "02" && type != "03") return fail(code, kBadParams);
  const KeyType key = type == "02" ? KeyType::A : KeyType::B;

  // Every attempt that reaches the card ends the previous authentication.
  auth_.reset();
  if (!card_ || !selected_) return fail(code, *block, kNoCard);

  const int sector = mifare::sectorOf(*block);
  const std::uint8_t* trailer = card_->block(mifare::trailerOf(sector));
  const auto conditions = mifare::decodeAccess(trailer + mifare::kAccessOffset);
  if (!conditions) return fail(code, *block, kAuthRefused);  // the sector is blocked
  // Key B is refused whenever the trailer's own conditions make key B readable. A wrong key also
  // ends in E2, with no authentication held afterwards.
  if (key == KeyType::B && mifare::keyBReadable((*conditions)[mifare::kTrailerIndex])) {
    return fail(code, *block, kAuthRefused);
  }
  const std::uint8_t* stored =
      trailer + (key == KeyType::A ? mifare::kKeyAOffset : mifare::kKeyBOffset);
  if (!std::equal(key_.begin(), key_.end(), stored)) return fail(code, *block, kAuthRefused);
  // The sector is recorded, not the block, so any block of that sector may then be read or written
  // as its conditions allow.
  auth_ = Auth{sector, key};
  return ok(code, hexByte(*block));
}

std::string Reader::accessCheck(int block, mifare::SectorConditions& conditions) const {
  // The checks run in this order, so with no card the answer is E1 even when no authentication
  // exists; an authentication for another sector gives E3.
  if (!card_) return kNoCard;
  if (!auth_ || auth_->sector != mifare::sectorOf(block)) return kDenied;
  const auto decoded =
      mifare::decodeAccess(card_->block(mifare::trailerOf(auth_->sector)) + mifare::kAccessOffset);
  // A trailer rewritten with inconsistent bits blocks the sector at once.
  if (!decoded) return kDenied;
  conditions = *decoded;
  return {};
}

std::string Reader::readBlock(const std::string& code, const std::string& params) {
  const auto block = parseBlock(params);
  if (!block) return fail(code, kBadParams);
  mifare::SectorConditions cond{};
  if (const std::string err = accessCheck(*block, cond); !err.empty()) {
    return fail(code, *block, err);
  }
  const KeyType key = auth_->key;
  // data starts zeroed, so in a trailer key A, and any field the rights do not let through, reads
  // back as zero bytes.
  std::array<std::uint8_t, mifare::kBlockSize> data{};
  const std::uint8_t* stored = card_->block(*block);
  if (mifare::isTrailer(*block)) {
    // Key A never reads back; access bits and key B only as the rights say.
    const auto rights = mifare::trailerRights(cond[mifare::kTrailerIndex], key);
    if (rights.readAccess) {
      std::copy(stored + mifare::kAccessOffset, stored + mifare::kKeyBOffset,
                data.begin() + mifare::kAccessOffset);
    }
    if (rights.readKeyB) {
      std::copy(stored + mifare::kKeyBOffset, stored + mifare::kBlockSize,
                data.begin() + mifare::kKeyBOffset);
    }
  } else {
    if (!mifare::mayReadData(cond[*block % mifare::kBlocksPerSector], key)) {
      return fail(code, *block, kDenied);
    }
    std::copy(stored, stored + mifare::kBlockSize, data.begin());
  }
  return ok(code, hexByte(*block) + "00" + protocol::hexText(data));
}

std::string Reader::writeBlock(const std::string& code, const std::string& params) {
  std::array<std::uint8_t, mifare::kBlockSize> data{};
  const auto block = parseBlock(std::string_view(params).substr(0, 2));
  // The text must be the block's two digits and then exactly 2·kBlockSize hex digits. Bad
  // parameters are answered without a block number, unlike the access failures below.
  if (!block || params.size() != 2 + 2 * data.size() ||
      !parseHex(std::string_view(params).substr(2), data.size(), data.data())) {
    return fail(code, kBadParams);
  }
  mifare::SectorConditions cond{};
  if (const std::string err = accessCheck(*block, cond); !err.empty()) {
    return fail(code, *block, err);
  }
  // The manufacturer block is read-only on every card.
  if (*block == 0) return fail(code, *block, kDenied);
  const KeyType key = auth_->key;
  std::uint8_t* stored = card_->block(*block);
  if (mifare::isTrailer(*block)) {
    const auto rights = mifare::trailerRights(cond[mifare::kTrailerIndex], key);
    // Refused only when none of the three fields may be written; if any one may, the write
    // succeeds.
    if (!rights.writeKeyA && !rights.writeAccess && !rights.writeKeyB) {
      return fail(code, *block, kDenied);
    }
    // Fields the conditions protect keep their old contents.
    if (rights.writeKeyA) {
      std::copy(data.begin(), data.begin() + mifare::kAccessOffset, stored);
    }
    if (rights.writeAccess) {
      std::copy(data.begin() + mifare::kAccessOffset, data.begin() + mifare::kKeyBOffset,
                stored + mifare::kAccessOffset);
    }
    if (rights.writeKeyB) {
      std::copy(data.begin() + mifare::kKeyBOffset, data.end(), stored + mifare::kKeyBOffset);
    }
  } else {
    if (!mifare::mayWriteData(cond[*block % mifare::kBlocksPerSector], key)) {
      return fail(code, *block, kDenied);
    }
    std::copy(data.begin(), data.end(), stored);
  }
  return ok(code, hexByte(*block));
}

std::string Reader::announcement() const {
  if (!card_) return {};
  return "$0408*$03" + card_->uidHex() + "*";
}

std::string Reader::insertCard(const Card& card) {
  // Taking an earlier card out first also drops its selection and authentication. In manual mode
  // the new card stays unselected and nothing is announced.
  removeCard();
  card_ = card;
  if (!autoMode_) return {};
  selected_ = true;
  return announcement();
}

std::optional<Card> Reader::removeCard() {
  std::optional<Card> out = std::move(card_);
  card_.reset();
  selected_ = false;
  auth_.reset();
  return out;
}

bool Reader::cardPresent() const {
  return card_.has_value();
}

Card* Reader::card() {
  return card_ ? &*card_ : nullptr;
}

bool Reader::autoMode() const {
  return autoMode_;
}

std::string Reader::identification() const {
  return identification_;
}

bool Reader::setIdentification(std::string id) {
  // Length 1 to 8 and bytes 0x20 to 0x7E only, without '$' and '*', since the 02 reply carries the
  // text between "$02" and "*". "SIM 2" is taken; an empty or nine-character text is refused.
  if (id.empty() || id.size() > 8) return false;
  for (char c : id) {
    if (c < 0x20 || c > 0x7E || c == '$' || c == '*') return false;
  }
  identification_ = std::move(id);
  return true;
}

std::string Reader::loadedKeyHex() const {
  return protocol::hexText(key_);
}

bool Reader::cardSelected() const {
  return selected_;
}

std::optional<std::pair<int, mifare::KeyType>> Reader::authentication() const {
  if (!auth_) return std::nullopt;
  return std::make_pair(auth_->sector, auth_->key);
}

}  // namespace sim
