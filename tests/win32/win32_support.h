#pragma once
// Driving the real Win32 window from a test on its own thread: pumping the
// message queue as the program's loop does, and answering message boxes.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace win32_support {

// Handles every message waiting now, through the dialog manager of `dialog`
// as the program's loop does.
inline void pump(HWND dialog = nullptr) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the test to see
      return;
    }
    if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Pumps until `done` holds, for at most `boundMs` (a bound for a broken
// build, not a measurement). Returns whether it held.
inline bool pumpUntil(const std::function<bool()>& done, HWND dialog = nullptr,
                      DWORD boundMs = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    pump(dialog);
    if (done()) return true;
    if (GetTickCount() - start > boundMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

struct Box {
  std::wstring title;
  std::wstring text;
  RECT rect{};
  bool hasIcon = false;
};

// Answers the message boxes of this thread with OK once they have been open
// for `openMs`, recording what they showed. Their own loop delivers the
// closer's timer, as it delivers every timer.
class BoxCloser {
 public:
  explicit BoxCloser(DWORD openMs = 60) : openMs_(openMs) {
    self_ = this;
    timer_ = SetTimer(nullptr, 0, 15, &BoxCloser::tick);
  }
  ~BoxCloser() {
    KillTimer(nullptr, timer_);
    self_ = nullptr;
  }
  const std::vector<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }
  // Called once per closer tick while a box is open.
  std::function<void(HWND box)> whileOpen;

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    if (self_ != nullptr) self_->check();
  }
  static BOOL CALLBACK findBox(HWND hwnd, LPARAM lp) {
    wchar_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    if (IsWindowVisible(hwnd) && lstrcmpW(cls, L"#32770") == 0) {
      *reinterpret_cast<HWND*>(lp) = hwnd;
      return FALSE;
    }
    return TRUE;
  }
  static BOOL CALLBACK findIcon(HWND hwnd, LPARAM lp) {
    if ((GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(hwnd) &&
        SendMessageW(hwnd, STM_GETICON, 0, 0) != 0) {
      *reinterpret_cast<bool*>(lp) = true;
    }
    return TRUE;
  }
  void check() {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &BoxCloser::findBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) {
      seen_ = nullptr;
      return;
    }
    if (box != seen_) {
      seen_ = box;
      seenAt_ = GetTickCount();
    }
    if (whileOpen) whileOpen(box);
    if (GetTickCount() - seenAt_ < openMs_) return;
    Box b;
    wchar_t buf[512] = {};
    GetWindowTextW(box, buf, 512);
    b.title = buf;
    GetDlgItemTextW(box, 0xFFFF, buf, 512);  // the box's text
    b.text = buf;
    GetWindowRect(box, &b.rect);
    EnumChildWindows(box, &BoxCloser::findIcon, reinterpret_cast<LPARAM>(&b.hasIcon));
    boxes_.push_back(b);
    seen_ = nullptr;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }

  static inline BoxCloser* self_ = nullptr;
  DWORD openMs_;
  UINT_PTR timer_ = 0;
  HWND seen_ = nullptr;
  DWORD seenAt_ = 0;
  std::vector<Box> boxes_;
};

}  // namespace win32_support
