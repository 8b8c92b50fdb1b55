// The simulated reader at the far end of the in-memory line: replies come
// back after the reply delay, character by character, and announcements go
// out when the card enters the field.
#include <gtest/gtest.h>

#include <string>

#include "serial/memory/memory_line.h"
#include "sim/line/line_adapter.h"

namespace {

// Virtual time the line reads its clock from; it moves only when a test sets now or when spendUs
// adds to it.
struct Clock : loop::VirtualTime {
  std::int64_t now = 0;
  std::int64_t nowUs() const override { return now; }
  void spendUs(std::int64_t us) override { now += us; }
};

struct LineAdapterTest : ::testing::Test {
  // The adapter is attached as the device behind "COM1" before the port is opened.
  LineAdapterTest() : line(clock) {
    line.addPort("COM1", &adapter);
    handle = line.CreateFile("COM1");
  }
  void send(const std::string& s) {
    std::uint32_t written = 0;
    ASSERT_TRUE(line.WriteFile(handle, reinterpret_cast<const std::uint8_t*>(s.data()),
                               static_cast<std::uint32_t>(s.size()), written));
  }
  // Moves the clock to the given time and returns the bytes that have arrived by then, up to 256.
  std::string readAt(std::int64_t us) {
    clock.now = us;
    std::uint8_t buf[256];
    std::uint32_t got = 0;
    EXPECT_TRUE(line.ReadFile(handle, buf, sizeof buf, got));
    return std::string(reinterpret_cast<char*>(buf), got);
  }

  Clock clock;
  serial::MemoryLine line;
  sim::LineAdapter adapter;
  serial::Handle handle = 0;
};

TEST_F(LineAdapterTest, ReplyStartsAfterTheDelayFromTheFramesLastByte) {
  adapter.insertCard(sim::Card::defaultCard());
  send("$04*");
  // "$04*" is four characters, so its last byte is sent at 4 × kCharUs; the six-character reply
  // "$0408*" begins after the reply delay and takes one character time per byte.
  const std::int64_t frameEnd = 4 * serial::MemoryLine::kCharUs;
  const std::int64_t replyEnd =
      frameEnd + sim::LineAdapter::kDefaultReplyDelayUs + 6 * serial::MemoryLine::kCharUs;
  // One microsecond early, only five of the six characters have arrived.
  EXPECT_EQ(readAt(replyEnd - 1), "$0408");
  EXPECT_EQ(readAt(replyEnd), "*");
  EXPECT_EQ(line.deviceReceived("COM1"), "$04*");
}

TEST_F(LineAdapterTest, EachFrameIsAnsweredAndNoCardMeansSilence) {
  adapter.setReplyDelayUs(5'000);
  adapter.insertCard(sim::Card::defaultCard());
  send("$04*$03*$01*");
  // With a 5 ms delay, all three replies have arrived well before 200 ms.
  EXPECT_EQ(readAt(200'000), "$0408*$03DEADBEEF*$01READY-MAN*");
  adapter.removeCard();
  send("$04*$03*");
  // With the card removed, type and uid frames get no reply at all.
  EXPECT_EQ(readAt(400'000), "");
}

TEST_F(LineAdapterTest, AutomaticModeAnnouncesTheCardAtTheCurrentTime) {
  send("$1200*");
  // "$1200*" switches automatic mode on, confirmed by "$120000*".
  EXPECT_EQ(readAt(100'000), "$120000*");
  clock.now = 150'000;
  adapter.insertCard(sim::Card::defaultCard());  // the line is known from onBytes
  const std::string announcement = "$0408*$03DEADBEEF*";
  // The announcement starts at the time of insertion and arrives one character time per byte.
  EXPECT_EQ(readAt(150'000 +
                   static_cast<std::int64_t>(announcement.size()) * serial::MemoryLine::kCharUs),
            announcement);
}

}  // namespace
