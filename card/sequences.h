#pragma once
// The two timer-driven command sequences: the card polling cycle (Timer5) and
// the block burst (Timer3). Each tick sends at most one frame.
#include <cstdint>
#include <string>

namespace card {

class PollingCycle {
 public:
  // One Timer5 tick: advances the step, reads and clears lastReplyCode, and
  // returns the frame to send (empty: nothing).
  std::string tick(std::string& lastReplyCode);
  void reset() { step_ = 0; }
  std::int32_t step() const { return step_; }

 private:
  std::int32_t step_ = 0;
};

class BlockBurst {
 public:
  struct Tick {
    std::string frame;  // empty: nothing to send
    bool stop = false;  // disable the timer
  };
  Tick tick();
  std::int32_t step() const { return step_; }

 private:
  std::int32_t step_ = 0;
};

}  // namespace card
