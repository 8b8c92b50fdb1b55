// TSerialPortDriver against the recording in-memory line, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/SerialPortDriver.h"
#include "serial/memory/memory_line.h"
#include "ui/headless/headless.h"

namespace {

using namespace serial;
using Op = MemoryLine::Op;

// Each test gets a fresh virtual-time loop, an in-memory line with COM1 to COM9 registered, and a
// driver over both; events records every delivered chunk in order.
struct DriverFixture : ::testing::Test {
  ui::headless::Loop loop;
  MemoryLine line{loop};
  // Declared after loop and line, so it is constructed after them and destroyed before them.
  TSerialPortDriver rs{nullptr, line, loop};
  std::vector<std::string> events;

  DriverFixture() {
    for (int i = 1; i <= 9; ++i) line.addPort("COM" + std::to_string(i));
    // Besides recording the data, the handler checks that the driver passes itself as sender.
    // Keeping each chunk separately lets tests see where ticks split a reply.
    rs.setOnReceiveData([this](loop::TObject* sender, const void* p, std::int32_t n) {
      EXPECT_EQ(sender, &rs);
      events.emplace_back(static_cast<const char*>(p), static_cast<std::size_t>(n));
    });
  }
  // The window's own three settings.
  void windowSettings() {
    rs.setComPortPollingDelay(10);
    rs.setEnableDTROnOpen(false);
    rs.setOutputTimeout(8000);
  }
  // Uses back() on the recorded SetCommState calls, so at least one Connect or reapplication must
  // have happened first.
  Dcb lastDcb() const { return line.callsOf(Op::SetCommState).back().dcb; }
};

// A closed driver holds its defaults and touches no port: SendData returns 0, SendString fails for
// a nonempty text but succeeds for an empty one, and no tick runs.
TEST_F(DriverFixture, ANewDriverIsClosedWithItsDefaults) {
  EXPECT_FALSE(rs.Connected());
  EXPECT_EQ(rs.PortHandle(), 0);
  EXPECT_EQ(rs.ComPort(), TComPortNumber::pnCOM2);
  EXPECT_EQ(rs.ComPortSpeed(), TComPortBaudRate::br9600);
  EXPECT_EQ(rs.ComPortDataBits(), TComPortDataBits::db8BITS);
  EXPECT_EQ(rs.ComPortStopBits(), TComPortStopBits::sb1BITS);
  EXPECT_EQ(rs.ComPortParity(), TComPortParity::ptNONE);
  EXPECT_EQ(rs.ComPortHwHandshaking(), TComPortHwHandshaking::hhNONE);
  EXPECT_EQ(rs.ComPortSwHandshaking(), TComPortSwHandshaking::shNONE);
  EXPECT_EQ(rs.ComPortInBufSize(), 2048);
  EXPECT_EQ(rs.ComPortOutBufSize(), 2048);
  EXPECT_EQ(rs.ComPortPollingDelay(), 50);
  EXPECT_TRUE(rs.EnableDTROnOpen());
  EXPECT_EQ(rs.OutputTimeout(), 4000);
  EXPECT_EQ(rs.ReadBufferSize(), 2048u);
  EXPECT_EQ(rs.OutputFreeSpace(), 65535);
  const char data[] = "$04*";
  EXPECT_EQ(rs.SendData(data, 4), 0);
  EXPECT_EQ(rs.SendData(data, 0), 0);
  EXPECT_FALSE(rs.SendString("$04*"));
  EXPECT_TRUE(rs.SendString(""));
  EXPECT_TRUE(line.calls().empty());
  EXPECT_FALSE(rs.TickReceiver().enabled());
}

TEST(DriverNames, PortNamesAndBaudTable) {
  EXPECT_EQ(deviceName(TComPortNumber::pnCOM1), "COM1");
  EXPECT_EQ(deviceName(TComPortNumber::pnCOM9), "COM9");
  const std::uint32_t baud[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                14400, 19200, 38400, 56000, 57600, 115200};
  // Enumerator i indexes baud[i], so the order of TComPortBaudRate must match this list of rates.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(baudOf(static_cast<TComPortBaudRate>(i)), baud[i]);
}

// Connect opens by device name, applies the DCB, purges both queues, sizes them from the buffer
// settings and sets timeouts, in that order, then starts the tick at the polling delay.
TEST_F(DriverFixture, ConnectPassesTheWindowSettingsToThePlatform) {
  windowSettings();
  rs.setComPort(TComPortNumber::pnCOM3);
  ASSERT_TRUE(rs.Connect());
  EXPECT_TRUE(rs.Connected());
  const auto& c = line.calls();
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(c[0].op, Op::CreateFile);
  EXPECT_EQ(c[0].name, "COM3");
  EXPECT_EQ(c[1].op, Op::SetCommState);
  EXPECT_EQ(c[2].op, Op::PurgeComm);
  EXPECT_EQ(c[2].a, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  EXPECT_EQ(c[3].op, Op::SetupComm);
  EXPECT_EQ(c[3].a, 2048u);
  EXPECT_EQ(c[3].b, 2048u);
  EXPECT_EQ(c[4].op, Op::SetCommTimeouts);
  EXPECT_EQ(c[4].timeouts, (CommTimeouts{1, 0, 1, 0, 0}));

  const Dcb dcb = c[1].dcb;
  EXPECT_EQ(dcb.DCBlength, sizeof(Dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  // DTR is off here; the next test shows the 0x0010 bit appears only while EnableDTROnOpen is
  // true.
  EXPECT_EQ(dcb.flags, 0x0001u);
  // XonLim is a quarter of the input buffer size: 2048 gives 512, and 256 gives 64 in a later
  // test.
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 1);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0);
  EXPECT_EQ(dcb.EvtChar, 0);
  EXPECT_TRUE(rs.TickReceiver().enabled());
  EXPECT_EQ(rs.TickReceiver().interval(), 10u);
}

// Each case builds its own loop, line and driver, so one case's settings cannot carry into the
// next. The expected flags add 0x2004 for RTS/CTS or 0x0300 for XON/XOFF to the default 0x0011.
TEST_F(DriverFixture, DcbFollowsEveryLineSetting) {
  struct Case {
    const char* what;
    void (*set)(TSerialPortDriver&);
    std::uint32_t flags;
    std::uint32_t baud;
    std::uint8_t byteSize, parity, stopBits;
  } cases[] = {
      {"defaults (DTR raised)", [](TSerialPortDriver&) {}, 0x0011, 9600, 8, 0, 0},
      {"no DTR", [](TSerialPortDriver& d) { d.setEnableDTROnOpen(false); }, 0x0001, 9600, 8, 0, 0},
      {"RTS/CTS",
       [](TSerialPortDriver& d) { d.setComPortHwHandshaking(TComPortHwHandshaking::hhRTSCTS); },
       0x0011 + 0x2004, 9600, 8, 0, 0},
      {"XON/XOFF",
       [](TSerialPortDriver& d) { d.setComPortSwHandshaking(TComPortSwHandshaking::shXONXOFF); },
       0x0011 + 0x0300, 9600, 8, 0, 0},
      {"7E2 at 115200",
       [](TSerialPortDriver& d) {
         d.setComPortSpeed(TComPortBaudRate::br115200);
         d.setComPortDataBits(TComPortDataBits::db7BITS);
         d.setComPortParity(TComPortParity::ptEVEN);
         d.setComPortStopBits(TComPortStopBits::sb2BITS);
       },
       0x0011, 115200, 7, 2, 2},
      {"5 bits, space parity, 1.5 stop, 110",
       [](TSerialPortDriver& d) {
         d.setComPortSpeed(TComPortBaudRate::br110);
         d.setComPortDataBits(TComPortDataBits::db5BITS);
         d.setComPortParity(TComPortParity::ptSPACE);
         d.setComPortStopBits(TComPortStopBits::sb1HALFBITS);
       },
       0x0011, 110, 5, 4, 1},
  };
  for (const Case& c : cases) {
    ui::headless::Loop l;
    MemoryLine m{l};
    m.addPort("COM2");
    TSerialPortDriver d{nullptr, m, l};
    c.set(d);
    ASSERT_TRUE(d.Connect()) << c.what;
    const Dcb dcb = m.callsOf(Op::SetCommState).back().dcb;
    EXPECT_EQ(dcb.flags, c.flags) << c.what;
    EXPECT_EQ(dcb.BaudRate, c.baud) << c.what;
    EXPECT_EQ(dcb.ByteSize, c.byteSize) << c.what;
    EXPECT_EQ(dcb.Parity, c.parity) << c.what;
    EXPECT_EQ(dcb.StopBits, c.stopBits) << c.what;
  }
}

// The input buffer size sets three things: SetupComm's input size, XonLim at a quarter of it, and
// the most bytes one tick delivers. Like the port, it is refused without error while open.
TEST_F(DriverFixture, InBufSizeIsTakenOnlyWhileClosedAndSetsXonLimQueueAndChunks) {
  rs.setComPortInBufSize(256);
  EXPECT_EQ(rs.ReadBufferSize(), 256u);
  rs.setComPort(TComPortNumber::pnCOM1);
  ASSERT_TRUE(rs.Connect());
  EXPECT_EQ(lastDcb().XonLim, 64);
  EXPECT_EQ(line.callsOf(Op::SetupComm).back().a, 256u);
  rs.setComPortInBufSize(1024);  // refused while open, silently
  rs.setComPort(TComPortNumber::pnCOM5);
  EXPECT_EQ(rs.ComPortInBufSize(), 256);
  EXPECT_EQ(rs.ComPort(), TComPortNumber::pnCOM1);
  EXPECT_EQ(rs.ReadBufferSize(), 256u);

  // 600 bytes waiting at a tick: it delivers exactly 256, the rest follow in
  // order on the next ticks.
  rs.setComPortPollingDelay(1000);
  std::string big;
  for (int i = 0; i < 600; ++i) big.push_back(static_cast<char>('A' + i % 26));
  line.deviceSend("COM1", big);
  // The new delay restarts the tick from now, so runFor(1000) reaches exactly one tick, after all
  // 600 bytes have arrived.
  loop.runFor(1000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], big.substr(0, 256));
  // Two more periods bring the remaining 344 bytes as 256 and then 88.
  loop.runFor(2000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], big.substr(256, 256));
  EXPECT_EQ(events[2], big.substr(512));
}

