// The program's start on Win32 and the ways Windows asks it to end, through
// the application object the program itself uses.
#include <gtest/gtest.h>

#include <memory>

#include "app/tester1_layout.h"
#include "ui/application.h"
// clang-format off
#include "ui/win32/win32_host.h"
#include "win32_support.h"
// clang-format on

namespace {

// A console's Ctrl+C (and its close, log-off and shut-down) closes the
// window as its close box does: the loop ends with 0. The event arrives on a
// thread of its own; the window thread handles the close.
TEST(Win32Application, AConsoleCtrlCClosesTheWindowAsItsCloseBoxDoes) {
  int argc = 1;
  char name[] = "win32_tests";
  char* argv[] = {name, nullptr};
  std::unique_ptr<ui::Application> app = ui::createApplication(argc, argv);
  std::unique_ptr<ui::FormHost> window = app->buildWindow(Form1Description());
  window->show();
  auto& host = static_cast<ui::win32::Win32FormHost&>(*window);
  // A console of its own, as a program started from one would have.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  const int rc = app->run();  // returns once the window has closed
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(host.closing());
  EXPECT_FALSE(IsWindowVisible(host.window()));
  window.reset();
  app.reset();  // lets the console's handler return
}

}  // namespace
