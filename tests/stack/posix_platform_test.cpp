// The POSIX serial layer on real pseudo-terminal pairs. The platform opens
// the slave through a ports directory of links (COMn -> /dev/pts/N); the
// test plays the device on the master side, whose termios calls show the
// slave's settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/posix/port_names.h"
#include "serial/posix/posix_platform.h"
#include "serial/posix/posix_termios.h"
#include "support/posix_helpers.h"

namespace posix_test {
bool lineSpeeds(int fd, std::uint32_t& inSpeed, std::uint32_t& outSpeed);
}

namespace {

using serial::Dcb;
using serial::Handle;
using serial::INVALID_HANDLE_VALUE;
using serial::PosixPlatform;

using testing_support::EnvGuard;
using testing_support::kWaitMs;
using testing_support::PtyPair;
using testing_support::TempDir;

// ReadFile waits at most about 1 ms per call, so this many calls bound a
// receive loop to a few seconds.
constexpr int kReadCalls = 5000;

// The master side's view of the slave's settings.
termios settingsOf(PtyPair& pty) {
  termios tio{};
  EXPECT_EQ(tcgetattr(pty.master().fd(), &tio), 0) << std::strerror(errno);
  return tio;
}

// The driver's DCB for the main window's settings: 9600 8N1, no handshake,
// neither DTR nor RTS.
Dcb windowDcb() {
  Dcb d;
  d.DCBlength = sizeof(Dcb);
  d.BaudRate = 9600;
  d.flags = serial::fBinary;
  d.XonLim = 512;
  d.XoffLim = 1;
  d.ByteSize = 8;
  d.Parity = serial::NOPARITY;
  d.StopBits = serial::ONESTOPBIT;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  return d;
}

// A call that blocks in the code under test ends the run instead of
// holding it for good.
extern "C" void onWatchdog(int) {
  static const char kMessage[] = "posix_platform_test: a serial call blocked; run stopped\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGALRM, onWatchdog);
    alarm(30);
    EXPECT_TRUE(pty_.ok()) << "no pseudo-terminal";
    setenv("BRONTEVALIS_PORTS", dir_.c_str(), 1);
  }
  void TearDown() override { alarm(0); }

  void link(const std::string& com, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + com).c_str()), 0) << std::strerror(errno);
  }

  // Reads through the platform until n bytes came or a read failed.
  std::string readPlatform(Handle h, std::size_t n) {
    std::string got;
    std::uint8_t buf[4096];
    for (int i = 0; i < kReadCalls && got.size() < n; ++i) {
      std::uint32_t count = 0;
      if (!platform_.ReadFile(h, buf, sizeof buf, count)) break;
      got.append(reinterpret_cast<const char*>(buf), count);
    }
    return got;
  }

  EnvGuard portsEnv_{"BRONTEVALIS_PORTS"};
  TempDir tmp_{"bv-posix"};
  const std::string dir_ = tmp_.path();
  PtyPair pty_;
  PosixPlatform platform_;
};

