#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Frames, CommandSetBuildsExactFrames) {
  struct Case {
    std::string built;
    std::string expected;
  };
  const Case cases[] = {
      {protocol::statusFrame(), "$01*"},
      {protocol::serialFrame(), "$02*"},
      {protocol::uidFrame(), "$03*"},
      {protocol::cardTypeFrame(), "$04*"},
      {protocol::readBlockFrame("08"), "$0508*"},
      {protocol::readBlockFrame("3F"), "$053F*"},
      {protocol::writeBlockFrame("3F", "52525252525252525252525252525252"),
       "$063F52525252525252525252525252525252*"},
      {protocol::authFrame("08", "02"), "$0A0802*"},
      {protocol::authFrame("08", "03"), "$0A0803*"},
      {protocol::loadKeyFrame("FFFFFFFFFFFF"), "$0CFFFFFFFFFFFF*"},
      {protocol::autoModeFrame(true), "$1200*"},
      {protocol::autoModeFrame(false), "$1201*"},
      {protocol::unlockFrame(), "$13*"},
      {protocol::frame("7E"), "$7E*"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Operator text goes out as typed: no trimming, padding, case change or
// validation, and embedded bytes (NUL included) survive.
TEST(Frames, ParametersAreCopiedVerbatim) {
  EXPECT_EQ(protocol::readBlockFrame(""), "$05*");
  EXPECT_EQ(protocol::loadKeyFrame("a0a1a2a3a4a5"), "$0Ca0a1a2a3a4a5*");
  EXPECT_EQ(protocol::writeBlockFrame(" 8", "xyz "), "$06 8xyz *");
  EXPECT_EQ(protocol::authFrame("08", ""), "$0A08*");
  const std::string withNul(
      "0\0"
      "1",
      3);
  const std::string f = protocol::readBlockFrame(withNul);
  EXPECT_EQ(f.size(), 7u);
  EXPECT_EQ(f, std::string("$050\0"
                           "1*",
                           7));
  // Block comes before data even when either holds frame marks.
  EXPECT_EQ(protocol::writeBlockFrame("*", "$"), "$06*$*");
}

TEST(Frames, KeyTypeFollowsRadioPairWithSecondTestWinning) {
  EXPECT_EQ(protocol::keyTypeOf(true, false), "02");
  EXPECT_EQ(protocol::keyTypeOf(false, true), "03");
  EXPECT_EQ(protocol::keyTypeOf(true, true), "03");
  EXPECT_EQ(protocol::keyTypeOf(false, false), "");
  EXPECT_EQ(protocol::authFrame("08", protocol::keyTypeOf(false, true)), "$0A0803*");
  EXPECT_EQ(protocol::authFrame("08", protocol::keyTypeOf(false, false)), "$0A08*");
}

}  // namespace
