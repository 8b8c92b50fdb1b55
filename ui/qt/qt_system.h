#pragma once
// The window-system services on Qt: window-thread timers, the millisecond
// clock, a blocking sleep, modal message boxes, the beep and the regional
// settings notification.
#include <QApplication>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loop/system.h"

namespace ui::qt {

class QtTimer;
class QtSystem;

// The program's QApplication. The desktop announces a change of its regional
// settings to the application object alone; this class passes it on to the
// QtSystems that live in it. An application-wide event filter would do the
// same, but would also be called for every timer tick and paint of the
// program, about a hundred and fifty times a second.
class DesktopApplication final : public QApplication {
 public:
  DesktopApplication(int& argc, char** argv);
  ~DesktopApplication() override;

 protected:
  bool event(QEvent* event) override;
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  friend class QtSystem;
  std::vector<QtSystem*> systems_;
};

// With a plain QApplication everything works but the regional-settings
// notification, which only a DesktopApplication delivers.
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

 private:
  friend class QtTimer;
  friend class DesktopApplication;
  // Called by a timer as it ticks, before its handler: brings the fastest
  // running timer into step with it when their intervals allow (see
  // qt_system.cpp).
  void keepInStep(QtTimer& ticking);
  void keepInStepScan(QtTimer& ticking);

  // Moves on whenever a timer starts, stops or leaves a step.
  std::uint64_t stepGeneration_ = 1;

  std::vector<QtTimer*> timers_;  // every live timer, oldest first
};

// A loop::Timer on a QTimer. QTimer::start() on a running timer restarts it,
// which the window's timers must not do when merely re-enabled, so the
// enabled flag and the interval are kept here and the QTimer is only
// (re)started where a full new interval is due. A timer belongs to the
// QtSystem that made it and must not outlive it.
class QtTimer final : public loop::Timer {
 public:
  explicit QtTimer(QtSystem& system);
  ~QtTimer() override;

  void setInterval(unsigned ms) override;
  unsigned interval() const override { return interval_; }
  void setEnabled(bool on) override;
  bool enabled() const override { return enabled_; }

  // The underlying timer, for tests that inspect its running state.
  const QTimer& qtimer() const { return timer_; }

 private:
  friend class QtSystem;
  void update();
  // (Re)starts the QTimer for a full interval from now.
  void start();
  void onTimeout();
  void leaveStep();
  bool running() const { return timer_.isActive(); }

  QtSystem& system_;
  QTimer timer_;
  unsigned interval_ = 1000;
  bool enabled_ = false;
  // When the QTimer is next due, as far as we can tell (steady clock, ns);
  // Qt keeps a precise timer on start + k * interval until it runs late.
  std::int64_t nextDueNs_ = 0;
  // The slower timer this one was last started in step with, if that step
  // still holds.
  QtTimer* inStepWith_ = nullptr;
  // The step generation this timer's last keepInStep saw.
  std::uint64_t checkedGeneration_ = 0;
};

}  // namespace ui::qt