TEST_F(PosixPlatformTest, OpensTheLinkedPortAndRefusesOtherNames) {
  link("COM3", pty_.slavePath());
  link("COM6", dir_ + "/no-such-device");
  const std::string plainFile = dir_ + "/plain";
  ASSERT_EQ(::close(::open(plainFile.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  link("COM7", plainFile);

  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  const PosixPlatform::Applied* rec = platform_.applied(h);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->name, "COM3");
  EXPECT_EQ(rec->path, dir_ + "/COM3");
  EXPECT_TRUE(isatty(platform_.fdOf(h)));
  // The descriptor must not leak into programs the tool starts.
  EXPECT_NE(fcntl(platform_.fdOf(h), F_GETFD) & FD_CLOEXEC, 0);

  for (const char* name : {"COM6", "COM7", "COM0", "COM10", "com3", "COM", "", "LPT1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform_.CreateFile(name), INVALID_HANDLE_VALUE);
  }
}

TEST_F(PosixPlatformTest, HandleIsPositiveEvenOnDescriptorZero) {
  link("COM1", pty_.slavePath());
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ::close(STDIN_FILENO);
  const Handle h = platform_.CreateFile("COM1");
  const int fd = platform_.fdOf(h);
  const bool closed = platform_.CloseHandle(h);
  dup2(savedStdin, STDIN_FILENO);
  ::close(savedStdin);
  EXPECT_EQ(fd, 0);
  EXPECT_GT(h, 0);
  EXPECT_TRUE(closed);
}

TEST_F(PosixPlatformTest, OperationsOnUnknownHandlesFail) {
  std::uint8_t buf[4] = {};
  std::uint32_t count = 7;
  std::uint32_t errors = 0;
  serial::ComStat stat;
  for (Handle h : {Handle{0}, INVALID_HANDLE_VALUE, Handle{42}}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(platform_.SetCommState(h, windowDcb()));
    EXPECT_FALSE(platform_.PurgeComm(h, serial::PURGE_RXCLEAR));
    EXPECT_FALSE(platform_.SetupComm(h, 2048, 2048));
    EXPECT_FALSE(platform_.SetCommTimeouts(h, {}));
    EXPECT_FALSE(platform_.ReadFile(h, buf, sizeof buf, count));
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_FALSE(platform_.WriteFile(h, buf, sizeof buf, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(platform_.ClearCommError(h, errors, stat));
    EXPECT_FALSE(platform_.WaitOutputRoom(h, 60'000));
    EXPECT_FALSE(platform_.WaitOutputDrain(h, 60'000));
    EXPECT_FALSE(platform_.CloseHandle(h));
    EXPECT_EQ(platform_.applied(h), nullptr);
  }
}

TEST_F(PosixPlatformTest, BytesTravelBothWaysUntranslated) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));

  // Line ends, NUL, the flow-control and signal characters and 8-bit bytes
  // would each be eaten or changed by a terminal left in cooked mode.
  const std::string awkward("$04*\r\n\x00\x03\x04\x11\x13\x1a\x7f\xff\x80 x", 17);

  std::uint32_t written = 0;
  ASSERT_TRUE(platform_.WriteFile(h, reinterpret_cast<const std::uint8_t*>(awkward.data()),
                                  static_cast<std::uint32_t>(awkward.size()), written));
  EXPECT_EQ(written, awkward.size());
  EXPECT_EQ(pty_.master().receive(awkward.size()), awkward);

  pty_.master().send(awkward);
  EXPECT_EQ(readPlatform(h, awkward.size()), awkward);

  // Nothing came back: the line does not echo.
  pty_.master().send("$03*");
  EXPECT_EQ(readPlatform(h, 4), "$03*");
  std::uint32_t errors = 0;
  serial::ComStat stat;
  ASSERT_TRUE(platform_.ClearCommError(h, errors, stat));
  EXPECT_EQ(stat.cbOutQue, 0u);
  int pending = -1;
  ASSERT_EQ(ioctl(pty_.master().fd(), FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0);
}

TEST_F(PosixPlatformTest, ReadReturnsNothingWhenNothingCame) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  std::uint8_t buf[16];
  std::uint32_t count = 99;
  EXPECT_TRUE(platform_.ReadFile(h, buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(PosixPlatformTest, ReadTakesAtMostTheLengthAsked) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));
  pty_.master().send("ABCDEFGH");

  std::string got;
  std::uint8_t buf[8] = {};
  for (int i = 0; i < kReadCalls && got.size() < 8; ++i) {
    std::uint32_t count = 0;
    ASSERT_TRUE(platform_.ReadFile(h, buf, 3, count));
    ASSERT_LE(count, 3u);
    got.append(reinterpret_cast<const char*>(buf), count);
  }
  EXPECT_EQ(got, "ABCDEFGH");
}

TEST_F(PosixPlatformTest, OpenLeavesTheLineRawBeforeAnySettings) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  const termios tio = settingsOf(pty_);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(PosixPlatformTest, WindowSettingsShowOnTheLine) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  // A pseudo-terminal refuses the DTR and RTS requests; that fails nothing.
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));

  const termios tio = settingsOf(pty_);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
  EXPECT_EQ(tio.c_iflag &
                (IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | BRKINT | PARMRK),
            0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  ASSERT_TRUE(posix_test::lineSpeeds(pty_.master().fd(), in, out));
  EXPECT_EQ(out, 9600u);
  EXPECT_EQ(in, 9600u);
}

TEST_F(PosixPlatformTest, EveryRateOfTheTableReachesTheLine) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  // 14400 and 56000 have no Bxxx constant; the last one shows a change from
  // an arbitrary rate back to a standard one.
  for (std::uint32_t baud : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u,
                             56000u, 57600u, 115200u, 9600u}) {
    SCOPED_TRACE(baud);
    Dcb d = windowDcb();
    d.BaudRate = baud;
    ASSERT_TRUE(platform_.SetCommState(h, d));
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    ASSERT_TRUE(posix_test::lineSpeeds(pty_.master().fd(), in, out));
    EXPECT_EQ(out, baud);
    EXPECT_EQ(in, baud);
    // The other settings survive the rate change.
    const termios tio = settingsOf(pty_);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(tio.c_lflag & ICANON, 0u);
  }
}

struct DcbCase {
  const char* what;
  std::uint32_t baud;
  std::uint8_t byteSize, parity, stopBits;
  std::uint32_t flags;
  tcflag_t cflagSet;  // expected set among kCflagChecked
  tcflag_t iflagSet;  // expected set among kIflagChecked
};

constexpr tcflag_t kCflagChecked = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kIflagChecked = IXON | IXOFF | INPCK;
constexpr std::uint32_t kRtsHandshake = serial::RTS_CONTROL_HANDSHAKE << serial::fRtsControlShift;
constexpr std::uint32_t kDtrOn = serial::DTR_CONTROL_ENABLE << serial::fDtrControlShift;

const DcbCase kDcbCases[] = {
    {"7E2", 9600, 7, serial::EVENPARITY, serial::TWOSTOPBITS, serial::fBinary,
     CS7 | PARENB | CSTOPB, 0},
    {"8O1", 19200, 8, serial::ODDPARITY, serial::ONESTOPBIT, serial::fBinary, CS8 | PARENB | PARODD,
     0},
    {"7M1", 4800, 7, serial::MARKPARITY, serial::ONESTOPBIT, serial::fBinary,
     CS7 | PARENB | PARODD | CMSPAR, 0},
    {"7S1", 2400, 7, serial::SPACEPARITY, serial::ONESTOPBIT, serial::fBinary,
     CS7 | PARENB | CMSPAR, 0},
    {"5N1.5", 110, 5, serial::NOPARITY, serial::ONE5STOPBITS, serial::fBinary, CS5 | CSTOPB, 0},
    {"8N1.5 gives two", 9600, 8, serial::NOPARITY, serial::ONE5STOPBITS, serial::fBinary,
     CS8 | CSTOPB, 0},
    {"6N1", 300, 6, serial::NOPARITY, serial::ONESTOPBIT, serial::fBinary, CS6, 0},
    {"parity checked", 9600, 8, serial::EVENPARITY, serial::ONESTOPBIT,
     serial::fBinary | serial::fParity, CS8 | PARENB, INPCK},
    {"RTS/CTS", 38400, 8, serial::NOPARITY, serial::ONESTOPBIT,
     serial::fBinary | serial::fOutxCtsFlow | kRtsHandshake, CS8 | CRTSCTS, 0},
    {"XON/XOFF", 57600, 8, serial::NOPARITY, serial::ONESTOPBIT,
     serial::fBinary | serial::fOutX | serial::fInX, CS8, IXON | IXOFF},
    {"DTR on", 9600, 8, serial::NOPARITY, serial::ONESTOPBIT, serial::fBinary | kDtrOn, CS8, 0},
    {"14400", 14400, 8, serial::NOPARITY, serial::ONESTOPBIT, serial::fBinary, CS8, 0},
    {"56000 7O2", 56000, 7, serial::ODDPARITY, serial::TWOSTOPBITS, serial::fBinary,
     CS7 | PARENB | PARODD | CSTOPB, 0},
};

Dcb dcbOf(const DcbCase& c) {
  Dcb d = windowDcb();
  d.BaudRate = c.baud;
  d.ByteSize = c.byteSize;
  d.Parity = c.parity;
  d.StopBits = c.stopBits;
  d.flags = c.flags;
  return d;
}

// Every setting, from a terminal in the state a serial port is usually found
// in (cooked, echoing, 38400 baud).
TEST(PosixTermios, DcbVariantsMapToTermios) {
  namespace pd = serial::posix_detail;
  for (const DcbCase& c : kDcbCases) {
    SCOPED_TRACE(c.what);
    const Dcb d = dcbOf(c);
    ASSERT_TRUE(pd::dcbIsValid(d));
    termios tio{};
    tio.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_lflag = ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
    tio.c_cflag = CS8 | CREAD | HUPCL | PARENB | CSTOPB;
    cfsetospeed(&tio, B38400);
    cfsetispeed(&tio, B38400);
    pd::applyDcb(d, tio);
    EXPECT_EQ(tio.c_cflag & kCflagChecked, c.cflagSet);
    EXPECT_EQ(tio.c_iflag & kIflagChecked, c.iflagSet);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXANY | BRKINT), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    if ((c.flags & (serial::fOutX | serial::fInX)) != 0) {
      EXPECT_EQ(tio.c_cc[VSTART], 0x11);
      EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    }
    const speed_t speed = pd::standardSpeed(c.baud);
    // Rates without a constant leave the speed to the arbitrary-rate path.
    EXPECT_EQ(cfgetospeed(&tio), speed == B0 ? B38400 : speed);
    EXPECT_EQ(speed == B0, c.baud == 14400 || c.baud == 56000);
  }
}

// The same on a pseudo-terminal, which keeps all but the character size and
// parity enable (it forces CS8 and no parity), and shows arbitrary rates.
TEST_F(PosixPlatformTest, DcbVariantsReachTheLine) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  const tcflag_t ptyKeeps = kCflagChecked & ~(CSIZE | PARENB);
  for (const DcbCase& c : kDcbCases) {
    SCOPED_TRACE(c.what);
    const Dcb d = dcbOf(c);
    ASSERT_TRUE(platform_.SetCommState(h, d));
    const termios tio = settingsOf(pty_);
    EXPECT_EQ(tio.c_cflag & ptyKeeps, c.cflagSet & ptyKeeps);
    EXPECT_EQ(tio.c_iflag & kIflagChecked, c.iflagSet);
    if ((c.flags & (serial::fOutX | serial::fInX)) != 0) {
      EXPECT_EQ(tio.c_cc[VSTART], 0x11);
      EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    }
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    ASSERT_TRUE(posix_test::lineSpeeds(pty_.master().fd(), in, out));
    EXPECT_EQ(out, c.baud);
    EXPECT_EQ(in, c.baud);
    ASSERT_NE(platform_.applied(h), nullptr);
    EXPECT_EQ(platform_.applied(h)->dcb, d);
  }
}

