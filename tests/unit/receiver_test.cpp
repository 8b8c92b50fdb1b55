#include "protocol/receiver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using protocol::ReceiveState;
using protocol::ReplyEffects;

ReplyEffects feed(ReceiveState& state, const std::string& bytes) {
  return protocol::receive(state, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::int32_t>(bytes.size()));
}

// One line per event, so a table can state every effect at once; fields
// absent from the effects are absent from the line.
std::string describe(const ReplyEffects& fx) {
  std::string out;
  auto add = [&out](const char* name, const std::string& value) {
    if (!out.empty()) out += " | ";
    out += name;
    out += value;
  };
  if (fx.statusText) add("status=", *fx.statusText);
  if (fx.identification) add("id=", *fx.identification);
  if (fx.uid) add("uid=", *fx.uid);
  if (fx.cardType) add("type=", *fx.cardType);
  if (fx.blockLine) add("block=", *fx.blockLine);
  if (fx.frameCut || !fx.logLine.empty()) add("log=", fx.logLine);
  return out;
}

// What holds at the end of every receive event, whatever came in.
void expectInvariants(const ReceiveState& s, const ReplyEffects& fx) {
  EXPECT_LE(s.ReceiveBuffer.size(), protocol::kReceiveBufferLimit);
  EXPECT_LE(s.LastReplyCode.size(), 2u);
  EXPECT_EQ(s.ReplyFrame.find('*'), std::string::npos);
  if (fx.frameCut) {
    EXPECT_FALSE(s.ReplyFrame.empty());
    EXPECT_EQ(fx.logLine, "bufor:=" + s.ReplyFrame);
    EXPECT_EQ(s.LastReplyCode, s.ReplyFrame.substr(0, 2));
  } else {
    EXPECT_TRUE(s.ReplyFrame.empty());
    EXPECT_EQ(describe(fx), "");
  }
}

std::string rep(char c, std::size_t n) {
  return std::string(n, c);
}

struct Event {
  std::string bytes;
  std::string effects;  // describe() of the event's effects
};

struct Case {
  const char* name;
  std::vector<Event> events;
  std::string bufferAfter;
  std::string lastCodeAfter;
};

const std::string kBlockData = "00112233445566778899AABBCCDDEEFF";
const std::string kBlockLine = "BLOK: 08->    0011 2233 4455 6677 8899 AABB CCDD EEFF";

class ReceiveTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReceiveTable, EffectsPerEventAndFinalState) {
  const Case& c = GetParam();
  ReceiveState state;
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const ReplyEffects fx = feed(state, c.events[i].bytes);
    EXPECT_EQ(describe(fx), c.events[i].effects) << "event " << i;
    expectInvariants(state, fx);
  }
  EXPECT_EQ(state.ReceiveBuffer, c.bufferAfter);
  EXPECT_EQ(state.LastReplyCode, c.lastCodeAfter);
}

