#pragma once
// A simulated card reader holding MIFARE Classic 1K cards, answering the
// reader protocol's command frames. Time-free: the transport (the in-memory
// line in tests, a pseudo-terminal in reader-sim) adds the reply delay.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/mifare.h"

namespace sim {

// 16 sectors × 4 blocks × 16 bytes, in the usual raw dump order.
struct Card {
  std::array<std::uint8_t, 1024> bytes{};

  // UID DE AD BE EF-like default card; see sim/README.md for its contents.
  static Card defaultCard();
  // A 1024-byte raw dump; nullopt when the size is wrong.
  static std::optional<Card> fromDump(std::string_view dump);

  std::array<std::uint8_t, 4> uid() const;
  std::string uidHex() const;  // eight upper-case hex digits
  // Byte 4 of block 0 is the XOR of the four UID bytes.
  bool bccValid() const;

  std::uint8_t* block(int n) { return bytes.data() + n * mifare::kBlockSize; }
  const std::uint8_t* block(int n) const { return bytes.data() + n * mifare::kBlockSize; }
};

class Reader {
 public:
  // Longest frame (from "$" to "*") the reader collects; longer input is
  // dropped as line noise. The longest real command is 38 characters.
  static constexpr std::size_t kMaxFrame = 80;

  // One completed command frame and the reader's answer to it (empty when the
  // reader stays silent).
  struct Exchange {
    std::string request;  // "$" … "*" as received
    std::string reply;
  };

  Reader();

  // Bytes from the host, in any chunking. Returns the reply bytes for every
  // frame completed by them (possibly empty), in order.
  std::string receive(std::string_view bytes);
  // The same, one entry per completed frame.
  std::vector<Exchange> feed(std::string_view bytes);

  // The card in the field. Inserting a card while automatic mode is on makes
  // the reader select it and announce it; the announcement is returned.
  // A card already in the field is taken out first.
  std::string insertCard(const Card& card);
  // Takes the card out of the field (selection and authentication go with
  // it) and hands it back with whatever was written to it.
  std::optional<Card> removeCard();
  bool cardPresent() const;
  Card* card();

  bool autoMode() const;
  std::string identification() const;
  // 1 to 8 printable ASCII characters other than "$" and "*"; anything else
  // is refused (false) and the identification stays as it was.
  bool setIdentification(std::string id);
  std::string loadedKeyHex() const;

  bool cardSelected() const;
  // The sector and key of the current authentication, if any.
  std::optional<std::pair<int, mifare::KeyType>> authentication() const;

 private:
  std::string handle(const std::string& text);
  std::string readBlock(const std::string& code, const std::string& params);
  std::string writeBlock(const std::string& code, const std::string& params);
  std::string authenticate(const std::string& code, const std::string& params);
  std::string announcement() const;
  // Checks that the current authentication covers `block`; returns the error
  // code ("E1", "E3") or empty, and the sector's conditions on success.
  std::string accessCheck(int block, mifare::SectorConditions& conditions) const;

  struct Auth {
    int sector;
    mifare::KeyType key;
  };

  std::optional<Card> card_;
  bool selected_ = false;
  std::optional<Auth> auth_;
  std::array<std::uint8_t, mifare::kKeySize> key_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool autoMode_ = false;
  std::string identification_ = "SIM00001";

  bool inFrame_ = false;
  std::string frame_;  // text after "$" of the frame being collected
};

}  // namespace sim
