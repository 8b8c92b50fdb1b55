#pragma once
// A simulated card reader holding MIFARE Classic 1K cards, answering the
// reader protocol's command frames. Time-free: the transport (the in-memory
// line in tests, a pseudo-terminal in reader-sim) adds the reply delay.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

class Reader {
 public:
  Reader();

  // Bytes from the host, in any chunking. Returns the reply bytes for every
  // frame completed by them (possibly empty), in order.
  std::string receive(std::string_view bytes);

  // The card in the field. Inserting a card while automatic mode is on makes
  // the reader announce it; the announcement is returned.
  std::string insertCard(const Card& card);
  void removeCard();
  bool cardPresent() const;
  Card* card();

  bool autoMode() const;
  std::string identification() const;
  void setIdentification(std::string id);
  std::string loadedKeyHex() const;
};

}  // namespace sim