TEST_F(PosixPlatformTest, ImpossibleSettingsAreRefusedAndTheOldOnesStay) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));

  struct Bad {
    const char* what;
    void (*spoil)(Dcb&);
  };
  const Bad cases[] = {
      {"rate 0", [](Dcb& d) { d.BaudRate = 0; }},
      {"4 data bits", [](Dcb& d) { d.ByteSize = 4; }},
      {"9 data bits", [](Dcb& d) { d.ByteSize = 9; }},
      {"parity 5", [](Dcb& d) { d.Parity = 5; }},
      {"stop bits 3", [](Dcb& d) { d.StopBits = 3; }},
      {"XON equals XOFF",
       [](Dcb& d) {
         d.flags |= serial::fOutX;
         d.XoffChar = d.XonChar;
       }},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    Dcb d = windowDcb();
    d.BaudRate = 19200;
    c.spoil(d);
    EXPECT_FALSE(platform_.SetCommState(h, d));
    const termios tio = settingsOf(pty_);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(tio.c_iflag & IXON, 0u);
    EXPECT_EQ(platform_.applied(h)->dcb, windowDcb());
  }
}

TEST_F(PosixPlatformTest, QueueSizesAndTimeoutsAreRecorded) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  const PosixPlatform::Applied* rec = platform_.applied(h);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->dcb.has_value());
  EXPECT_FALSE(rec->queues.has_value());
  EXPECT_FALSE(rec->timeouts.has_value());

  Dcb d = windowDcb();
  d.XonLim = 64;
  ASSERT_TRUE(platform_.SetCommState(h, d));
  ASSERT_TRUE(platform_.SetupComm(h, 256, 1024));
  const serial::CommTimeouts t{1, 0, 1, 0, 0};
  ASSERT_TRUE(platform_.SetCommTimeouts(h, t));

  ASSERT_TRUE(rec->dcb.has_value());
  EXPECT_EQ(rec->dcb->XonLim, 64);
  EXPECT_EQ(rec->dcb->XoffLim, 1);
  ASSERT_TRUE(rec->queues.has_value());
  EXPECT_EQ(rec->queues->inQueue, 256u);
  EXPECT_EQ(rec->queues->outQueue, 1024u);
  EXPECT_EQ(rec->timeouts, t);
}