// The port setter is ignored without error while open, so after Disconnect the old port reopens;
// PortHandle reads 0 once closed.
TEST_F(DriverFixture, ComPortIsIgnoredWhileOpenAndTheOldPortReopens) {
  rs.setComPort(TComPortNumber::pnCOM4);
  ASSERT_TRUE(rs.Connect());
  rs.setComPort(TComPortNumber::pnCOM7);
  rs.Disconnect();
  EXPECT_EQ(rs.PortHandle(), 0);
  ASSERT_TRUE(rs.Connect());
  EXPECT_EQ(line.callsOf(Op::CreateFile).back().name, "COM4");
}

// A failed open leaves PortHandle at INVALID_HANDLE_VALUE rather than 0, yet Connected is false.
// Disconnect then closes nothing, and a later Connect tries the open again.
TEST_F(DriverFixture, FailedConnectStoresTheFailureValueAndRetriesLater) {
  line.setInUse("COM2", true);
  EXPECT_FALSE(rs.Connect());
  EXPECT_EQ(rs.PortHandle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(rs.Connected());
  EXPECT_FALSE(rs.TickReceiver().enabled());
  rs.Disconnect();  // nothing to do
  EXPECT_TRUE(line.callsOf(Op::CloseHandle).empty());
  EXPECT_EQ(line.callsOf(Op::SetCommState).size(), 0u);
  line.setInUse("COM2", false);
  EXPECT_TRUE(rs.Connect());
  EXPECT_EQ(line.callsOf(Op::CreateFile).size(), 2u);
}

// A second Connect while open returns true without any platform call, so the bytes already
// received are not purged.
TEST_F(DriverFixture, ConnectWhileOpenChangesNothing) {
  ASSERT_TRUE(rs.Connect());
  line.deviceSend("COM2", "$04", 0);
  // Ten character times let all three bytes arrive before the default 50 ms tick could read them.
  loop.runUntilUs(10 * MemoryLine::kCharUs);
  line.clearCalls();
  EXPECT_TRUE(rs.Connect());
  EXPECT_TRUE(line.calls().empty());
  EXPECT_EQ(line.pendingInput("COM2"), 3u);
}

// Writing any line setting while open reapplies the configuration even with an unchanged value:
// SetCommState, a purge of both queues, then SetupComm. That throws away both a frame still going
// out and a reply not yet read.
TEST_F(DriverFixture, LineSettingWritesReapplyWhileOpenEvenWithTheSameValue) {
  struct Case {
    const char* what;
    void (*write)(TSerialPortDriver&);
  } cases[] = {
      {"ComPortSpeed", [](TSerialPortDriver& d) { d.setComPortSpeed(d.ComPortSpeed()); }},
      {"ComPortDataBits", [](TSerialPortDriver& d) { d.setComPortDataBits(d.ComPortDataBits()); }},
      {"ComPortStopBits", [](TSerialPortDriver& d) { d.setComPortStopBits(d.ComPortStopBits()); }},
      {"ComPortParity", [](TSerialPortDriver& d) { d.setComPortParity(d.ComPortParity()); }},
      {"ComPortHwHandshaking",
       [](TSerialPortDriver& d) { d.setComPortHwHandshaking(d.ComPortHwHandshaking()); }},
      {"ComPortSwHandshaking",
       [](TSerialPortDriver& d) { d.setComPortSwHandshaking(d.ComPortSwHandshaking()); }},
  };
  ASSERT_TRUE(rs.Connect());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A reply has arrived, not yet polled; a frame is still going out.
    loop.runFor(50);
    line.deviceSend("COM2", "$0444*");
    // Seven character times let all six bytes arrive, far short of the next tick.
    loop.runFor(7 * MemoryLine::kCharUs / 1000.0);
    ASSERT_EQ(line.pendingInput("COM2"), 6u);
    // Holding the output keeps the four bytes written below in the queue, so the purge has
    // something to discard.
    line.holdOutput("COM2", loop.nowUs(), loop.nowUs() + 1'000'000);
    std::uint32_t written = 0;
    // Writes straight through the line rather than through SendData, which would wait for the
    // bytes to leave.
    ASSERT_TRUE(
        line.WriteFile(rs.PortHandle(), reinterpret_cast<const std::uint8_t*>("$04*"), 4, written));
    line.clearCalls();
    events.clear();
    c.write(rs);
    ASSERT_EQ(line.calls().size(), 3u);
    EXPECT_EQ(line.calls()[0].op, Op::SetCommState);
    EXPECT_EQ(line.calls()[0].dcb.flags, 0x0011u);
    EXPECT_EQ(line.calls()[1].op, Op::PurgeComm);
    EXPECT_EQ(line.calls()[1].a, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    EXPECT_EQ(line.calls()[2].op, Op::SetupComm);
    EXPECT_EQ(line.calls()[2].a, 2048u);
    EXPECT_EQ(line.calls()[2].b, 2048u);
    EXPECT_EQ(rs.OutputFreeSpace(), 2048);  // the frame going out was discarded
    loop.runFor(100);
    EXPECT_TRUE(events.empty());  // and so was the reply
  }
  line.clearCalls();
  rs.setEnableDTROnOpen(false);  // takes effect at the next application only
  rs.setOutputTimeout(100);
  EXPECT_TRUE(line.callsOf(Op::SetCommState).empty());
  rs.setComPortParity(TComPortParity::ptNONE);
  // The stored DTR setting has now been applied, so the DTR bit is gone from the flags.
  EXPECT_EQ(lastDcb().flags, 0x0001u);
}

// Changing the delay while open restarts the timer from now, while writing the same value keeps
// the next tick due at its original time. Here it stays due at 20000 us after 15 ms, then moves to
// 15000 + 30000 us when the delay changes to 30.
TEST_F(DriverFixture, PollingDelayRestartsTheTickOnlyOnAChange) {
  rs.setComPortPollingDelay(20);  // closed: stored
  ASSERT_TRUE(rs.Connect());
  EXPECT_EQ(rs.TickReceiver().interval(), 20u);
  loop.runFor(15);
  rs.setComPortPollingDelay(20);  // same value: the rhythm stays
  // dynamic_cast to a reference throws if the tick is not the headless VirtualTimer, the type that
  // exposes dueUs.
  const auto& tick = dynamic_cast<const ui::headless::VirtualTimer&>(rs.TickReceiver());
  EXPECT_EQ(tick.dueUs(), 20000);
  rs.setComPortPollingDelay(30);
  EXPECT_EQ(tick.dueUs(), 15000 + 30000);
  rs.Disconnect();
  EXPECT_FALSE(rs.TickReceiver().enabled());
}

// At a 10 ms delay, 100 ms gives ten reads, each asking for the full 2048-byte read buffer; reads
// that return nothing raise no event.
TEST_F(DriverFixture, TheTickReadsOncePerPeriodAndRaisesOnlyForBytes) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  line.clearCalls();
  loop.runFor(100);
  EXPECT_EQ(line.callsOf(Op::ReadFile).size(), 10u);
  for (const auto& c : line.callsOf(Op::ReadFile)) EXPECT_EQ(c.a, 2048u);
  EXPECT_TRUE(events.empty());
  // A reply on the line splits across ticks as the characters arrive.
  line.deviceSend("COM2", "$0312345678*");
  loop.runFor(40);
  std::string joined;
  for (const auto& e : events) joined += e;
  EXPECT_EQ(joined, "$0312345678*");
  // At least two events show that a tick delivers what has arrived so far rather than waiting for
  // a whole frame.
  EXPECT_GE(events.size(), 2u);
  // Without a handler the bytes are read and dropped.
  rs.setOnReceiveData(nullptr);
  line.deviceSend("COM2", "$0444*");
  loop.runFor(40);
  // Nothing left pending shows that the ticks still read from the line with no handler set.
  EXPECT_EQ(line.pendingInput("COM2"), 0u);
}

