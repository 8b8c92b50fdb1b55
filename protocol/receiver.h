#pragma once
// Reply framing and dispatch, as pure state: cutting at most one reply frame
// per receive event out of the received bytes, and deciding what the window
// shows for it. The window applies the result (TForm1::RSReceiveData).
#include <cstdint>
#include <optional>
#include <string>

namespace protocol {

inline constexpr std::size_t kReceiveBufferLimit = 60;

// The state owned by reply handling; all strings hold raw wire bytes.
struct ReceiveState {
  std::string ReceiveBuffer;
  std::string ReplyFrame;
  std::string LastReplyCode;
  std::string ReaderIdentification;
};

// What one receive event asks of the window, in the order it is carried out.
// Texts are raw wire bytes; the window decodes them for display.
struct ReplyEffects {
  bool frameCut = false;                      // a non-empty frame was handled
  std::optional<std::string> statusText;      // "01": Edit3
  std::optional<std::string> identification;  // "02": status line suffix
  std::optional<std::string> uid;             // "03": Edit2 gets "0x " + uid, red, Timer2 restart
  std::optional<std::string> cardType;        // "04": Edit1, red, Timer2 restart
  std::optional<std::string> blockLine;       // "05": line for the block view
  std::string logLine;                        // "bufor:=" + frame, when frameCut
};

// One receive event: steps 1 to 9 on the state, window effects returned.
ReplyEffects receive(ReceiveState& state, const std::uint8_t* data, std::int32_t size);

}  // namespace protocol
