#pragma once
#include <cstdint>

namespace loop {

// A clock that only moves when told to: the headless window system's time.
// The in-memory serial line runs on it too.
class VirtualTime {
 public:
  virtual ~VirtualTime() = default;
  virtual std::int64_t nowUs() const = 0;
  // Lets time pass on the window thread without delivering events (a busy
  // platform call).
  virtual void spendUs(std::int64_t us) = 0;
};

}  // namespace loop
