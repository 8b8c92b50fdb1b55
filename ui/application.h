#pragma once
// The program's start as the window system sees it, without naming one: the
// backend the build links supplies createApplication.
#include <functional>
#include <memory>

#include "loop/system.h"
#include "ui/form_def.h"
#include "ui/host.h"

namespace ui {

class Application {
 public:
  virtual ~Application() = default;
  virtual loop::System& system() = 0;
  // The window described by def, not yet shown.
  virtual std::unique_ptr<FormHost> buildWindow(const FormDef& def) = 0;
  // Runs the message loop until the main window closes; returns the exit code.
  virtual int run() = 0;
  // Where the window system may end the session while the loop runs (log-off,
  // shut-down) and stop the program right after, `teardown` does there what
  // follows run() (the window's components go, the port closes). The window
  // has been closed first. Elsewhere nothing calls it.
  virtual void atSessionEnd(std::function<void()> teardown) { (void)teardown; }
};

std::unique_ptr<Application> createApplication(int& argc, char** argv);

}  // namespace ui
