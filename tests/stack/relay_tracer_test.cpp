// The relay's trace: frames cut out of the byte stream in any chunking, every
// byte outside a frame shown as noise, and replies timed against the latest
// command with their code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/posix/relay.h"

namespace {

using sim::Direction;
using sim::FrameTracer;
using sim::TraceLine;
using Kind = TraceLine::Kind;

// Short names for the two directions; the tracer keeps a separate frame assembler for each, so a
// test can interleave them.
constexpr Direction kHost = Direction::kHostToReader;
constexpr Direction kReader = Direction::kReaderToHost;

// Feeds `chunks` one after another (the i-th at time i ms) and collects the
// lines.
std::vector<TraceLine> feedAll(FrameTracer& tracer, Direction d,
                               const std::vector<std::string>& chunks) {
  std::vector<TraceLine> lines;
  std::int64_t t = 0;
  for (const auto& chunk : chunks) {
    for (auto& line : tracer.feed(d, chunk, t)) lines.push_back(std::move(line));
    // Stamps are in microseconds, as in the timing test, where 25'400 minus 5'000 shows as "+20.4
    // ms". Each chunk therefore lands one millisecond after the one before.
    t += 1000;
  }
  return lines;
}

TEST(RelayTracer, ReassemblesFramesSplitAcrossReadsAndKeepsDirectionsApart) {
  FrameTracer tracer;
  // A frame only ends at its "*", so "$0" and then "5" give no lines yet.
  EXPECT_TRUE(tracer.feed(kHost, "$0", 1000).empty());
  EXPECT_TRUE(tracer.feed(kHost, "5", 2000).empty());
  // A reply arriving while the command is still half-read has an assembler
  // of its own.
  const auto reply = tracer.feed(kReader, "$0408*", 2500);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].bytes, "$0408*");

  // The "08*" completes "$0508*", which takes the stamp of this chunk. The "$13*" in the same
  // chunk follows it, in byte order.
  const auto done = tracer.feed(kHost, "08*$13*", 3000);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].kind, Kind::kFrame);
  EXPECT_EQ(done[0].bytes, "$0508*");
  EXPECT_EQ(done[0].atUs, 3000) << "a frame is stamped when its * arrives";
  // Lines are laid out as a direction column padded to 16 characters, a command name padded to 14,
  // two spaces, then the frame.
  EXPECT_EQ(done[0].text, "host -> reader  read block      $0508*");
  EXPECT_EQ(done[1].text, "host -> reader  unlock          $13*");
}

TEST(RelayTracer, NamesEveryCommandCodeAndCallsTheRestUnknown) {
  const struct {
    const char* frame;
    const char* name;
  } kCases[] = {
      {"$01*", "status"},           {"$02*", "identification"},   {"$03*", "UID"},
      {"$04*", "card type"},        {"$0508*", "read block"},     {"$0608*", "write block"},
      {"$0A0802*", "authenticate"}, {"$0a0802*", "authenticate"}, {"$0CFFFF*", "load key"},
      {"$1201*", "automatic mode"}, {"$13*", "unlock"},           {"$07*", "unknown"},
      {"$FF*", "unknown"},          {"$5*", "unknown"},           {"$*", "unknown"},
      {"$??FFE4*", "unknown"},
  };
  for (const auto& c : kCases) {
    FrameTracer tracer;
    const auto lines = tracer.feed(kHost, c.frame, 0);
    ASSERT_EQ(lines.size(), 1u) << c.frame;
    EXPECT_EQ(lines[0].kind, Kind::kFrame) << c.frame;
    // Cutting 16 characters skips the direction column. The name is padded or cut to exactly 14
    // characters: "card type" (9) gets 5 spaces, "authenticate" (12) gets 2, and then come two
    // more.
    EXPECT_EQ(lines[0].text.substr(16),
              (std::string(c.name) + std::string(14, ' ')).substr(0, 14) + "  " + c.frame)
        << c.frame;
  }
}

