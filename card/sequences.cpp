#include "card/sequences.h"

#include "protocol/frames.h"

namespace card {

// Each case tests the step as it stands after the earlier cases ran, so a
// failed check that resets the step to 0 ends the tick there.
std::string PollingCycle::tick(std::string& lastReplyCode) {
  std::string out;
  ++step_;
  if (step_ == 1) {
    out = protocol::cardTypeFrame();
    lastReplyCode.clear();
  }
  if (step_ == 2) {
    if (lastReplyCode == "04") {
      out = protocol::uidFrame();
    } else {
      step_ = 0;
      out = protocol::cardTypeFrame();
    }
    lastReplyCode.clear();
  }
  if (step_ == 3) {
    if (lastReplyCode == "03") {
      out = protocol::unlockFrame();
    } else {
      step_ = 0;
      out = protocol::cardTypeFrame();
    }
    lastReplyCode.clear();
  }
  if (step_ == 4) {
    out = protocol::authFrame("08", protocol::keyTypeOf(true, false));
    lastReplyCode.clear();
  }
  if (step_ == 5) {
    out = protocol::readBlockFrame("08");
    lastReplyCode.clear();
  }
  if (step_ == 6) {
    step_ = 0;
    lastReplyCode.clear();
  }
  return out;
}

BlockBurst::Tick BlockBurst::tick() {
  static constexpr const char* kBlocks[] = {"00", "01", "02", "03"};
  Tick t;
  ++step_;
  if (step_ >= 1 && step_ <= 4) {
    t.frame = protocol::readBlockFrame(kBlocks[step_ - 1]);
  }
  if (step_ == 5) {
    step_ = 0;
    t.stop = true;
  }
  return t;
}

}  // namespace card
