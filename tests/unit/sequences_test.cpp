/*
 * Drives card::PollingCycle and card::BlockBurst tick by tick. PollingCycle::tick reads the code
 * of the latest reply, clears it, and returns the next frame to send or an empty string. A missing
 * or wrong code sends the pass back to its first query, while step() exposes the position and
 * reset() restarts the pass. BlockBurst::tick returns sector-zero read frames and then a stop,
 * after which it starts over.
 */
#include "card/sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A reader stand-in: after each tick, the code of the reply that arrives
// before the next tick is written into LastReplyCode (empty: no reply).
std::vector<std::string> run(card::PollingCycle& cycle, std::string& lastReplyCode, int ticks,
                             std::string (*answer)(const std::string& frame)) {
  std::vector<std::string> line;
  for (int i = 0; i < ticks; ++i) {
    // The tick consumes the code: it reads it and then clears it, which the next line checks.
    const std::string frame = cycle.tick(lastReplyCode);
    EXPECT_TRUE(lastReplyCode.empty()) << "tick " << i << " must clear the reply code";
    line.push_back(frame);
    // An empty frame means nothing was sent this tick, so no reply can arrive.
    if (!frame.empty()) {
      const std::string code = answer(frame);
      // An empty answer adds nothing, leaving the code the tick already cleared.
      if (!code.empty()) lastReplyCode = code;
    }
  }
  return line;
}

// Answers each query with its own code; any other frame, such as "$13*", gets "13".
std::string promptReader(const std::string& frame) {
  if (frame == "$04*") return "04";
  if (frame == "$03*") return "03";
  if (frame == "$0508*") return "05";
  if (frame == "$0A0802*") return "0A";
  return "13";
}

TEST(PollingCycle, FullPassWithAnsweringReader) {
  card::PollingCycle cycle;
  std::string code;
  const auto line = run(cycle, code, 12, promptReader);
  // One pass is five queries and an idle tick, after which step is back at 0; twelve ticks give
  // two identical passes.
  const std::vector<std::string> pass = {"$04*", "$03*", "$13*", "$0A0802*", "$0508*", ""};
  std::vector<std::string> twice = pass;
  twice.insert(twice.end(), pass.begin(), pass.end());
  EXPECT_EQ(line, twice);
  EXPECT_EQ(cycle.step(), 0);
}

TEST(PollingCycle, WithoutReaderAlternatesBetweenStepOneAndFailedStepTwo) {
  card::PollingCycle cycle;
  std::string code;
  std::vector<int> steps;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cycle.tick(code), "$04*");
    steps.push_back(cycle.step());
  }
  // Without replies step 2 finds no code and fails: that tick still sends "$04*" but leaves step
  // at 0, so the next tick sends "$04*" again as step 1.
  EXPECT_EQ(steps, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST(PollingCycle, WrongCodeRestartsThePass) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // code present at ticks 2, 3, ...
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"stale 04 at step 3", {"04", "04"}, {"$04*", "$03*", "$04*"}},
      {"04 then 03 advances", {"04", "03"}, {"$04*", "$03*", "$13*"}},
      {"case-sensitive code", {"0a"}, {"$04*", "$04*"}},
      {"one-character code", {"0"}, {"$04*", "$04*"}},
      {"03 before 04", {"03"}, {"$04*", "$04*"}},
  };
  for (const auto& c : cases) {
    card::PollingCycle cycle;
    // The code present before the first tick is cleared by it and does not count for step 2.
    std::string code = "04";  // whatever arrived before step 1 is cleared there
    std::vector<std::string> frames = {cycle.tick(code)};
    for (const auto& reply : c.replies) {
      code = reply;
      frames.push_back(cycle.tick(code));
    }
    EXPECT_EQ(frames, c.frames) << c.name;
  }
}

// Answers that take between one and two intervals: the reply to a tick's
// frame is seen only by the tick after next. Step 2 then succeeds on an
// earlier query's answer, but step 3 sees "04" instead of "03".
TEST(PollingCycle, LateReaderNeverGetsPastStepThree) {
  card::PollingCycle cycle;
  std::string code;
  std::vector<std::string> line;
  for (std::size_t i = 0; i < 13; ++i) {
    // The reply to the frame sent at tick i-2 becomes visible only at tick i.
    if (i >= 2 && !line[i - 2].empty()) code = promptReader(line[i - 2]);
    line.push_back(cycle.tick(code));
  }
  EXPECT_EQ(line[0], "$04*");
  // From tick 1 on the frames repeat in threes, two "$04*" then one "$03*", checked for ticks 1 to
  // 12.
  for (std::size_t i = 1; i + 3 <= line.size(); i += 3) {
    EXPECT_EQ(line[i], "$04*") << i;
    EXPECT_EQ(line[i + 1], "$04*") << i;
    EXPECT_EQ(line[i + 2], "$03*") << i;
  }
}

TEST(PollingCycle, ResetRestartsAtStepOne) {
  card::PollingCycle cycle;
  std::string code;
  run(cycle, code, 3, promptReader);
  EXPECT_EQ(cycle.step(), 3);
  cycle.reset();
  // A code left over from before reset does not count: the tick clears it and starts again at step
  // one.
  code = "13";
  EXPECT_EQ(cycle.tick(code), "$04*");
  EXPECT_EQ(cycle.step(), 1);
}

TEST(BlockBurst, ReadsSectorZeroThenStopsAndRestarts) {
  card::BlockBurst burst;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> frames;
    bool stopped = false;
    for (int i = 0; i < 5; ++i) {
      // Each round sends the four sector-zero reads on ticks one to four; the fifth tick returns
      // stop with no frame and step goes back to 0, so the second round repeats.
      const auto t = burst.tick();
      EXPECT_FALSE(stopped);
      if (!t.frame.empty()) frames.push_back(t.frame);
      if (t.stop) {
        EXPECT_TRUE(t.frame.empty());
        stopped = true;
      }
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(frames, (std::vector<std::string>{"$0500*", "$0501*", "$0502*", "$0503*"}));
    EXPECT_EQ(burst.step(), 0);
  }
}

}  // namespace
