#pragma once
// What the program asks of the event loop besides controls:
// timers on the window thread, a millisecond clock, a blocking sleep, modal
// message boxes whose own loop keeps delivering events, and a beep.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loop/object.h"

namespace loop {

enum class MsgIcon : std::uint8_t { None, Error, Warning, Information };

// What a modal message box shows. Every box of this program has one OK button.
struct MessageBoxRequest {
  std::string text;
  std::string title;
  MsgIcon icon = MsgIcon::None;
  bool centredOnScreen = false;
};

// A window-thread timer.
// - Enabling a stopped timer starts a full interval.
// - Enabling a running timer leaves its rhythm unchanged.
// - Disabling then enabling starts a full interval afresh.
// - A timer that fell due several times while the thread was busy ticks once.
// - Changing the interval of a running timer starts a full new interval.
class Timer : public TObject {
 public:
  virtual void setInterval(unsigned ms) = 0;
  virtual unsigned interval() const = 0;
  virtual void setEnabled(bool on) = 0;
  virtual bool enabled() const = 0;

  std::function<void(TObject* Sender)> OnTimer;
};

class System {
 public:
  virtual ~System() = default;

  virtual std::unique_ptr<Timer> createTimer() = 0;
  // Milliseconds since some fixed point, wrapping like a 32-bit tick count.
  virtual std::uint32_t tickCount() = 0;
  // Blocks the window thread; no event of any kind is delivered meanwhile.
  virtual void sleep(unsigned ms) = 0;
  // Modal: returns when the operator closes the box. Its own loop goes on
  // delivering timer ticks (and so received data) while the caller waits.
  virtual void messageBox(const MessageBoxRequest& request) = 0;
  virtual void beep() = 0;
  // The executable's name without directory, cut at its first ".", every
  // character after the first in lower case.
  virtual std::string applicationTitle() const = 0;

  // Called when the desktop announces a change of the regional settings.
  std::function<void()> onLocaleChange;
};

// The directory ends at the last "/" (on Windows also at the last backslash).
std::string titleFromExecutablePath(const std::string& path);
// The title of the running executable, from /proc/self/exe (on Windows, from
// the module's file name).
std::string currentApplicationTitle();

}  // namespace loop