TEST_F(PosixPlatformTest, PurgeDiscardsPendingInput) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));
  pty_.master().send("stale");

  // Wait until the bytes are in the input queue, without reading them.
  std::uint32_t errors = 0;
  serial::ComStat stat;
  pollfd pfd{platform_.fdOf(h), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, kWaitMs), 1);
  ASSERT_TRUE(platform_.ClearCommError(h, errors, stat));
  EXPECT_EQ(stat.cbInQue, 5u);

  EXPECT_TRUE(platform_.PurgeComm(h, serial::PURGE_RXABORT | serial::PURGE_RXCLEAR));
  ASSERT_TRUE(platform_.ClearCommError(h, errors, stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  std::uint8_t buf[16];
  std::uint32_t count = 0;
  EXPECT_TRUE(platform_.ReadFile(h, buf, sizeof buf, count));
  EXPECT_EQ(count, 0u);

  // The other purges succeed on a pseudo-terminal too.
  EXPECT_TRUE(platform_.PurgeComm(h, serial::PURGE_TXABORT | serial::PURGE_TXCLEAR));
  EXPECT_TRUE(platform_.PurgeComm(h, 0x000F));
  EXPECT_TRUE(platform_.PurgeComm(h, 0));
}

TEST_F(PosixPlatformTest, WriteToAStalledLineReturnsInsteadOfBlocking) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));

  // The device reads nothing: the queue fills and then a write moves no
  // bytes but still returns, successfully.
  const std::vector<std::uint8_t> chunk(4096, 'x');
  std::uint64_t total = 0;
  bool stalled = false;
  for (int i = 0; i < 4096 && !stalled; ++i) {
    std::uint32_t written = 0;
    ASSERT_TRUE(
        platform_.WriteFile(h, chunk.data(), static_cast<std::uint32_t>(chunk.size()), written));
    total += written;
    stalled = written == 0;
  }
  ASSERT_TRUE(stalled) << "the pseudo-terminal took " << total << " bytes without filling";
  // Waiting for room on a full queue is no failure, whether it runs out or
  // the kernel makes room meanwhile.
  EXPECT_TRUE(platform_.WaitOutputRoom(h, 20));
  std::uint32_t written = 0;

  // Once the device reads, the wait ends and writing moves bytes again. A
  // pseudo-terminal queues nothing on our side, so there is nothing to drain.
  EXPECT_EQ(pty_.master().receive(total).size(), total);
  EXPECT_TRUE(platform_.WaitOutputRoom(h, kWaitMs));
  EXPECT_TRUE(platform_.WriteFile(h, chunk.data(), 10, written));
  EXPECT_EQ(written, 10u);
  EXPECT_TRUE(platform_.WaitOutputDrain(h, kWaitMs));
}

