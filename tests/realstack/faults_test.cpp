// What the line can do to the window on the real stack: the device vanishing
// while connected, a flood of noise at full speed, a second program asking
// for a port the window holds, and the window closing while connected. The device is a
// pseudo-terminal whose master side the test holds.
#include <gtest/gtest.h>
#include <poll.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "support.h"

namespace realstack {
namespace {

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(device.ok());
  }
  void TearDown() override {
    window.reset();
    EXPECT_TRUE(guard.unexpected.empty())
        << "unexpected message box: " << (guard.unexpected.empty() ? "" : guard.unexpected[0]);
  }

  // The window connected through its own buttons to `com`, linked to `dev`.
  void connectTo(PtyDevice& dev, const std::string& com) {
    pointLink(dir.path() + "/" + com, dev.slavePath());
    window->connect(com);
    ASSERT_TRUE(window->form().RS->Connected()) << describePort(dir.path(), com);
    // The first frame on the line: automatic mode off.
    ASSERT_TRUE(waitUntil([&] { return dev.received().size() >= 6; }, 5000));
    ASSERT_EQ(dev.received().substr(0, 6), "$1201*");
  }

  TempPortsDir dir;
  ModalGuard guard;
  PtyDevice device;
  std::unique_ptr<RealWindow> window = std::make_unique<RealWindow>();
};

TEST_F(Faults, TheDeviceVanishesWhileConnectedAndANewOneTakesItsPlace) {
  TForm1& f = window->form();
  ASSERT_NO_FATAL_FAILURE(connectTo(device, "COM3"));
  // The polling cycle goes out on the line.
  ASSERT_TRUE(waitUntil([&] { return device.received().find("$04*") != std::string::npos; }, 5000));

  // The device goes, with the window's own OutputTimeout of 8000 ms.
  ASSERT_EQ(f.RS->OutputTimeout(), 8000);
  device.closeMaster();

  // The window keeps running: the polling timer goes on ticking, each of its
  // sends failing at once. Sends that waited out the time-out would allow
  // one tick in eight seconds.
  const int ticksBefore = window->timer5Ticks;
  EXPECT_TRUE(waitUntil([&] { return window->timer5Ticks >= ticksBefore + 10; }, 15000))
      << "ticks: " << window->timer5Ticks - ticksBefore;
  EXPECT_FALSE(f.RS->SendString("$01*"));
  EXPECT_TRUE(f.RS->Connected());  // the driver does not notice by itself

  // The operator disconnects and plugs in another adapter under the same name.
  window->click("SpeedButton2");
  EXPECT_FALSE(f.RS->Connected());
  EXPECT_EQ(f.StatusBar.text(), "Rozłączony ---<      >----");

  PtyDevice replacement;
  ASSERT_TRUE(replacement.ok());
  ASSERT_NO_FATAL_FAILURE(connectTo(replacement, "COM3"));
  EXPECT_EQ(f.StatusBar.text(), "Połączony   -----<>-----  XXX");
  ASSERT_TRUE(
      waitUntil([&] { return replacement.received().find("$04*") != std::string::npos; }, 5000));
  // Frames flow both ways again.
  replacement.master().send("$04Q7*");
  EXPECT_TRUE(waitUntil([&] { return f.Edit1.text() == "Q7"; }, 5000)) << f.Edit1.text();
}

