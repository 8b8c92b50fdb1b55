#include "sim/line/line_adapter.h"

#include <utility>

namespace sim {

LineAdapter::LineAdapter(std::int64_t replyDelayUs) : replyDelayUs_(replyDelayUs) {}

void LineAdapter::attach(serial::MemoryLine& line, std::string port) {
  line_ = &line;
  port_ = std::move(port);
}

void LineAdapter::insertCard(const Card& card) {
  const std::string announcement = reader_.insertCard(card);
  if (!announcement.empty() && line_ != nullptr) line_->deviceSend(port_, announcement);
}

void LineAdapter::insertCard(serial::MemoryLine& line, const std::string& port, const Card& card) {
  attach(line, port);
  insertCard(card);
}

void LineAdapter::onBytes(serial::MemoryLine& line, const std::string& port, std::string_view bytes,
                          std::int64_t atUs) {
  if (line_ == nullptr) attach(line, port);
  // Each reply starts its own delay from the moment its frame was complete;
  // the line queues it behind anything still being sent.
  for (const Reader::Exchange& e : reader_.feed(bytes)) {
    if (!e.reply.empty()) line.deviceSend(port, e.reply, atUs + replyDelayUs_);
  }
}

}  // namespace sim
