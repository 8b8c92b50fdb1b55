#include "protocol/receiver.h"

#include <string_view>

namespace protocol {
namespace {

// Characters first..last (counted from 1) of a frame text; a text that is too
// short yields only the characters it has, possibly none.
std::string_view chars(std::string_view text, std::size_t first, std::size_t last) {
  if (first > text.size()) return {};
  return text.substr(first - 1, last - first + 1);
}

// Frame texts of this length or more carry a whole block; shorter "05" replies
// report a failed read.
constexpr std::size_t kBlockReplyLength = 40;

std::string blockLine(std::string_view text) {
  std::string line = "BLOK: ";
  line += chars(text, 5, 6);
  line += "->    ";
  for (std::size_t group = 0; group < 8; ++group) {
    if (group > 0) line += ' ';
    const std::size_t first = 9 + group * 4;
    line += chars(text, first, first + 3);
  }
  return line;
}

// Whether the buffer, once resynchronised, holds a whole frame.
bool frameWaiting(const std::string& buffer) {
  const std::size_t start = buffer.find('$');
  return start != std::string::npos && buffer.find('*', start + 1) != std::string::npos;
}

ReplyEffects dispatch(ReceiveState& state) {
  ReplyEffects effects;
  const std::string& text = state.ReplyFrame;
  std::string& buffer = state.ReceiveBuffer;

  state.LastReplyCode.assign(chars(text, 1, 2));
  const std::string& code = state.LastReplyCode;
  if (code == "01") {
    effects.statusText.emplace(chars(text, 3, 12));
    // The reader may follow its status text with one stray character; a start
    // mark there belongs to the next reply and stays.
    if (!buffer.empty() && buffer.front() != '$') buffer.erase(0, 1);
  } else if (code == "02") {
    state.ReaderIdentification.assign(chars(text, 3, 10));
    effects.identification = state.ReaderIdentification;
  } else if (code == "03") {
    effects.uid.emplace(chars(text, 3, 10));
  } else if (code == "04") {
    effects.cardType.emplace(chars(text, 3, 4));
  } else if (code == "05") {
    if (text.size() >= kBlockReplyLength) {
      effects.blockLine = blockLine(text);
    } else if (chars(text, 6, 7) != "10") {
      std::string line = "BLOK: ";
      line += chars(text, 5, 6);
      line += "->    ERROR";
      effects.blockLine = std::move(line);
    }
  }

  effects.logLine.reserve(7 + text.size());
  effects.logLine = "bufor:=";
  effects.logLine += text;
  return effects;
}

}  // namespace

std::vector<ReplyEffects> receive(ReceiveState& state, const std::uint8_t* data,
                                  std::int32_t size) {
  std::vector<ReplyEffects> effects;
  std::string& buffer = state.ReceiveBuffer;

  state.ReplyFrame.clear();

  // The driver never delivers an empty chunk; a non-positive count or missing
  // pointer appends nothing rather than reading out of bounds.
  if (data != nullptr && size > 0) {
    buffer.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  }

  // Replies that arrived together (a reader answering within one tick, or the
  // replies collected during a blocking pause) are all handled now: left in
  // the buffer, each would wait for a later event and the polling cycle would
  // read stale codes.
  for (;;) {
    // Resynchronise on the first start mark; without one, everything is noise.
    const std::size_t start = buffer.find('$');
    if (start == std::string::npos) {
      buffer.clear();
    } else if (start > 0) {
      buffer.erase(0, start);
    }

    // A later "$" before the end mark belongs to the text.
    const std::size_t end = buffer.find('*');
    if (end == std::string::npos) break;
    // An empty frame "$*" is consumed without trace; ReplyFrame keeps the
    // last frame that was handled.
    const bool handled = end > 1;
    if (handled) state.ReplyFrame.assign(buffer, 1, end - 1);
    buffer.erase(0, end + 1);

    // Only the leftover is bounded, so a long frame that arrived whole still
    // counts, and so do the whole frames behind it.
    const bool more = frameWaiting(buffer);
    if (!more && buffer.size() > kReceiveBufferLimit) buffer.clear();

    if (handled) effects.push_back(dispatch(state));
    if (!more) break;
  }
  // Nothing whole is left; what remains is bounded like any leftover.
  if (buffer.size() > kReceiveBufferLimit) buffer.clear();
  return effects;
}

}  // namespace protocol
