// Project1: the card reader service tool.
#include <QApplication>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/posix_platform.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::qt::QtSystem system;
  std::unique_ptr<ui::FormHost> window = ui::qt::buildWindow(Form1Description(), system);
  serial::PosixPlatform platform;
  int rc = 0;
  {
    TForm1 form(*window, platform);
    window->show();
    rc = app.exec();
    // Closing the window destroys its components; the driver closes its port.
  }
  window.reset();
  return rc;
}
