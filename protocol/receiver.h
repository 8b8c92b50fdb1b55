#pragma once
// Reply framing and dispatch, as pure state: cutting the reply frames out of
// the received bytes of one receive event, and deciding what the window shows
// for each. The window applies the result (TForm1::RSReceiveData).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

inline constexpr std::size_t kReceiveBufferLimit = 60;

// The state owned by reply handling; all strings hold raw wire bytes.
struct ReceiveState {
  std::string ReceiveBuffer;
  std::string ReplyFrame;
  std::string LastReplyCode;
  std::string ReaderIdentification;
};

// What one non-empty reply frame asks of the window, in the order it is
// carried out. Texts are raw wire bytes; the window decodes them for display.
struct ReplyEffects {
  std::optional<std::string> statusText;      // "01": Edit3
  std::optional<std::string> identification;  // "02": status line suffix
  std::optional<std::string> uid;             // "03": Edit2 gets "0x " + uid, red, Timer2 restart
  std::optional<std::string> cardType;        // "04": Edit1, red, Timer2 restart
  std::optional<std::string> blockLine;       // "05": line for the block view
  std::string logLine;                        // "bufor:=" + frame
};

// One receive event: the bytes are appended, then every complete frame in the
// buffer is cut and handled in arrival order. One entry per non-empty frame;
// ReplyFrame and LastReplyCode end as those of the last one.
std::vector<ReplyEffects> receive(ReceiveState& state, const std::uint8_t* data, std::int32_t size);

}  // namespace protocol
