#pragma once
// The simulated reader standing at the far end of a port of the in-memory
// line: host bytes go into the engine, and each reply goes back onto the
// line after the reader's reply delay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/memory/memory_line.h"
#include "sim/reader.h"

namespace sim {

class LineAdapter : public serial::LineDevice {
 public:
  static constexpr std::int64_t kDefaultReplyDelayUs = 20'000;

  // The field starts empty, as with Reader: put a card in with insertCard.
  explicit LineAdapter(std::int64_t replyDelayUs = kDefaultReplyDelayUs);

  Reader& reader() { return reader_; }
  const Reader& reader() const { return reader_; }
  std::int64_t replyDelayUs() const { return replyDelayUs_; }
  void setReplyDelayUs(std::int64_t us) { replyDelayUs_ = us; }

  // Where unprompted frames (automatic-mode announcements) go. Set on the
  // first onBytes as well; the caller still puts the adapter at the port
  // (MemoryLine::addPort).
  void attach(serial::MemoryLine& line, std::string port);

  // Card in and out of the field. An announcement, if automatic mode makes
  // one, goes onto the line at the line's current time; with no line known
  // yet it is dropped, as a reader's output with nothing connected would be.
  void insertCard(const Card& card);
  void insertCard(serial::MemoryLine& line, const std::string& port, const Card& card);
  std::optional<Card> removeCard() { return reader_.removeCard(); }

  void onBytes(serial::MemoryLine& line, const std::string& port, std::string_view bytes,
               std::int64_t atUs) override;

 private:
  Reader reader_;
  std::int64_t replyDelayUs_;
  serial::MemoryLine* line_ = nullptr;
  std::string port_;
};

}  // namespace sim
