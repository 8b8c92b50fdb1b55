// The real-stack tests run inside a real Qt application: timers, the serial
// driver's tick and modal boxes all go through Qt's own event loop.
//
// Started as `realstack_tests --try-open COMn` the program instead tries to
// open that port as a separate process would, and exits 0 if it got the
// port, 3 if it was refused: the exclusivity tests need a second process.
//
// Started as `realstack_tests --program COMn` it is the program, started as
// Project1 starts, on the platform's backends: once its window is up it
// connects to COMn with a click on the connect button, prints "connected"
// (or "refused") and runs until its window closes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/platform.h"
#include "serial/posix/posix_platform.h"
#include "ui/application.h"
#include "ui/qt/qt_host.h"

namespace {

int runProgram(int& argc, char** argv, const std::string& com) {
  std::unique_ptr<ui::Application> app = ui::createApplication(argc, argv);
  std::unique_ptr<ui::FormHost> window = app->buildWindow(Form1Description());
  std::unique_ptr<serial::Platform> platform = serial::createPlatform();
  int rc = 0;
  {
    TForm1 form(*window, *platform);
    window->show();
    QTimer::singleShot(0, [&] {
      form.CB1.setText(com);
      QTest::mouseClick(dynamic_cast<ui::qt::QtFormHost&>(*window).widget("SpeedButton1"),
                        Qt::LeftButton);
      std::printf("%s\n", form.RS->Connected() ? "connected" : "refused");
      std::fflush(stdout);
    });
    rc = app->run();
  }
  window.reset();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--try-open") == 0) {
    serial::PosixPlatform platform;
    return platform.CreateFile(argv[2]) > 0 ? 0 : 3;
  }
  if (argc == 3 && std::strcmp(argv[1], "--program") == 0) return runProgram(argc, argv, argv[2]);

  // A reader-sim that already ended must not take the test run with it when
  // we write to its standard input.
  ::signal(SIGPIPE, SIG_IGN);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