TEST(RelayTracer, ShowsNoiseAsNoiseInLineOrder) {
  FrameTracer tracer;
  // The string is built with an explicit length so its NUL byte is not cut off. A backslash is
  // escaped too, which keeps escapes like \x00 unambiguous. The "\r\n" after the frame becomes its
  // own noise line.
  const auto lines = tracer.feed(kReader, std::string("xy\0\\", 4) + "$0408*\r\n", 7000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].kind, Kind::kNoise);
  EXPECT_EQ(lines[0].bytes, std::string("xy\0\\", 4));
  EXPECT_EQ(lines[0].text, "reader -> host  noise           xy\\x00\\x5C  (4 bytes)");
  EXPECT_EQ(lines[1].kind, Kind::kFrame);
  EXPECT_EQ(lines[2].text, "reader -> host  noise           \\x0D\\x0A  (2 bytes)");

  // The tail of a frame whose start was lost is noise too, "*" and all.
  const auto tail = tracer.feed(kReader, "EF*", 8000);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].kind, Kind::kNoise);
  EXPECT_EQ(tail[0].text, "reader -> host  noise           EF*  (3 bytes)");
}

TEST(RelayTracer, DollarInsideAFrameStartsItAgainAndTheCutPartIsNoise) {
  FrameTracer tracer;
  // The second "$" starts a new frame. The three bytes already collected are given out as noise,
  // with the reason.
  const auto lines = feedAll(tracer, kReader, {"$01", "$0444*"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].kind, Kind::kNoise);
  EXPECT_EQ(lines[0].bytes, "$01");
  EXPECT_EQ(lines[0].text,
            "reader -> host  noise           $01  (3 bytes, unfinished frame: a new $ began)");
  EXPECT_EQ(lines[1].bytes, "$0444*");
  EXPECT_EQ(lines[1].kind, Kind::kFrame);
}

TEST(RelayTracer, AFrameLongerThanTheReaderTakesIsNoise) {
  const std::size_t max = FrameTracer::kMaxFrame;
  FrameTracer tracer;
  // Exactly the longest frame: "$", max - 2 characters, "*".
  const std::string longest = "$05" + std::string(max - 4, 'A') + "*";
  ASSERT_EQ(longest.size(), max);
  auto lines = feedAll(tracer, kReader, {longest.substr(0, 30), longest.substr(30)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, Kind::kFrame);
  EXPECT_EQ(lines[0].bytes, longest);

  // One character more and no "*" fits: what was collected turns to noise,
  // and so does everything up to the next "$".
  const std::string tooLong = "$05" + std::string(max - 2, 'B');
  lines = feedAll(tracer, kReader, {tooLong + "C*", "$0408*"});
  std::string noise;
  for (const auto& l : lines) {
    if (l.kind == Kind::kNoise) noise += l.bytes;
  }
  EXPECT_EQ(noise, tooLong + "C*");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().bytes, "$0408*");
  EXPECT_EQ(lines.back().kind, Kind::kFrame);
  EXPECT_NE(lines[0].text.find("no * within 80 characters"), std::string::npos) << lines[0].text;
}

