// The Windows serial platform on a real line, through Wine's own COM ports:
// the registry maps COMn to a link in the ports folder, which leads to a
// pseudo-terminal held here or by reader-sim. The driver runs in a Windows
// helper with the main window's settings (tests/wine/win/com_probe.cpp).
//
// What Wine cannot show on a pseudo-terminal, and how it is covered:
// - A second CreateFile of the same port is not refused (Windows' serial
//   driver refuses it). The share mode is proven instead on a COM name that
//   leads to a plain file, where Wine keeps the sharing rules.
// - DTR and RTS: a pseudo-terminal has no modem lines, and Wine reports both
//   as on. The DCB that the driver builds is checked bit for bit in
//   win32_tests (Win32Dcb).
// - After the device goes, Wine's ReadFile succeeds with nothing where
//   Windows fails it; the send's failure is what is tested.
// - A COM name that the registry maps to a device that is not there opens
//   under Wine, and every call on it then fails; Windows refuses the open
//   (ERROR_FILE_NOT_FOUND). The refused open is shown by the sharing rule.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "wine_support.h"

namespace {

using namespace wine_support;
using testing_support::pointLink;
using testing_support::PtyPair;

class WineComPorts : public ::testing::Test {
 protected:
  Scene scene;

  void SetUp() override {
    ASSERT_TRUE(scene.ready()) << "run by scripts/windows.sh, which sets up Wine";
  }
  std::string port(int n) const { return scene.ports + "/COM" + std::to_string(n); }
};

// The line settings as the pseudo-terminal holds them after the driver's
// open: what a device on a real port would be driven with.
TEST_F(WineComPorts, TheOpenSetsTheLineAsTheWindowAsks) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pointLink(port(2), pty.slavePath());
  ComProbe probe(scene);
  ASSERT_EQ(probe.ask("open COM2"), "open 1");

  const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << "Wine holds the line without excluding others";
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, one stop bit, no RTS/CTS";
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "no XON/XOFF";
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(t.c_oflag & OPOST, 0u) << "bytes go out unchanged";

  // What the port reports back through the COM calls.
  const std::string state = probe.ask("state");
  EXPECT_EQ(state.substr(0, 21), "state ok 9600 8 0 0 1") << state;  // fBinary
  EXPECT_NE(state.find("timeouts 1/0/1/0/0"), std::string::npos) << state;
  EXPECT_TRUE(probe.quit());
}

TEST_F(WineComPorts, BytesGoBothWaysWithReaderSim) {
  testing_support::Child sim = testing_support::startReaderSim(scene.ports, {"--as", "COM1"});
  ASSERT_NE(sim.waitFor("COM1 ->"), std::string::npos) << sim.output();
  ComProbe probe(scene);
  ASSERT_EQ(probe.ask("open COM1"), "open 1");
  // A send lasts until reader-sim has taken the bytes: it may wait a little.
  EXPECT_EQ(probe.ask("send $04*").substr(0, 15), "send 1 writes=1");
  EXPECT_EQ(probe.ask("read 500"), "read $0408*");
  EXPECT_EQ(probe.ask("send $03*").substr(0, 15), "send 1 writes=1");
  EXPECT_EQ(probe.ask("read 500"), "read $03DEADBEEF*");
  // A frame of a card write, as long as the driver's frames get.
  EXPECT_EQ(probe.ask("send $0609000102030405060708090A0B0C0D0E0F*").substr(0, 6), "send 1");
  EXPECT_NE(sim.waitFor("host -> sim  $0609000102030405060708090A0B0C0D0E0F*"), std::string::npos)
      << sim.output();
  EXPECT_TRUE(probe.quit());
}

// The adapter unplugged: the device goes while the port is open. The send
// ends at once on the failed port instead of waiting out the window's 8000 ms
// output time-out, and the program goes on.
TEST_F(WineComPorts, AnUnplugEndsASendAtOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pointLink(port(3), pty.slavePath());
  ComProbe probe(scene);
  ASSERT_EQ(probe.ask("open COM3"), "open 1");
  pty.closeMaster();
  EXPECT_EQ(probe.ask("send $04*"), "send 0 writes=0 waits=0 failed=0")
      << "the queue query fails first: no write, no wait";
  EXPECT_EQ(probe.ask("send $03*"), "send 0 writes=0 waits=0 failed=0");
  // Reading is left alone: Wine's ReadFile then spins for a while per call
  // before it returns nothing, where Windows fails it at once.
  EXPECT_TRUE(probe.quit());
}

// The port is opened with no sharing, so the system itself refuses a second
// opener. Wine does not refuse it on a pseudo-terminal; on a COM name that
// leads to a plain file it keeps the sharing rules, and the second open of
// the same name is refused there.
TEST_F(WineComPorts, ASecondOpenIsRefusedByTheSystem) {
  { std::ofstream(port(8)) << "not a port"; }
  ComProbe probe(scene);
  ASSERT_EQ(probe.ask("open COM8"), "open 1");
  EXPECT_EQ(probe.ask("open2 COM8"), "open2 0 32") << "ERROR_SHARING_VIOLATION";
  // Another program's driver: its connect fails, as the window's would.
  ComProbe other(scene);
  EXPECT_EQ(other.ask("open COM8"), "open 0 32");
  EXPECT_TRUE(other.quit());
  EXPECT_TRUE(probe.quit());
  ::unlink(port(8).c_str());

  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pointLink(port(4), pty.slavePath());
  ComProbe onPty(scene);
  ASSERT_EQ(onPty.ask("open COM4"), "open 1");
  const std::string second = onPty.ask("open2 COM4");
  RecordProperty("second_open_on_a_pty_under_wine", second);
  std::printf("Wine on a pseudo-terminal, a second open: %s (Windows refuses it)\n",
              second.c_str());
  EXPECT_TRUE(onPty.quit());
}

}  // namespace
