// The program's start on Win32: common controls, the window, the message
// loop with the dialog manager's keyboard handling, and the ways Windows asks
// a program to end.
#include <windows.h>

#include <commctrl.h>

#include <atomic>

#include "ui/application.h"
#include "ui/win32/win32_host.h"
#include "ui/win32/win32_system.h"

namespace ui {
namespace {

// The console's close, Ctrl+C and Ctrl+Break, log-off and shut-down reach a
// program attached to a console on a thread of their own: they close the
// window as its close box does and wait until the program has let go of
// everything (the port included), which the system allows for a few seconds.
std::atomic<HWND> gMainWindow{nullptr};
HANDLE gEnded = nullptr;

BOOL WINAPI consoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      HWND window = gMainWindow.load();
      if (window == nullptr) return FALSE;
      PostMessageW(window, WM_CLOSE, 0, 0);
      if (gEnded != nullptr) WaitForSingleObject(gEnded, 4500);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class Win32Application final : public Application {
 public:
  Win32Application() {
    INITCOMMONCONTROLSEX icc = {
        sizeof icc, ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    gEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&consoleEvent, TRUE);
  }
  ~Win32Application() override {
    gMainWindow.store(nullptr);
    if (gEnded != nullptr) SetEvent(gEnded);
  }

  loop::System& system() override { return system_; }

  std::unique_ptr<FormHost> buildWindow(const FormDef& def) override {
    auto host = win32::buildWindow(def, system_);
    main_ = host.get();
    gMainWindow.store(host->window());
    host->onSessionEnd = [this] {
      if (sessionEnd_) sessionEnd_();
    };
    return host;
  }

  void atSessionEnd(std::function<void()> teardown) override { sessionEnd_ = std::move(teardown); }

  int run() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Tab, the arrow keys between radio buttons, Enter and Escape as in a
      // dialog.
      HWND window = gMainWindow.load();
      if (window != nullptr && IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
  }

 private:
  win32::Win32System system_;
  win32::Win32FormHost* main_ = nullptr;
  std::function<void()> sessionEnd_;
};

}  // namespace

std::unique_ptr<Application> createApplication(int& /*argc*/, char** /*argv*/) {
  return std::make_unique<Win32Application>();
}

}  // namespace ui
