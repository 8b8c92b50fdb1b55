/*
 * Checks protocol::receive, which appends one event's bytes to ReceiveState::ReceiveBuffer,
 * handles the complete '$'…'*' frames found there in order and returns one ReplyEffects per
 * handled frame. A parameterised table feeds each case's events into one shared state. It compares
 * a one-line rendering of every event's effects, then the buffer and LastReplyCode left at the
 * end. After each event expectInvariants checks what holds whatever arrived: the leftover is
 * bounded and holds no whole frame, and ReplyFrame and LastReplyCode match the last handled frame.
 * Seeded random streams then test frame order under arbitrary chunking, and the invariants under
 * noisy input.
 */
#include "protocol/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using protocol::ReceiveState;
using protocol::ReplyEffects;

std::vector<ReplyEffects> feed(ReceiveState& state, const std::string& bytes) {
  // The string goes in as raw bytes, so embedded NULs and bytes above 0x7F reach receive
  // unchanged; the length is narrowed to the int32 the function takes.
  return protocol::receive(state, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::int32_t>(bytes.size()));
}

// One line per event, so a table can state every effect at once: the frames
// in order, separated by " ; "; fields absent from a frame's effects are
// absent from its part.
std::string describe(const std::vector<ReplyEffects>& frames) {
  std::string out;
  for (const ReplyEffects& fx : frames) {
    if (!out.empty()) out += " ; ";
    std::string part;
    // Fields of one frame are joined by " | " and frames by " ; ", so "type=44 | log=bufor:=0444 ;
    // uid=… | log=…" reads as two frames.
    auto add = [&part](const char* name, const std::string& value) {
      if (!part.empty()) part += " | ";
      part += name;
      part += value;
    };
    // The fixed order status, id, uid, type, block keeps each table string exact; log comes last
    // and appears for every frame because logLine is not optional.
    if (fx.statusText) add("status=", *fx.statusText);
    if (fx.identification) add("id=", *fx.identification);
    if (fx.uid) add("uid=", *fx.uid);
    if (fx.cardType) add("type=", *fx.cardType);
    if (fx.blockLine) add("block=", *fx.blockLine);
    add("log=", fx.logLine);
    out += part;
  }
  return out;
}

