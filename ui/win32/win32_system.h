#pragma once
// The event loop's services on Win32: timers of the window thread (SetTimer
// on a hidden window of ours), the tick count, Sleep, MessageBoxW, the beep
// and the announcement of changed regional settings (WM_SETTINGCHANGE).
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "loop/system.h"

namespace ui::win32 {

class Win32Timer;

class Win32System final : public loop::System {
 public:
  Win32System();
  ~Win32System() override;
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

  std::unique_ptr<loop::Timer> createTimer() override;
  std::uint32_t tickCount() override;
  void sleep(unsigned ms) override;
  void messageBox(const loop::MessageBoxRequest& request) override;
  void beep() override;
  std::string applicationTitle() const override;

  // The window message boxes belong to (they are modal to it).
  void setMainWindow(HWND window) { main_ = window; }
  HWND mainWindow() const { return main_; }
  // The hidden window that owns the timers; it is a top-level window, so it
  // also hears the system's broadcasts (WM_SETTINGCHANGE).
  HWND timerWindow() const { return hidden_; }

  // For tests: beeps so far, and whether a message box is open.
  int beeps() const { return beeps_; }
  int openBoxes() const { return openBoxes_; }

 private:
  friend class Win32Timer;
  static LRESULT CALLBACK hiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  UINT_PTR start(Win32Timer* timer, unsigned ms);
  void stop(UINT_PTR id);

  HWND hidden_ = nullptr;
  HWND main_ = nullptr;
  std::map<UINT_PTR, Win32Timer*> running_;
  UINT_PTR nextId_ = 1;
  int beeps_ = 0;
  int openBoxes_ = 0;
};

// A loop::Timer on SetTimer. Every start takes a fresh timer id, so a tick
// of a stopped or restarted timer still waiting in the queue is recognised
// and dropped.
class Win32Timer final : public loop::Timer {
 public:
  explicit Win32Timer(Win32System& system) : system_(system) {}
  ~Win32Timer() override;

  void setInterval(unsigned ms) override;
  unsigned interval() const override { return interval_; }
  void setEnabled(bool on) override;
  bool enabled() const override { return enabled_; }

  // For tests: whether the system timer runs.
  bool running() const { return id_ != 0; }

 private:
  friend class Win32System;
  void restart();
  void fire();

  Win32System& system_;
  unsigned interval_ = 1000;
  bool enabled_ = false;
  UINT_PTR id_ = 0;
};

}  // namespace ui::win32
