// The Qt tests need the program's QApplication before the first test runs;
// this main takes the place of the one gtest_main would supply.
#include <gtest/gtest.h>

#include "ui/qt/qt_system.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ui::qt::DesktopApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