TEST_F(DriverFixture, SendDataResults) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  line.clearCalls();
  // Zero and negative lengths both return 0 before any platform call.
  EXPECT_EQ(rs.SendData("x", 0), 0);
  EXPECT_EQ(rs.SendData("x", -5), 0);
  EXPECT_TRUE(line.calls().empty());  // neither the port nor its queue touched
  // A send returns once its bytes have gone out on the line, about 1 ms a
  // character, so whatever follows it starts after the frame has left.
  const auto start = loop.nowUs();
  EXPECT_EQ(rs.SendData("$04*", 4), 4);
  EXPECT_EQ(line.deviceReceived("COM2"), "$04*");
  EXPECT_TRUE(rs.SendString("$1201*"));
  EXPECT_EQ(line.deviceReceived("COM2"), "$04*$1201*");
  // The queue is empty on return, so the whole 2048-byte output size is free again.
  EXPECT_EQ(rs.OutputFreeSpace(), 2048);
  const auto took = loop.nowUs() - start;
  // Ten characters went out in all, so at least ten character times passed.
  EXPECT_GE(took, 10 * MemoryLine::kCharUs);
  EXPECT_LT(took, 10 * MemoryLine::kCharUs + 1000);  // and not much more: a few queue queries
  // Each send reaches the line as a single write, in the order the sends were made.
  EXPECT_EQ(line.written("COM2"), (std::vector<std::string>{"$04*", "$1201*"}));
}

