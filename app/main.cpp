// Project1: the card reader service tool.
#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/platform.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  std::unique_ptr<ui::Application> app = ui::createApplication(argc, argv);
  std::unique_ptr<ui::FormHost> window = app->buildWindow(Form1Description());
  std::unique_ptr<serial::Platform> platform = serial::createPlatform();
  auto form = std::make_unique<TForm1>(*window, *platform);
  // Closing the window destroys its components; the driver closes its port.
  // When the session ends, that happens inside the loop.
  app->atSessionEnd([&form] { form.reset(); });
  window->show();
  const int rc = app->run();
  form.reset();
  window.reset();
  return rc;
}
