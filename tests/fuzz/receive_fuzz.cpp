// Fuzz target for reply framing: the input is a run of receive events, each
// record one length byte ((byte & 0x7F) + 1 bytes follow, fewer at the end of
// the input) and then the event's bytes. Every event starts from the state the
// previous one left, as the serial driver's chunks do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/receiver.h"

namespace {

// Reports the broken property with the index of the receive event and aborts, so the fuzzer keeps
// the input.
[[noreturn]] void fail(const char* what, std::size_t event) {
  std::fprintf(stderr, "receive_fuzz: %s (event %zu)\n", what, event);
  std::abort();
}

void check(bool ok, const char* what, std::size_t event) {
  if (!ok) fail(what, event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  protocol::ReceiveState state;
  std::size_t pos = 0;
  for (std::size_t event = 0; pos < size; ++event) {
    // The low seven bits plus one give 1..128 bytes, and the high bit is ignored; for example,
    // 0x85 gives 6.
    std::size_t len = (data[pos] & 0x7Fu) + 1;
    ++pos;
    // pos never exceeds size here, so the subtraction cannot wrap around; the last event simply
    // gets what remains.
    if (len > size - pos) len = size - pos;
    // Zero only when the length byte was the last byte of the input.
    if (len == 0) break;  // the driver never raises an event without bytes

    // Saved to show that an event which cuts no frame leaves these unchanged.
    const std::string codeBefore = state.LastReplyCode;
    const std::string idBefore = state.ReaderIdentification;
    const std::vector<protocol::ReplyEffects> frames =
        protocol::receive(state, data + pos, static_cast<std::int32_t>(len));
    pos += len;

    // State invariants after each event: the buffer stays within the limit, the code is at most
    // two characters, the kept frame holds no '*', and no '*' follows a '$' in the buffer, so no
    // complete frame waits there.
    check(state.ReceiveBuffer.size() <= protocol::kReceiveBufferLimit, "buffer over limit", event);
    check(state.LastReplyCode.size() <= 2, "reply code longer than two", event);
    check(state.ReplyFrame.find('*') == std::string::npos, "frame holds an end mark", event);
    const std::size_t start = state.ReceiveBuffer.find('$');
    check(start == std::string::npos || state.ReceiveBuffer.find('*', start) == std::string::npos,
          "a whole frame left behind", event);

    // This ends up as the identification of the last code-02 frame in this event, or stays the
    // earlier value if there is none.
    std::string lastId = idBefore;
    for (const protocol::ReplyEffects& fx : frames) {
      // Every log line must be "bufor:=" followed by at least one character. The rest is the
      // frame, whose first two characters are its reply code.
      check(fx.logLine.rfind("bufor:=", 0) == 0 && fx.logLine.size() > 7, "log line", event);
      const std::string text = fx.logLine.substr(7);
      const std::string code = text.substr(0, 2);
      check(text.find('*') == std::string::npos, "frame holds an end mark", event);
      // Each effect is present exactly when its code matches. The block line is only allowed for
      // code 05; it is not required there.
      check(fx.statusText.has_value() == (code == "01"), "status effect for wrong code", event);
      check(fx.identification.has_value() == (code == "02"), "identification for wrong code",
            event);
      check(fx.uid.has_value() == (code == "03"), "uid effect for wrong code", event);
      check(fx.cardType.has_value() == (code == "04"), "card type for wrong code", event);
      check(!fx.blockLine || code == "05", "block line for wrong code", event);
      if (fx.statusText) check(fx.statusText->size() <= 10, "status text too long", event);
      if (fx.uid) check(fx.uid->size() <= 8, "uid too long", event);
      if (fx.cardType) check(fx.cardType->size() <= 2, "card type too long", event);
      if (fx.identification) {
        check(fx.identification->size() <= 8, "identification too long", event);
        lastId = *fx.identification;
      }
      if (fx.blockLine) {
        check(fx.blockLine->rfind("BLOK: ", 0) == 0, "block line prefix", event);
        check(fx.blockLine->size() <= 6 + 2 + 6 + 8 * 4 + 7, "block line too long", event);
      }
    }
    check(state.ReaderIdentification == lastId, "identification not the last one shown", event);
    // With no frame, the kept frame must be empty and the code unchanged. Otherwise the last log
    // line must carry the kept frame, and the code must be the first two characters of that frame.
    if (frames.empty()) {
      check(state.ReplyFrame.empty(), "frame kept without a cut", event);
      check(state.LastReplyCode == codeBefore, "reply code changed without a frame", event);
    } else {
      check(frames.back().logLine == "bufor:=" + state.ReplyFrame, "last frame not kept", event);
      check(state.LastReplyCode == state.ReplyFrame.substr(0, 2), "reply code not the last frame's",
            event);
    }
  }
  return 0;
}