TEST(RelayTracer, TimesEachReplyFromTheLatestCommandWithItsCode) {
  FrameTracer tracer;
  // Only the latest command for each code is kept. The $04* at 5'000 replaces the one at 1'000.
  tracer.feed(kHost, "$04*", 1'000);
  tracer.feed(kHost, "$03*", 2'000);
  tracer.feed(kHost, "$04*", 5'000);
  tracer.feed(kHost, "$0a0802*", 6'000);

  const struct {
    const char* reply;
    std::int64_t atUs;
    const char* timing;
  } kCases[] = {
      {"$0408*", 25'400, "  +20.4 ms after $04*"},
      {"$03DEADBEEF*", 30'000, "  +28.0 ms after $03*"},
      {"$0A0008*", 6'100, "  +0.1 ms after $0a0802*"},  // hex digits in either case
      {"$01READY-MAN*", 40'000, "  no matching command"},
      {"$??FFE4*", 40'000, "  no matching command"},
      // An unprompted announcement long after: still timed from the latest $04*.
      {"$0408*", 1'005'000, "  +1000.0 ms after $04*"},
  };
  for (const auto& c : kCases) {
    const auto lines = tracer.feed(kReader, c.reply, c.atUs);
    ASSERT_EQ(lines.size(), 1u) << c.reply;
    const std::string& text = lines[0].text;
    const std::string tail = std::string(c.reply) + c.timing;
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
  // Commands carry no timing, and a reply does not count as a command.
  const auto command = tracer.feed(kHost, "$01*", 50'000);
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].text, "host -> reader  status          $01*");
  // A tracer that has seen only replies: the first reply does not act as a command for the second.
  FrameTracer fresh;
  fresh.feed(kReader, "$0408*", 0);
  const auto reply = fresh.feed(kReader, "$0408*", 1000);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_NE(reply[0].text.find("no matching command"), std::string::npos) << reply[0].text;
}

TEST(RelayTracer, FlushReportsAnUnfinishedFrameAndStartsAfresh) {
  FrameTracer tracer;
  EXPECT_TRUE(tracer.feed(kReader, "$0408", 0).empty());
  // Flush gives out the held partial frame as noise and clears the assembler. So the lone "*" that
  // follows has no start and is noise.
  const auto flushed = tracer.flush(kReader, 1000);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].text, "reader -> host  noise           $0408  (5 bytes, unfinished frame)");
  const auto after = tracer.feed(kReader, "*", 2000);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].kind, Kind::kNoise);
  EXPECT_TRUE(tracer.flush(kReader, 3000).empty());
  EXPECT_TRUE(tracer.flush(kHost, 3000).empty());
}

// Whatever arrives, in whatever chunks, every byte is in exactly one line,
// in order, and no line spans more than one line of text.
TEST(RelayTracer, EveryByteAppearsOnceInOrderWhateverTheChunking) {
  std::uint32_t seed = 12345;
  // A fixed-seed generator, so every round, and any failing round, repeats exactly.
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 200; ++round) {
    FrameTracer tracer;
    std::string input;
    const std::size_t length = next() % 400;
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned pick = next() % 10;
      // About one byte in ten is "$" and one in ten is "*", so frames start, end and break often.
      // Other bytes take any value.
      input += pick == 0 ? '$' : pick == 1 ? '*' : static_cast<char>(next() % 256);
    }
    std::string seen;
    std::size_t at = 0;
    std::int64_t t = 0;
    while (at < input.size()) {
      // Chunks of 1 to 50 bytes, so frames get cut at every possible point.
      const std::size_t n = 1 + next() % 50;
      for (const auto& line : tracer.feed(kReader, std::string_view(input).substr(at, n), t)) {
        seen += line.bytes;
        // No line may contain a newline, carriage return or NUL, because each trace entry has to
        // stay on one line of text.
        EXPECT_EQ(line.text.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
        if (line.kind == Kind::kNoise) {
          EXPECT_LE(line.bytes.size(), FrameTracer::kNoiseLineBytes);
        }
      }
      at += n;
      ++t;
    }
    // Flushing at the end gives out any partial frame still held, so the collected bytes must
    // equal the whole input.
    for (const auto& line : tracer.flush(kReader, t)) seen += line.bytes;
    ASSERT_EQ(seen, input) << "round " << round;
  }
}

TEST(RelayTracer, EscapesEveryByteOutsidePrintableAscii) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = sim::escapeBytes(all);
  for (unsigned char c : shown) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int{c};
  }
  // Space through "~" pass unchanged, except the backslash. It and bytes 0x7F and above become \x
  // with two uppercase hex digits.
  EXPECT_EQ(sim::escapeBytes("$04*AZ~ \\\x7F\x80\xFF"), "$04*AZ~ \\x5C\\x7F\\x80\\xFF");
  // The argument is in microseconds and is shown as milliseconds with three decimals,
  // right-aligned to ten characters before " ms".
  EXPECT_EQ(sim::formatTimestamp(588'282), "   588.282 ms");
  EXPECT_EQ(sim::formatTimestamp(0), "     0.000 ms");
}

}  // namespace