TEST_F(PosixPlatformTest, FarEndClosingFailsReadsAndWritesWithoutWaiting) {
  link("COM3", pty_.slavePath());
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);
  ASSERT_TRUE(platform_.SetCommState(h, windowDcb()));
  pty_.closeMaster();

  // Each call returns at once; a failure must come within a few calls.
  std::uint8_t buf[64];
  bool readFailed = false;
  for (int i = 0; i < 100 && !readFailed; ++i) {
    std::uint32_t count = 99;
    readFailed = !platform_.ReadFile(h, buf, sizeof buf, count);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_TRUE(readFailed);

  std::uint32_t written = 99;
  const std::uint8_t frame[] = {'$', '0', '4', '*'};
  EXPECT_FALSE(platform_.WriteFile(h, frame, sizeof frame, written));
  EXPECT_EQ(written, 0u);

  // The queue query fails, and neither wait of a send waits: the driver
  // ends its send at once.
  std::uint32_t errors = 0;
  serial::ComStat stat;
  EXPECT_FALSE(platform_.ClearCommError(h, errors, stat));
  EXPECT_FALSE(platform_.WaitOutputRoom(h, 60'000));
  EXPECT_FALSE(platform_.WaitOutputDrain(h, 60'000));
  EXPECT_TRUE(platform_.CloseHandle(h));
}

// Ways in which the port can already be taken when CreateFile runs.
TEST_F(PosixPlatformTest, PortIsHeldExclusively) {
  link("COM3", pty_.slavePath());
  link("COM4", pty_.slavePath());  // another name for the same device
  const Handle h = platform_.CreateFile("COM3");
  ASSERT_GT(h, 0);

  EXPECT_EQ(platform_.CreateFile("COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform_.CreateFile("COM4"), INVALID_HANDLE_VALUE);
  {
    PosixPlatform other;
    EXPECT_EQ(other.CreateFile("COM3"), INVALID_HANDLE_VALUE);
  }

  // Another program: without privileges TIOCEXCL stops its open; root gets
  // through that, but not past the lock.
  const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    EXPECT_EQ(errno, EBUSY);
  } else {
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    ::close(fd);
  }

  // The failed attempts took nothing away from the holder.
  std::uint32_t written = 0;
  const std::uint8_t frame[] = {'$', '0', '4', '*'};
  EXPECT_TRUE(platform_.WriteFile(h, frame, sizeof frame, written));
  EXPECT_EQ(pty_.master().receive(4), "$04*");

  ASSERT_TRUE(platform_.CloseHandle(h));
  const Handle again = platform_.CreateFile("COM4");
  EXPECT_GT(again, 0);
  EXPECT_NE(again, h);
  EXPECT_FALSE(platform_.CloseHandle(h));  // stale handle
  ASSERT_TRUE(platform_.CloseHandle(again));

  // A platform's destructor releases what it still holds.
  {
    PosixPlatform other;
    EXPECT_GT(other.CreateFile("COM3"), 0);
  }
  const Handle third = platform_.CreateFile("COM3");
  EXPECT_GT(third, 0);
}

TEST_F(PosixPlatformTest, RefusesPortsOtherProgramsHold) {
  link("COM3", pty_.slavePath());
  const int other = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);

  // A program that locks the device.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(platform_.CreateFile("COM3"), INVALID_HANDLE_VALUE);
  ASSERT_EQ(flock(other, LOCK_UN), 0);

  // A program that marks it exclusive, which root could open anyway. The
  // refusal must leave its mark in place.
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_EQ(platform_.CreateFile("COM3"), INVALID_HANDLE_VALUE);
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0);
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  ::close(other);

  const Handle h = platform_.CreateFile("COM3");
  EXPECT_GT(h, 0);
}

TEST(PosixPlatformClock, TickCountFollowsTheMonotonicClock) {
  PosixPlatform platform;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto before = static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  const std::uint32_t tick = platform.GetTickCount();
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto after = static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  // Differences, so that a wrap of the 32-bit count between the readings
  // does not matter.
  EXPECT_LE(static_cast<std::uint32_t>(tick - before), static_cast<std::uint32_t>(after - before));
}

class PortNamesTest : public ::testing::Test {
 protected:
  EnvGuard portsEnv_{"BRONTEVALIS_PORTS"};
  EnvGuard homeEnv_{"HOME"};
  TempDir tmp_{"bv-posix"};
  const std::string dir_ = tmp_.path();
};

TEST_F(PortNamesTest, LinksOverrideAndOtherNamesFallBackToTtyS) {
  setenv("BRONTEVALIS_PORTS", dir_.c_str(), 1);
  ASSERT_EQ(symlink("/dev/null", (dir_ + "/COM3").c_str()), 0);
  // A link whose device is gone still claims its name.
  ASSERT_EQ(symlink((dir_ + "/unplugged").c_str(), (dir_ + "/COM5").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_ + "/COM10").c_str()), 0);

  EXPECT_EQ(serial::portsDirectory(), dir_);
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},  {"COM2", "/dev/ttyS1"},   {"COM3", dir_ + "/COM3"},
      {"COM4", "/dev/ttyS3"},  {"COM5", dir_ + "/COM5"}, {"COM9", "/dev/ttyS8"},
      {"COM0", std::nullopt},  {"COM10", std::nullopt},  {"com3", std::nullopt},
      {"COM3 ", std::nullopt}, {" COM3", std::nullopt},  {"COM", std::nullopt},
      {"", std::nullopt},      {"LPT1", std::nullopt},   {"COMa", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serial::devicePathFor(c.name), c.path);
  }
}

TEST_F(PortNamesTest, DefaultDirectoryIsUnderHome) {
  setenv("HOME", dir_.c_str(), 1);
  const std::string ports = dir_ + "/.config/brontevalis/ports";
  for (bool emptyVariable : {false, true}) {
    SCOPED_TRACE(emptyVariable);
    if (emptyVariable) {
      setenv("BRONTEVALIS_PORTS", "", 1);
    } else {
      unsetenv("BRONTEVALIS_PORTS");
    }
    EXPECT_EQ(serial::portsDirectory(), ports);
    EXPECT_EQ(serial::devicePathFor("COM2"), "/dev/ttyS1");
  }
  std::filesystem::create_directories(ports);
  ASSERT_EQ(symlink("/dev/null", (ports + "/COM2").c_str()), 0);
  EXPECT_EQ(serial::devicePathFor("COM2"), ports + "/COM2");
  EXPECT_EQ(serial::devicePathFor("COM8"), "/dev/ttyS7");
}

}  // namespace