// With a zero character time the line drains instantly; the send makes no WaitOutputDrain call and
// costs at most two queue queries of time.
TEST_F(DriverFixture, OnAPseudoTerminalASendTakesNoTime) {
  windowSettings();
  line.setCharacterUs("COM2", 0);
  ASSERT_TRUE(rs.Connect());
  const auto start = loop.nowUs();
  EXPECT_TRUE(rs.SendString("$1201*"));
  EXPECT_EQ(line.deviceReceived("COM2"), "$1201*");
  EXPECT_LE(loop.nowUs() - start, 2 * MemoryLine::kQueryUs);
  EXPECT_TRUE(line.callsOf(Op::WaitOutputDrain).empty());
}

// With the queue full, SendData waits in WaitOutputRoom for OutputTimeout plus 1 ms (8001 for
// 8000), then returns 0 with nothing written.
TEST_F(DriverFixture, ASendIntoAFullQueueGivesUpAfterTheOutputTimeout) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  line.fillOutputQueue("COM2", 2048);
  line.clearCalls();
  const auto start = loop.nowUs();
  EXPECT_EQ(rs.SendData("$04*", 4), 0);
  const auto waited = loop.nowUs() - start;
  EXPECT_GT(waited, 8000 * 1000);
  EXPECT_LT(waited, 8002 * 1000);
  // It waited blocked, not by asking the queue over and over.
  EXPECT_LE(line.callsOf(Op::ClearCommError).size(), 3u);
  ASSERT_FALSE(line.callsOf(Op::WaitOutputRoom).empty());
  EXPECT_EQ(line.callsOf(Op::WaitOutputRoom).front().a, 8001u);
  EXPECT_FALSE(rs.SendString("$04*"));
  EXPECT_TRUE(line.written("COM2").empty());
}