const Case kCases[] = {
    {"FrameSplitOverThreeEvents",
     {{"$0", ""}, {"444", ""}, {"*", "type=44 | log=bufor:=0444"}},
     "",
     "04"},
    {"NoiseBeforeStartIsDropped",
     {{"xy$0312345678*", "uid=12345678 | log=bufor:=0312345678"}},
     "",
     "03"},
    {"EndMarkBeforeStartIsNoise", {{"ab*cd$0444*", "type=44 | log=bufor:=0444"}}, "", "04"},
    {"NoiseOnlyIsDiscarded", {{"noise*", ""}}, "", ""},
    {"SecondFrameWaitsForNextEventEvenIfItBringsOneStrayByte",
     {{"$0444*$0312345678*", "type=44 | log=bufor:=0444"},
      {"x", "uid=12345678 | log=bufor:=0312345678"},
      {"y", ""}},
     "",
     "03"},
    {"EmptyFrameLeavesNoTrace", {{"$5*", "log=bufor:=5"}, {"$*", ""}}, "", "5"},
    {"EmptyFrameStillUsesUpTheEvent",
     {{"$*$0444*", ""}, {"z", "type=44 | log=bufor:=0444"}},
     "z",
     "04"},
    {"OneCharacterCode", {{"$5*", "log=bufor:=5"}}, "", "5"},
    {"StartMarkInsideFrameBelongsToText",
     {{"$01$0444*", "status=$0444 | log=bufor:=01$0444"}},
     "",
     "01"},
    {"StatusRuleEatsNextStartMark",
     {{"$01ABCDEFGHIJKL*$0444*", "status=ABCDEFGHIJ | log=bufor:=01ABCDEFGHIJKL"}, {"y", ""}},
     "",
     "01"},
    {"StatusRuleOnEmptyLeftover", {{"$01OK*", "status=OK | log=bufor:=01OK"}}, "", "01"},
    {"StatusRuleEatsStartOfPartialFrame",
     {{"$01OK*$04", "status=OK | log=bufor:=01OK"}, {"44*", ""}},
     "",
     "01"},
    {"Identification", {{"$0212345678*", "id=12345678 | log=bufor:=0212345678"}}, "", "02"},
    {"IdentificationLongerThanEightIsCut",
     {{"$02ABCDEFGHIJ*", "id=ABCDEFGH | log=bufor:=02ABCDEFGHIJ"}},
     "",
     "02"},
    {"ShortFramesYieldWhatTheyHave",
     {{"$03123*", "uid=123 | log=bufor:=03123"},
      {"$04*", "type= | log=bufor:=04"},
      {"$01*", "status= | log=bufor:=01"},
      {"$02*", "id= | log=bufor:=02"},
      {"$044*", "type=4 | log=bufor:=044"},
      {"$0*", "log=bufor:=0"}},
     "",
     "0"},
    {"BlockReadLong",
     {{"$05000800" + kBlockData + "*",
       "block=" + kBlockLine + " | log=bufor:=05000800" + kBlockData}},
     "",
     "05"},
    {"BlockReadLongIgnoresTailAndMiddle",
     {{"$05XX08YY" + kBlockData + "tail*",
       "block=" + kBlockLine + " | log=bufor:=05XX08YY" + kBlockData + "tail"}},
     "",
     "05"},
    {"BlockReadFailure",
     {{"$05000810*", "block=BLOK: 08->    ERROR | log=bufor:=05000810"}},
     "",
     "05"},
    {"BlockReadShortWithTenAtSixSevenShowsNothing",
     {{"$05000100*", "log=bufor:=05000100"}},
     "",
     "05"},
    {"BlockReadThirtyNineCharactersIsShort",
     {{"$" + std::string("05000812") + rep('A', 31) + "*",
       "block=BLOK: 08->    ERROR | log=bufor:=05000812" + rep('A', 31)}},
     "",
     "05"},
    {"BlockReadBare", {{"$05*", "block=BLOK: ->    ERROR | log=bufor:=05"}}, "", "05"},
    {"UnlistedCodeOnlyLogged",
     {{"$0444*", "type=44 | log=bufor:=0444"}, {"$7Fhello*", "log=bufor:=7Fhello"}},
     "",
     "7F"},
    {"CodesAreCaseSensitive", {{"$0a0802*", "log=bufor:=0a0802"}}, "", "0a"},
    {"LeftoverOf59Stays", {{"$" + rep('A', 58), ""}}, "$" + rep('A', 58), ""},
    {"LeftoverOf60StaysAndCompletesLater",
     {{"$04" + rep('A', 57), ""}, {"*", "type=AA | log=bufor:=04" + rep('A', 57)}},
     "",
     "04"},
    {"LeftoverOf61IsDroppedAndItsRestToo", {{"$04" + rep('A', 58), ""}, {"B*", ""}}, "", ""},
    {"LimitAppliesToWhatIsLeftAfterTheCut",
     {{"$03X*$" + rep('A', 59), "uid=X | log=bufor:=03X"},
      {"*", "log=bufor:=" + rep('A', 59)},
      {"$03Y*$" + rep('A', 60), "uid=Y | log=bufor:=03Y"},
      {"*", ""}},
     "",
     "03"},
    {"FramesBehindTheCutAreDroppedByOverflow",
     {{"$0444*" +
           [] {
             std::string six;  // 72 characters behind the cut
             for (int i = 0; i < 6; ++i) six += "$0312345678*";
             return six;
           }(),
       "type=44 | log=bufor:=0444"},
      {"x", ""}},
     "",
     "04"},
    {"SeventyCharacterFrameInOneEvent",
     {{"$04" + rep('Z', 68) + "*", "type=ZZ | log=bufor:=04" + rep('Z', 68)}},
     "",
     "04"},
    {"NulBytesAreKept",
     {{std::string("\0$04\0X*", 7),
       "type=" + std::string("\0X", 2) + " | log=bufor:=04" + std::string("\0X", 2)}},
     "",
     "04"},
};

