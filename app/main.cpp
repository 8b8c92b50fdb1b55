// Project1: the card reader service tool.
#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/platform.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  std::unique_ptr<ui::Application> app = ui::createApplication(argc, argv);
  std::unique_ptr<ui::FormHost> window = app->buildWindow(Form1Description());
  std::unique_ptr<serial::Platform> platform = serial::createPlatform();
  int rc = 0;
  {
    TForm1 form(*window, *platform);
    window->show();
    rc = app->run();
    // Closing the window destroys its components; the driver closes its port.
  }
  window.reset();
  return rc;
}