// What holds at the end of every receive event, whatever came in.
void expectInvariants(const ReceiveState& s, const std::vector<ReplyEffects>& frames) {
  // The bound holds even after events far longer than it, such as the 78-character event of
  // WholeFramesBehindTheCutAreNotDroppedByOverflow.
  EXPECT_LE(s.ReceiveBuffer.size(), protocol::kReceiveBufferLimit);
  // The code is the first two characters of the frame, or fewer: "$5*" leaves "5".
  EXPECT_LE(s.LastReplyCode.size(), 2u);
  EXPECT_EQ(s.ReplyFrame.find('*'), std::string::npos);
  // No whole frame is left behind for a later event.
  const std::size_t start = s.ReceiveBuffer.find('$');
  // Only the part from the first '$' on is checked, so a stray '*' ahead of it does not count as a
  // whole frame.
  if (start != std::string::npos) {
    EXPECT_EQ(s.ReceiveBuffer.find('*', start), std::string::npos) << s.ReceiveBuffer;
  }
  for (const ReplyEffects& fx : frames) {
    // Each logLine carries "bufor:=" and at least one character behind it, which is why an empty
    // frame "$*" produces no effects at all.
    EXPECT_EQ(fx.logLine.rfind("bufor:=", 0), 0u);
    EXPECT_GT(fx.logLine.size(), 7u);
  }
  if (!frames.empty()) {
    // The state keeps the last frame handled in the event: its text without the marks, and its
    // first two characters as LastReplyCode.
    EXPECT_EQ(frames.back().logLine, "bufor:=" + s.ReplyFrame);
    EXPECT_EQ(s.LastReplyCode, s.ReplyFrame.substr(0, 2));
  } else {
    // ReplyFrame is emptied at the start of every event, so an event that completes no frame
    // leaves it empty while LastReplyCode keeps its earlier value.
    EXPECT_TRUE(s.ReplyFrame.empty());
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

// The 32 hex data characters a long block-read reply carries from its ninth character on.
const std::string kBlockData = "00112233445566778899AABBCCDDEEFF";
// How that reply is shown: the block number taken from characters five and six of the frame text,
// then the data in groups of four.
const std::string kBlockLine = "BLOK: 08->    0011 2233 4455 6677 8899 AABB CCDD EEFF";

class ReceiveTable : public ::testing::TestWithParam<Case> {};

// One ReceiveState serves all of a case's events, so a frame split over events, or a leftover
// dropped for length, carries into the later ones.
TEST_P(ReceiveTable, EffectsPerEventAndFinalState) {
  const Case& c = GetParam();
  ReceiveState state;
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const auto fx = feed(state, c.events[i].bytes);
    EXPECT_EQ(describe(fx), c.events[i].effects) << "event " << i;
    expectInvariants(state, fx);
  }
  EXPECT_EQ(state.ReceiveBuffer, c.bufferAfter);
  EXPECT_EQ(state.LastReplyCode, c.lastCodeAfter);
}

// Rules the cases pin down: 01 gives status, the text after the code cut to ten characters; 02
// gives id cut to eight; 03 gives uid with the whole rest; 04 gives type from the next two
// characters; 05 gives a block line, an ERROR line for frames under 40 characters, or nothing for
// a short frame whose sixth and seventh characters are "10"; other codes, compared
// case-sensitively, are only logged. A '$' inside a frame is text, and a partial frame of 60
// characters is kept while one of 61 is dropped with its rest.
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
    {"FramesArrivingTogetherAreAllHandledInOrder",
     {{"$0444*$0312345678*", "type=44 | log=bufor:=0444 ; uid=12345678 | log=bufor:=0312345678"},
      {"x", ""}},
     "",
     "03"},
    {"NoiseBetweenWholeFramesIsDropped",
     {{"$0444*junk$0312345678*$03",
       "type=44 | log=bufor:=0444 ; uid=12345678 | log=bufor:=0312345678"},
      {"ABCDEFGH*", "uid=ABCDEFGH | log=bufor:=03ABCDEFGH"}},
     "",
     "03"},
    {"EmptyFrameLeavesNoTrace", {{"$5*", "log=bufor:=5"}, {"$*", ""}}, "", "5"},
    {"EmptyFrameIsConsumedAndTheFrameBehindItHandled",
     {{"$*$0444*", "type=44 | log=bufor:=0444"}, {"$0455*$*", "type=55 | log=bufor:=0455"}},
     "",
     "04"},
    {"OneCharacterCode", {{"$5*", "log=bufor:=5"}}, "", "5"},
    {"StartMarkInsideFrameBelongsToText",
     {{"$01$0444*", "status=$0444 | log=bufor:=01$0444"}},
     "",
     "01"},
    {"AReplyRightBehindAStatusReplyIsKept",
     {{"$01ABCDEFGHIJKL*$0444*",
       "status=ABCDEFGHIJ | log=bufor:=01ABCDEFGHIJKL ; type=44 | log=bufor:=0444"},
      {"y", ""}},
     "",
     "04"},
    {"StatusRuleDropsTheCharacterBehindIt",
     {{"$01OK*\r$0444*", "status=OK | log=bufor:=01OK ; type=44 | log=bufor:=0444"},
      {"$01OK*4", "status=OK | log=bufor:=01OK"}},
     "",
     "01"},
    {"StatusRuleOnEmptyLeftover", {{"$01OK*", "status=OK | log=bufor:=01OK"}}, "", "01"},
    {"StatusRuleKeepsTheStartOfAPartialFrame",
     {{"$01OK*$04", "status=OK | log=bufor:=01OK"}, {"44*", "type=44 | log=bufor:=0444"}},
     "",
     "04"},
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
    {"WholeFramesBehindTheCutAreNotDroppedByOverflow",
     {{"$0444*" +
           [] {
             // Six 12-character frames, 72 characters in all, more than a leftover may hold; they
             // arrive complete, so each is handled and none falls to the length limit.
             std::string six;  // 72 characters behind the first frame
             for (int i = 0; i < 6; ++i) six += "$031234567" + std::to_string(i) + "*";
             return six;
           }(),
       "type=44 | log=bufor:=0444" +
           [] {
             // The expected effects are built by the same loop, one uid frame per suffix digit 0
             // to 5.
             std::string six;
             for (int i = 0; i < 6; ++i) {
               const std::string uid = "1234567" + std::to_string(i);
               six += " ; uid=" + uid + " | log=bufor:=03" + uid;
             }
             return six;
           }()},
      {"x", ""}},
     "",
     "03"},
    {"OverflowStillBoundsThePartialFrameBehindWholeFrames",
     {{"$0444*$0312345678*$" + rep('A', 60),
       "type=44 | log=bufor:=0444 ; uid=12345678 | log=bufor:=0312345678"},
      {"*", ""}},
     "",
     "03"},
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

// The generator names each instance by its case name, so names must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Receive, ReceiveTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Receive, EventWithoutBytesAppendsNothing) {
  ReceiveState s;
  s.ReceiveBuffer = "$0444*";
  // With no new bytes the call still handles a frame already waiting in the buffer.
  const auto fx = protocol::receive(s, nullptr, 0);
  EXPECT_EQ(describe(fx), "type=44 | log=bufor:=0444");
  s.ReceiveBuffer = "$04";
  const std::uint8_t byte = '*';
  // A negative length appends nothing: the '*' that would complete "$04" is not read and the
  // buffer stays as it was.
  EXPECT_EQ(describe(protocol::receive(s, &byte, -5)), "");
  EXPECT_EQ(s.ReceiveBuffer, "$04");
}