// Test names come from the case name; printing the raw bytes of the case
// would read its padding.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Receive, ReceiveTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Receive, EventWithoutBytesAppendsNothing) {
  ReceiveState s;
  s.ReceiveBuffer = "$0444*";
  const ReplyEffects fx = protocol::receive(s, nullptr, 0);
  EXPECT_EQ(describe(fx), "type=44 | log=bufor:=0444");
  s.ReceiveBuffer = "$04";
  const std::uint8_t byte = '*';
  EXPECT_EQ(describe(protocol::receive(s, &byte, -5)), "");
  EXPECT_EQ(s.ReceiveBuffer, "$04");
}

TEST(Receive, ReplyFrameIsEmptiedAtTheStartOfEveryEvent) {
  ReceiveState s;
  feed(s, "$0444*");
  EXPECT_EQ(s.ReplyFrame, "0444");
  feed(s, "$03");
  EXPECT_EQ(s.ReplyFrame, "");
  EXPECT_EQ(s.LastReplyCode, "04");
}

TEST(Receive, IdentificationStateKeepsTheLatestOnly) {
  ReceiveState s;
  feed(s, "$02READER01*");
  feed(s, "$0444*");
  EXPECT_EQ(s.ReaderIdentification, "READER01");
  feed(s, "$02R2*");
  EXPECT_EQ(s.ReaderIdentification, "R2");
}

// Well-formed frames that fit the buffer are never lost, however the driver
// splits them, as long as each event completes at most one frame.
TEST(Receive, FramesFedByteByByteAreAllHandled) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "0123456789ABCDEF \r\n";
  ReceiveState s;
  for (int n = 0; n < 500; ++n) {
    std::string text = std::string("0") + static_cast<char>('2' + rng() % 4);
    const std::size_t extra = rng() % 58;  // "$" + up to 59 characters waits for its "*"
    for (std::size_t i = 0; i < extra; ++i) text += alphabet[rng() % alphabet.size()];
    const std::string line = "$" + text + "*";
    for (std::size_t i = 0; i < line.size(); ++i) {
      const ReplyEffects fx = feed(s, line.substr(i, 1));
      expectInvariants(s, fx);
      if (i + 1 < line.size()) {
        ASSERT_FALSE(fx.frameCut);
      } else {
        ASSERT_TRUE(fx.frameCut);
        ASSERT_EQ(fx.logLine, "bufor:=" + text);
      }
    }
  }
}

// Random chunks of bytes rich in frame marks and reply codes: the invariants
// hold after every event.
TEST(Receive, RandomChunksKeepInvariants) {
  std::mt19937 rng(0xB0B);
  const std::string interesting = "$$$***0123450000AF";
  ReceiveState s;
  std::size_t cuts = 0, overflowsSeen = 0;
  for (int event = 0; event < 20000; ++event) {
    std::size_t len = 1 + rng() % 12;
    if (rng() % 50 == 0) len = 1 + rng() % 200;
    std::string chunk;
    for (std::size_t i = 0; i < len; ++i) {
      chunk += (rng() % 4 == 0) ? static_cast<char>(rng() % 256)
                                : interesting[rng() % interesting.size()];
    }
    const std::string before = s.LastReplyCode;
    const ReplyEffects fx = feed(s, chunk);
    expectInvariants(s, fx);
    if (!fx.frameCut) {
      EXPECT_EQ(s.LastReplyCode, before);
    }
    cuts += fx.frameCut;
    overflowsSeen += len > 60;
    if (::testing::Test::HasFailure()) FAIL() << "after event " << event;
  }
  EXPECT_GT(cuts, 1000u);  // the stream really exercised the dispatch
  EXPECT_GT(overflowsSeen, 0u);
}

}  // namespace