// The time-out counts from the last progress: a send that goes out in pieces
// through a small queue may take longer than OutputTimeout in all.
TEST_F(DriverFixture, ASendThatProgressesInPiecesRunsAsLongAsItMoves) {
  // A 64-byte frame through a 16-byte queue with a 30 ms OutputTimeout has to go out in pieces, so
  // a send that completes takes longer than 30 ms overall.
  std::string frame;
  for (int i = 0; i < 64; ++i) frame.push_back(static_cast<char>('A' + i % 26));
  struct Case {
    const char* what;
    std::int64_t holdAfterUs, holdForUs;  // a pause of the line, from the start of the send
    std::int32_t result;
  } cases[] = {
      {"never stalls", 0, 0, 64},
      {"stalls shorter than the time-out", 20'000, 25'000, 64},
      // Twenty bytes went out before the pause, sixteen more wait in the queue.
      {"stalls longer than the time-out", 20'000, 60'000, -(20 + 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::headless::Loop l;
    MemoryLine m{l};
    m.addPort("COM2");
    TSerialPortDriver d{nullptr, m, l};
    d.setComPortOutBufSize(16);
    d.setOutputTimeout(30);
    ASSERT_TRUE(d.Connect());
    const auto start = l.nowUs();
    // A zero hold means the line never pauses.
    if (c.holdForUs > 0)
      m.holdOutput("COM2", start + c.holdAfterUs, start + c.holdAfterUs + c.holdForUs);
    EXPECT_EQ(d.SendData(frame.data(), 64), c.result);
    const std::string got = m.deviceReceived("COM2");
    if (c.result > 0) {
      EXPECT_EQ(got, frame);
      EXPECT_GT(l.nowUs() - start, 30'000);  // longer than OutputTimeout overall
    } else {
      // Whatever reached the device is a prefix of the frame: no byte was reordered or skipped.
      EXPECT_EQ(got, frame.substr(0, got.size()));
      // Given up OutputTimeout after the last byte went into the queue.
      const auto writes = m.callsOf(Op::WriteFile);
      // The time of the last write that queued at least one byte; the give-up time is measured
      // from it.
      std::int64_t lastProgressUs = 0;
      for (const auto& w : writes) {
        if (w.result > 0) lastProgressUs = w.atUs;
      }
      // Between 30 and 33 ms after that write, that is OutputTimeout plus slack for queue queries.
      EXPECT_GT(l.nowUs() - lastProgressUs, 30'000);
      EXPECT_LT(l.nowUs() - lastProgressUs, 33'000);
    }
  }
}

// The wait for the queue to empty after the last write follows the same
// rule: bytes leaving count as progress, a line that stops for longer than
// OutputTimeout ends the send with the negated count.
TEST_F(DriverFixture, TheWaitForTheLastBytesIsBoundedByTheOutputTimeout) {
  rs.setOutputTimeout(30);
  ASSERT_TRUE(rs.Connect());
  const auto start = loop.nowUs();
  line.holdOutput("COM2", start + 3 * MemoryLine::kCharUs, start + 1'000'000);
  // All six bytes entered the queue, so the result is -6 even though only three left it before the
  // hold.
  EXPECT_EQ(rs.SendData("$0508*", 6), -6);
  EXPECT_EQ(line.deviceReceived("COM2"), "$05");
  // OutputTimeout after the third byte left.
  EXPECT_GT(loop.nowUs() - start, 3 * MemoryLine::kCharUs + 30'000);
  EXPECT_LT(loop.nowUs() - start, 3 * MemoryLine::kCharUs + 33'000);
  // At most eight queue queries in over 30 ms shows that the drain wait blocks rather than
  // polling.
  EXPECT_LE(line.callsOf(Op::ClearCommError).size(), 8u);
}

TEST_F(DriverFixture, APartialSendThatStallsReturnsTheNegatedCount) {
  rs.setOutputTimeout(100);
  ASSERT_TRUE(rs.Connect());
  line.fillOutputQueue("COM2", 2046);  // room for two bytes, then stuck
  // Two bytes fit and the rest never do, so after OutputTimeout the result is -2 and only "$0" was
  // written.
  EXPECT_EQ(rs.SendData("$0508*", 6), -2);
  EXPECT_EQ(line.written("COM2"), (std::vector<std::string>{"$0"}));
}

TEST_F(DriverFixture, OutputFreeSpaceIsTakenModulo65536) {
  rs.setComPortOutBufSize(16);
  ASSERT_TRUE(rs.Connect());
  line.fillOutputQueue("COM2", 20);  // more waiting than the size asked for
  // With 20 bytes queued against a size of 16, 16 - 20 = -4 comes back as the uint16 value 65532.
  EXPECT_EQ(rs.OutputFreeSpace(), static_cast<std::uint16_t>(16 - 20));
  EXPECT_EQ(rs.OutputFreeSpace(), 65532);
}

TEST_F(DriverFixture, AVanishedDeviceNeitherHangsNorCrashes) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  // After vanish, queue queries fail; a send then ends at once with 0 and OutputFreeSpace reads 0,
  // while the driver stays connected until Disconnect.
  line.vanish("COM2");
  // The queue query fails: the device is gone, and the send ends at once
  // instead of waiting out OutputTimeout.
  const auto start = loop.nowUs();
  EXPECT_EQ(rs.SendData("$04*", 4), 0);
  EXPECT_LE(loop.nowUs() - start, MemoryLine::kQueryUs);
  EXPECT_TRUE(line.callsOf(Op::WaitOutputRoom).empty());
  EXPECT_TRUE(line.callsOf(Op::WaitOutputDrain).empty());
  EXPECT_EQ(rs.OutputFreeSpace(), 0);
  // Ticks go on, reads fail quietly.
  loop.runFor(100);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(rs.Connected());
  rs.Disconnect();
  EXPECT_FALSE(rs.Connected());
}

// A failing WriteFile ends the send after one attempt with 0, within one queue query's time.
TEST_F(DriverFixture, AFailingWriteEndsTheSendAtOnce) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  line.setWritesFail("COM2", true);
  const auto start = loop.nowUs();
  EXPECT_EQ(rs.SendData("$04*", 4), 0);
  EXPECT_LE(loop.nowUs() - start, MemoryLine::kQueryUs);
  EXPECT_EQ(line.callsOf(Op::WriteFile).size(), 1u);
  // Bytes that went before the failure stay sent and are counted.
  line.setWritesFail("COM2", false);
  // The queue is left with room for two bytes; once the stall is cleared the rest drain, and all
  // four bytes are counted.
  line.fillOutputQueue("COM2", 2046);
  line.clearCalls();
  line.setOutputStalled("COM2", false);
  EXPECT_EQ(rs.SendData("$04*", 4), 4);
}

// Disconnect only closes the handle; bytes still held in the output queue are neither waited for
// nor purged.
TEST_F(DriverFixture, DisconnectNeitherDrainsNorPurges) {
  windowSettings();
  ASSERT_TRUE(rs.Connect());
  line.holdOutput("COM2", loop.nowUs(), loop.nowUs() + 1'000'000);
  std::uint32_t written = 0;
  ASSERT_TRUE(
      line.WriteFile(rs.PortHandle(), reinterpret_cast<const std::uint8_t*>("$04*"), 4, written));
  line.clearCalls();
  rs.Disconnect();
  ASSERT_EQ(line.calls().size(), 1u);
  EXPECT_EQ(line.calls()[0].op, Op::CloseHandle);
}

// Delays 0, 5 and 10 all tick every 10 ms, giving ten reads in 100 ms, while ComPortPollingDelay
// still reports the value as set.
TEST_F(DriverFixture, APollingDelayUnderTenMillisecondsTicksEveryTen) {
  for (const std::uint16_t delay : {std::uint16_t{0}, std::uint16_t{5}, std::uint16_t{10}}) {
    SCOPED_TRACE(delay);
    rs.setComPortPollingDelay(delay);
    ASSERT_TRUE(rs.Connect());
    EXPECT_EQ(rs.ComPortPollingDelay(), delay);
    line.clearCalls();
    loop.runFor(100);
    EXPECT_EQ(line.callsOf(Op::ReadFile).size(), 10u);
    rs.Disconnect();
  }
}

// Receive maps to RXABORT|RXCLEAR and transmit to TXABORT|TXCLEAR, and PurgeComm is called even
// with 0 when both are false. While closed, neither PurgeQueues nor ApplySettings makes any call.
TEST_F(DriverFixture, PurgeFlags) {
  ASSERT_TRUE(rs.Connect());
  line.clearCalls();
  rs.PurgeQueues(true, false);
  rs.PurgeQueues(false, true);
  rs.PurgeQueues(false, false);
  const auto purges = line.callsOf(Op::PurgeComm);
  ASSERT_EQ(purges.size(), 3u);
  EXPECT_EQ(purges[0].a, PURGE_RXABORT | PURGE_RXCLEAR);
  EXPECT_EQ(purges[1].a, PURGE_TXABORT | PURGE_TXCLEAR);
  EXPECT_EQ(purges[2].a, 0u);
  rs.Disconnect();
  line.clearCalls();
  rs.PurgeQueues(true, true);
  rs.ApplySettings();
  EXPECT_TRUE(line.calls().empty());
}

// Deleting the owner also takes down the driver, which closes the port once and leaves no tick
// running; rs is never deleted on its own.
TEST(DriverOwnership, DestroyingTheOwnerClosesThePortAndStopsTheTick) {
  ui::headless::Loop loop;
  MemoryLine line{loop};
  line.addPort("COM2");
  auto* owner = new loop::TComponent(nullptr);
  auto* rs = new TSerialPortDriver(owner, line, loop);
  ASSERT_TRUE(rs->Connect());
  EXPECT_TRUE(line.isOpen("COM2"));
  delete owner;
  EXPECT_FALSE(line.isOpen("COM2"));
  EXPECT_EQ(line.callsOf(MemoryLine::Op::CloseHandle).size(), 1u);
  line.clearCalls();
  loop.runFor(200);
  EXPECT_TRUE(line.calls().empty());  // no tick left behind
}

}  // namespace
