// The real-stack tests run inside a real Qt application: timers, the serial
// driver's tick and modal boxes all go through Qt's own event loop.
//
// Started as `realstack_tests --try-open COMn` the program instead tries to
// open that port as a separate process would, and exits 0 if it got the
// port, 3 if it was refused: the exclusivity tests need a second process.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "serial/posix/posix_platform.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--try-open") == 0) {
    serial::PosixPlatform platform;
    return platform.CreateFile(argv[2]) > 0 ? 0 : 3;
  }

  // A reader-sim that already ended must not take the test run with it when
  // we write to its standard input.
  ::signal(SIGPIPE, SIG_IGN);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
