// The serial driver alone on the real stack: Qt timers for its tick, the
// POSIX serial layer, and reader-sim at the far end of a pseudo-terminal.
#include <gtest/gtest.h>

#include "serial/SerialPortDriver.h"
#include "support.h"

namespace realstack {
namespace {

class DriverRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    sim = std::make_unique<ReaderSim>(dir.path(), "COM3");
    ASSERT_TRUE(sim->waitReady()) << sim->log();
    ASSERT_TRUE(sim->ensureNotTakenByOthers()) << describePort(dir.path(), "COM3");
  }
  void TearDown() override { sim.reset(); }

  TempPortsDir dir;
  std::unique_ptr<ReaderSim> sim;
  ui::qt::QtSystem system;
  serial::PosixPlatform platform;
};

TEST_F(DriverRoundTrip, RepliesComeBackInOrderThroughTheReceiveEvent) {
  serial::TSerialPortDriver driver(nullptr, platform, system);
  driver.setComPort(serial::TComPortNumber::pnCOM3);
  driver.setComPortPollingDelay(10);

  std::string received;
  int events = 0;
  int badSizes = 0;
  driver.setOnReceiveData([&](loop::TObject* sender, const void* data, std::int32_t size) {
    ++events;
    if (sender != &driver || size < 1 || size > driver.ComPortInBufSize()) ++badSizes;
    if (size > 0) received.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  });

  ASSERT_TRUE(driver.Connect()) << describePort(dir.path(), "COM3");
  EXPECT_TRUE(driver.Connected());
  EXPECT_TRUE(driver.SendString("$04*"));
  EXPECT_TRUE(waitUntil([&] { return received.find("$0408*") != std::string::npos; }, 5000))
      << "received: " << received;

  // Two commands in one write: their replies arrive in command order,
  // however the ticks happen to cut them.
  received.clear();
  EXPECT_TRUE(driver.SendString("$03*$02*"));
  const std::string expected = "$03DEADBEEF*$02SIM00001*";
  EXPECT_TRUE(waitUntil([&] { return received.size() >= expected.size(); }, 5000));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(badSizes, 0);
  std::cout << "[ info ] " << events << " receive events in all\n";

  // Closed again: the tick stops and nothing more is delivered.
  driver.Disconnect();
  EXPECT_FALSE(driver.Connected());
  EXPECT_FALSE(driver.TickReceiver().enabled());
  EXPECT_FALSE(driver.SendString("$04*"));
}

TEST_F(DriverRoundTrip, TheHandleIsReleasedSoTheNextConnectOpensAgain) {
  // Reopening the same device over and over must neither leak locks nor
  // find the line busy.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    serial::TSerialPortDriver driver(nullptr, platform, system);
    driver.setComPort(serial::TComPortNumber::pnCOM3);
    std::string received;
    driver.setOnReceiveData([&](loop::TObject*, const void* data, std::int32_t size) {
      received.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    });
    ASSERT_TRUE(driver.Connect());
    EXPECT_TRUE(driver.SendString("$04*"));
    EXPECT_TRUE(waitUntil([&] { return received.find("$0408*") != std::string::npos; }, 5000))
        << received;
    // Destruction closes the port.
  }
}

}  // namespace
}  // namespace realstack
