#include "ui/win32/win32_system.h"

#include "loop/error.h"
#include "ui/win32/text.h"

namespace ui::win32 {

namespace {

constexpr wchar_t kHiddenClass[] = L"BrontevalisTimers";

// While a box that asked for it is being created, a hook puts it in the
// middle of the screen (the work area of the monitor it is on), as the
// connect failure's box wants; the system would place it over its owner.
HHOOK gCentreHook = nullptr;

LRESULT CALLBACK centreHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wp);
    RECT r;
    GetWindowRect(box, &r);
    MONITORINFO mi;
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT& area = mi.rcWork;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    SetWindowPos(box, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UnhookWindowsHookEx(gCentreHook);
    gCentreHook = nullptr;
    return 0;
  }
  return CallNextHookEx(gCentreHook, code, wp, lp);
}

UINT boxIcon(loop::MsgIcon icon) {
  switch (icon) {
    case loop::MsgIcon::None:
      return 0;
    case loop::MsgIcon::Error:
      return MB_ICONERROR;
    case loop::MsgIcon::Warning:
      return MB_ICONWARNING;
    case loop::MsgIcon::Information:
      return MB_ICONINFORMATION;
  }
  return 0;
}

}  // namespace

Win32System::Win32System() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32System::hiddenProc;
  wc.hInstance = instance;
  wc.lpszClassName = kHiddenClass;
  RegisterClassExW(&wc);  // a second system finds the class registered
  hidden_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHiddenClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                            nullptr, instance, nullptr);
  SetWindowLongPtrW(hidden_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32System::~Win32System() {
  for (auto& [id, timer] : running_) {
    KillTimer(hidden_, id);
    timer->id_ = 0;
  }
  running_.clear();
  SetWindowLongPtrW(hidden_, GWLP_USERDATA, 0);
  DestroyWindow(hidden_);
}

LRESULT CALLBACK Win32System::hiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32System*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (msg) {
      case WM_TIMER: {
        auto it = self->running_.find(wp);
        if (it != self->running_.end()) it->second->fire();
        return 0;
      }
      case WM_SETTINGCHANGE:
        // "intl" is what the regional settings announce; a null section
        // means "something changed", which may be them.
        if (lp == 0 || lstrcmpiW(reinterpret_cast<const wchar_t*>(lp), L"intl") == 0) {
          if (self->onLocaleChange) self->onLocaleChange();
        }
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::unique_ptr<loop::Timer> Win32System::createTimer() {
  return std::make_unique<Win32Timer>(*this);
}

std::uint32_t Win32System::tickCount() {
  return GetTickCount();
}

void Win32System::sleep(unsigned ms) {
  // Blocks the window thread outright: no message of any kind is handled,
  // as the price list write expects of its pauses.
  Sleep(ms);
}

void Win32System::messageBox(const loop::MessageBoxRequest& request) {
  HWND owner = main_ != nullptr && IsWindowVisible(main_) ? main_ : nullptr;
  UINT flags = MB_OK | boxIcon(request.icon) | MB_SETFOREGROUND;
  if (owner == nullptr) flags |= MB_TASKMODAL;
  if (request.centredOnScreen) {
    gCentreHook = SetWindowsHookExW(WH_CBT, centreHook, nullptr, GetCurrentThreadId());
  }
  ++openBoxes_;
  // The box's own loop goes on dispatching every message of this thread:
  // the timers tick and the serial tick reads while the caller waits here.
  MessageBoxW(owner, wide(request.text).c_str(), wide(request.title).c_str(), flags);
  --openBoxes_;
  if (gCentreHook != nullptr) {
    UnhookWindowsHookEx(gCentreHook);
    gCentreHook = nullptr;
  }
}

void Win32System::beep() {
  ++beeps_;
  MessageBeep(MB_OK);
}

std::string Win32System::applicationTitle() const {
  return loop::currentApplicationTitle();
}

UINT_PTR Win32System::start(Win32Timer* timer, unsigned ms) {
  const UINT_PTR id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  // Below the system's shortest period (10 ms) SetTimer ticks at that
  // period, 0 included.
  SetTimer(hidden_, id, ms, nullptr);
  running_[id] = timer;
  return id;
}

void Win32System::stop(UINT_PTR id) {
  KillTimer(hidden_, id);
  running_.erase(id);
}

// ---- timers -----------------------------------------------------------------

Win32Timer::~Win32Timer() {
  if (id_ != 0) system_.stop(id_);
}

void Win32Timer::setInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  // A running timer starts a full new interval; a stopped one stays stopped.
  if (enabled_) restart();
}

void Win32Timer::setEnabled(bool on) {
  if (on == enabled_) return;  // re-enabling a running timer keeps its rhythm
  enabled_ = on;
  if (on) {
    restart();
  } else if (id_ != 0) {
    system_.stop(id_);
    id_ = 0;
  }
}

void Win32Timer::restart() {
  if (id_ != 0) system_.stop(id_);
  id_ = system_.start(this, interval_);
}

void Win32Timer::fire() {
  loop::dispatch(system_, [this] {
    if (OnTimer) OnTimer(this);
  });
}

}  // namespace ui::win32
