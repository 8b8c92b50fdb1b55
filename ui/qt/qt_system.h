#pragma once
// The window-system services on Qt: window-thread timers, the millisecond
// clock, a blocking sleep, modal message boxes, the beep and the regional
// settings notification.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "loop/system.h"

namespace ui::qt {

class QtSystem : public QObject, public loop::System {
 public:
  QtSystem();
  ~QtSystem() override;

  std::unique_ptr<loop::Timer> createTimer() override;
  std::uint32_t tickCount() override;
  void sleep(unsigned ms) override;
  void messageBox(const loop::MessageBoxRequest& request) override;
  void beep() override;
  std::string applicationTitle() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// A loop::Timer on a QTimer. QTimer::start() on a running timer restarts it,
// which the window's timers must not do when merely re-enabled, so the
// enabled flag and the interval are kept here and the QTimer is only
// (re)started where a full new interval is due.
class QtTimer final : public loop::Timer {
 public:
  explicit QtTimer(loop::System& system);
  ~QtTimer() override;

  void setInterval(unsigned ms) override;
  unsigned interval() const override { return interval_; }
  void setEnabled(bool on) override;
  bool enabled() const override { return enabled_; }

  // The underlying timer, for tests that inspect its running state.
  const QTimer& qtimer() const { return timer_; }

 private:
  void update();

  loop::System& system_;
  QTimer timer_;
  unsigned interval_ = 1000;
  bool enabled_ = false;
};

}  // namespace ui::qt