TEST_F(Faults, AFloodOfNoiseIsDeliveredWholeInOrderAndInBoundedChunks) {
  TForm1& f = window->form();
  ASSERT_NO_FATAL_FAILURE(connectTo(device, "COM6"));
  serial::TSerialPortDriver& rs = *f.RS;

  constexpr std::size_t kFlood = 100000;
  std::vector<std::uint8_t> sent(kFlood);
  std::mt19937 rng(20240611);
  for (auto& b : sent) b = static_cast<std::uint8_t>(rng());

  // Wrapped around the window's own handler: count what the driver hands
  // over, and look at the receive buffer after every event.
  std::vector<std::uint8_t> delivered;
  delivered.reserve(kFlood);
  int events = 0;
  int oversizedChunks = 0;
  int emptyChunks = 0;
  int bufferOverLimit = 0;
  std::int32_t largestChunk = 0;
  qint64 longestGap = 0;
  QElapsedTimer sinceLastEvent;
  auto original = rs.OnReceiveData();
  rs.setOnReceiveData([&, original](loop::TObject* sender, const void* data, std::int32_t size) {
    if (events > 0) longestGap = std::max(longestGap, sinceLastEvent.elapsed());
    sinceLastEvent.start();
    ++events;
    if (size < 1) ++emptyChunks;
    if (size > rs.ComPortInBufSize()) ++oversizedChunks;
    largestChunk = std::max(largestChunk, size);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size > 0) delivered.insert(delivered.end(), bytes, bytes + size);
    original(sender, data, size);
    if (f.Reply.ReceiveBuffer.size() > 60) ++bufferOverLimit;
  });

  // The device sends as fast as the line takes it, from its own thread; it
  // also reads what the window sends so that the window's writes never stall.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  const int master = device.master().fd();
  std::thread writer([&] {
    char sink[512];
    std::size_t pos = 0;
    while (!stop.load() && pos < sent.size()) {
      pollfd p{master, POLLOUT | POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if ((p.revents & POLLIN) != 0) {
        while (::read(master, sink, sizeof sink) > 0) {
        }
      }
      if ((p.revents & POLLOUT) != 0) {
        const ssize_t n =
            ::write(master, sent.data() + pos, std::min<std::size_t>(4096, sent.size() - pos));
        if (n > 0) pos += static_cast<std::size_t>(n);
      }
      written.store(pos);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop.store(true);
      if (t.joinable()) t.join();
    }
  } join{stop, writer};

  QElapsedTimer clock;
  clock.start();
  const int ticksBefore = window->timer5Ticks;
  const bool all = waitUntil([&] { return delivered.size() >= kFlood; }, 60000);
  const qint64 took = clock.elapsed();
  stop.store(true);
  writer.join();

  EXPECT_TRUE(all) << "delivered " << delivered.size() << " of " << written.load() << " written";
  EXPECT_EQ(delivered.size(), kFlood);
  const auto mismatch = std::mismatch(delivered.begin(), delivered.end(), sent.begin(), sent.end());
  EXPECT_TRUE(mismatch.first == delivered.end())
      << "first difference at byte " << (mismatch.first - delivered.begin());
  EXPECT_EQ(oversizedChunks, 0) << "largest chunk " << largestChunk;
  EXPECT_EQ(emptyChunks, 0);
  EXPECT_EQ(bufferOverLimit, 0);
  std::cout << "[ info ] " << kFlood << " bytes in " << events << " events over " << took
            << " ms; largest chunk " << largestChunk << ", longest gap between events "
            << longestGap << " ms, " << window->timer5Ticks - ticksBefore
            << " polling ticks meanwhile\n";

  // The window is still itself after the flood. A leftover partial frame may
  // sit in the buffer: one "*" ends it, then a real reply follows.
  const int eventsBefore = events;
  device.master().send("*");
  ASSERT_TRUE(waitUntil([&] { return events > eventsBefore; }, 5000));
  device.master().send("$04Q7*");
  EXPECT_TRUE(waitUntil([&] { return f.Edit1.text() == "Q7"; }, 5000)) << f.Edit1.text();
}

// Closing the window ends the message loop with code 0, and taking the window
// down closes the port it held.
TEST_F(Faults, ClosingTheWindowEndsTheLoopWithZeroAndReleasesThePort) {
  ASSERT_NO_FATAL_FAILURE(connectTo(device, "COM6"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
  QTimer::singleShot(100, window->window(), [this] { window->window()->close(); });
  EXPECT_EQ(QApplication::exec(), 0);
  window.reset();

  serial::PosixPlatform other;
  const serial::Handle h = other.CreateFile("COM6");
  EXPECT_GT(h, 0) << "the port stayed held after the window went";
  if (h > 0) other.CloseHandle(h);
}

// The port is held exclusively: neither another driver in this process nor
// another process gets it while the window is connected, and both get it once
// the window lets go.
TEST_F(Faults, ASecondInstanceCannotOpenThePortTheWindowHolds) {
  TForm1& f = window->form();
  ASSERT_NO_FATAL_FAILURE(connectTo(device, "COM4"));

  const auto tryOpenInAnotherProcess = [&] {
    Child other(QCoreApplication::applicationFilePath().toStdString(), {"--try-open", "COM4"},
                {.env = {{"BRONTEVALIS_PORTS", dir.path()}},
                 .stdinPipe = false,
                 .logFile = dir.path() + "/try-open.log"});
    // Killed and reaped when it goes, if it did not end in time.
    if (!other.started() || !other.waitExit(10000)) return -1;
    return WIFEXITED(other.status()) ? WEXITSTATUS(other.status()) : -1;
  };

  serial::PosixPlatform otherPlatform;
  {
    serial::TSerialPortDriver sameProcess(nullptr, window->platform(), window->system());
    sameProcess.setComPort(serial::TComPortNumber::pnCOM4);
    EXPECT_FALSE(sameProcess.Connect());
    EXPECT_FALSE(sameProcess.Connected());

    serial::TSerialPortDriver otherInstance(nullptr, otherPlatform, window->system());
    otherInstance.setComPort(serial::TComPortNumber::pnCOM4);
    EXPECT_FALSE(otherInstance.Connect());
    EXPECT_FALSE(otherInstance.Connected());
  }
  EXPECT_EQ(tryOpenInAnotherProcess(), 3) << "another process got the port";

  // The refused attempts left the holder's line alone.
  EXPECT_TRUE(f.RS->Connected());
  device.master().send("$04Q7*");
  EXPECT_TRUE(waitUntil([&] { return f.Edit1.text() == "Q7"; }, 5000)) << f.Edit1.text();

  window->click("SpeedButton2");
  ASSERT_FALSE(f.RS->Connected());
  EXPECT_EQ(tryOpenInAnotherProcess(), 0) << "the port stayed locked after disconnecting";
  serial::TSerialPortDriver otherInstance(nullptr, otherPlatform, window->system());
  otherInstance.setComPort(serial::TComPortNumber::pnCOM4);
  EXPECT_TRUE(otherInstance.Connect());
}

}  // namespace
}  // namespace realstack