TEST(Receive, ReplyFrameIsEmptiedAtTheStartOfEveryEvent) {
  ReceiveState s;
  feed(s, "$0444*");
  EXPECT_EQ(s.ReplyFrame, "0444");
  // "$03" completes no frame, so ReplyFrame is cleared while LastReplyCode keeps "04" from the
  // earlier event.
  feed(s, "$03");
  EXPECT_EQ(s.ReplyFrame, "");
  EXPECT_EQ(s.LastReplyCode, "04");
}

TEST(Receive, IdentificationStateKeepsTheLatestOnly) {
  ReceiveState s;
  feed(s, "$02READER01*");
  feed(s, "$0444*");
  // The 0444 frame between them leaves the identification from the 02 reply in place; a later 02
  // replaces it, even with a shorter text.
  EXPECT_EQ(s.ReaderIdentification, "READER01");
  feed(s, "$02R2*");
  EXPECT_EQ(s.ReaderIdentification, "R2");
}

// Well-formed frames whose partial rest fits the buffer are never lost and
// come in order, however the driver splits the stream: byte by byte, or in
// chunks that hold several whole frames at once.
TEST(Receive, FramesSplitAnyWayAreAllHandledInOrder) {
  // A fixed seed keeps the generated stream and the chunk sizes the same on every run.
  std::mt19937 rng(20240611);
  const std::string alphabet = "0123456789ABCDEF \r\n";
  std::string stream;
  std::vector<std::string> expected;
  for (int n = 0; n < 500; ++n) {
    // Each text starts with one of the codes 02 to 05 and continues with alphabet characters,
    // which include spaces and line ends but no frame marks.
    std::string text = std::string("0") + static_cast<char>('2' + rng() % 4);
    // extra is at most 57, so text has at most 59 characters and "$" plus text at most 60, a
    // partial frame the buffer keeps; a longer one could be dropped mid-frame and its log line
    // would be missing.
    const std::size_t extra = rng() % 58;  // "$" + up to 59 characters waits for its "*"
    for (std::size_t i = 0; i < extra; ++i) text += alphabet[rng() % alphabet.size()];
    stream += "$" + text + "*";
    expected.push_back("bufor:=" + text);
  }
  // A largest chunk of 1 feeds byte by byte; 300 lets one event carry several whole frames and a
  // partial one.
  for (const std::size_t largest : {std::size_t{1}, std::size_t{10}, std::size_t{300}}) {
    SCOPED_TRACE(largest);
    ReceiveState s;
    std::vector<std::string> logged;
    for (std::size_t at = 0; at < stream.size();) {
      // Each chunk is 1 to largest bytes, clamped to what is left of the stream.
      const std::size_t n = std::min(stream.size() - at, 1 + rng() % largest);
      const auto fx = feed(s, stream.substr(at, n));
      expectInvariants(s, fx);
      for (const auto& f : fx) logged.push_back(f.logLine);
      at += n;
    }
    EXPECT_EQ(logged, expected);
  }
}

// Random chunks of bytes rich in frame marks and reply codes: the invariants
// hold after every event.
TEST(Receive, RandomChunksKeepInvariants) {
  // A fixed seed makes the 20000 events repeatable.
  std::mt19937 rng(0xB0B);
  // Repeated marks and reply-code digits make frames, empty frames and code dispatch frequent in
  // random text.
  const std::string interesting = "$$$***0123450000AF";
  ReceiveState s;
  std::size_t cuts = 0, overflowsSeen = 0;
  for (int event = 0; event < 20000; ++event) {
    // Most chunks hold 1 to 12 bytes; about one event in 50 gets up to 200 bytes, enough to push a
    // leftover past the limit.
    std::size_t len = 1 + rng() % 12;
    if (rng() % 50 == 0) len = 1 + rng() % 200;
    std::string chunk;
    for (std::size_t i = 0; i < len; ++i) {
      // One byte in four is any value 0 to 255, NUL included.
      chunk += (rng() % 4 == 0) ? static_cast<char>(rng() % 256)
                                : interesting[rng() % interesting.size()];
    }
    const std::string before = s.LastReplyCode;
    const auto fx = feed(s, chunk);
    expectInvariants(s, fx);
    // An event that handles no frame must leave LastReplyCode as it was.
    if (fx.empty()) {
      EXPECT_EQ(s.LastReplyCode, before);
    }
    cuts += fx.size();
    // Counts chunks longer than 60 bytes, long enough to exceed the leftover limit; the check at
    // the end only asks that some occurred.
    overflowsSeen += len > 60;
    // Stops at the first failing event and names it, instead of reporting the same broken state
    // for every event after it.
    if (::testing::Test::HasFailure()) FAIL() << "after event " << event;
  }
  // cuts totals the frames handled over all events.
  EXPECT_GT(cuts, 1000u);  // the stream really exercised the dispatch
  EXPECT_GT(overflowsSeen, 0u);
}

}  // namespace
