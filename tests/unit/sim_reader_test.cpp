// The simulated reader's engine on its own: replies, card memory rules and
// input framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/hex.h"
#include "sim/mifare.h"
#include "sim/reader.h"

namespace {

using sim::Card;
using sim::Reader;
using sim::mifare::KeyType;

// Expected contents of blocks 08 and 09 of the default card, as a successful read returns them.
constexpr char kBlock08Hex[] = "42524F4E544556414C49532D30303031";  // "BRONTEVALIS-0001"
constexpr char kPriceListHex[] = "00060014000C006400060014000C0064";
// Six bytes of FF in hex, the form a trailer key field takes in the write frames below.
const std::string kFF6 = "FFFFFFFFFFFF";

// Renders three access bytes as hex text for comparison.
std::string hexOf(const std::array<std::uint8_t, 3>& b) {
  return protocol::hexText(b);
}

// Access bytes for data blocks under `data` and the trailer under `trailer`.
std::string access(sim::mifare::Condition data, sim::mifare::Condition trailer) {
  return hexOf(sim::mifare::encodeAccess({data, data, data, trailer}));
}

// A successful read reply: "$05", status "00", the block number, "00", then the 32 hex data
// characters.
std::string readOk(const std::string& block, const std::string& data) {
  return "$0500" + block + "00" + data + "*";
}

// A reader with the default card in the field, powered on.
struct ReaderTest : ::testing::Test {
  // ask sends one or more frames at once and returns all their replies concatenated.
  ReaderTest() { reader.insertCard(Card::defaultCard()); }
  std::string ask(const std::string& frames) { return reader.receive(frames); }
  Reader reader;
};

// ---- Every command's reply --------------------------------------------------

struct ReplyCase {
  const char* name;
  std::string setup;  // frames sent first, replies ignored
  std::string frame;
  std::string reply;
};

// Each case runs on a fresh fixture, so the setup of one case does not reach another.
class CommandReplies : public ReaderTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CommandReplies, AnswerAsDocumented) {
  const ReplyCase& c = GetParam();
  // Setup replies are discarded; only the reply to the case's own frame is compared.
  ask(c.setup);
  EXPECT_EQ(ask(c.frame), c.reply);
}

const ReplyCase kReplyCases[] = {
    {"Status", "", "$01*", "$01READY-MAN*"},
    {"StatusAuto", "$1200*", "$01*", "$01READY-AUTO*"},
    {"Identification", "", "$02*", "$02SIM00001*"},
    {"Uid", "", "$03*", "$03DEADBEEF*"},
    {"CardType", "", "$04*", "$0408*"},
    {"Unlock", "", "$13*", "$1300*"},
    {"AuthKeyA", "$13*", "$0A0802*", "$0A0008*"},
    {"AuthLowerCase", "$13*", "$0a0a02*", "$0A000A*"},
    {"AuthBeforeUnlock", "", "$0A0802*", "$0AFF08E1*"},
    {"ReadBlock08", "$13*$0A0802*", "$0508*", readOk("08", kBlock08Hex)},
    {"ReadPriceList", "$13*$0A0802*", "$0509*", readOk("09", kPriceListHex)},
    {"ReadWithoutAuth", "$13*", "$0508*", "$05FF08E3*"},
    {"Write", "$13*$0A0802*", "$060A00112233445566778899aabbccddeeff*", "$06000A*"},
    {"ReadBackWrite", "$13*$0A0802*$060A00112233445566778899aabbccddeeff*", "$050a*",
     readOk("0A", "00112233445566778899AABBCCDDEEFF")},
    {"LoadKey", "", "$0C0a0B0c0D0e0F*", "$0C00*"},
    {"LoadKeyShort", "", "$0C0A0B0C0D0E*", "$0CFFE4*"},
    {"LoadKeyNotHex", "", "$0C0A0B0C0D0E0G*", "$0CFFE4*"},
    {"AutoOn", "", "$1200*", "$120000*"},
    {"AutoOff", "$1200*", "$1201*", "$120001*"},
    {"AutoBadMode", "", "$1202*", "$12FFE4*"},
    {"UnknownCode", "", "$07*", "$07FFE5*"},
    {"UnknownCodeLowerCase", "", "$ff12*", "$FFFFE5*"},
    {"UnreadableCode", "", "$ZZ*", "$??FFE4*"},
    {"OneCharCode", "", "$0*", "$??FFE4*"},
    {"EmptyFrame", "", "$*", "$??FFE4*"},
    {"ReadShortBlock", "", "$058*", "$05FFE4*"},
    {"ReadNoBlock", "", "$05*", "$05FFE4*"},
    {"ReadBlockOutOfRange", "", "$0540*", "$05FFE4*"},
    {"WriteShortData", "$13*$0A0802*", "$0608" + std::string(30, '0') + "*", "$06FFE4*"},
    {"WriteNonHexData", "$13*$0A0802*", "$0608" + std::string(31, '0') + "X*", "$06FFE4*"},
    {"AuthBadKeyType", "$13*", "$0A0804*", "$0AFFE4*"},
    {"AuthBlockOutOfRange", "$13*", "$0A4002*", "$0AFFE4*"},
    {"TypeWithParameter", "", "$0400*", "$04FFE4*"},
    {"UnlockWithParameter", "", "$1300*", "$13FFE4*"},
};

// Test names come from the case name; printing the raw bytes of the case
// would read its padding.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sim, CommandReplies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Failure replies of block commands keep the block number at characters 5-6
// and never show "10" at characters 6-7, which the host reads as "show
// nothing".
TEST_F(ReaderTest, BlockFailureRepliesNeverCarryTenWhereTheHostLooks) {
  // Tries all 64 blocks with both a read and a full-length write while unauthenticated, so every
  // reply is a failure.
  for (int block = 0; block < 64; ++block) {
    char bb[3];
    std::snprintf(bb, sizeof bb, "%02X", block);
    for (const std::string& frame :
         {"$05" + std::string(bb) + "*", "$06" + std::string(bb) + std::string(32, '0') + "*"}) {
      const std::string reply = ask(frame);  // not authenticated: all fail
      // A successful read reply is 42 characters, so a shorter reply is a failure reply.
      ASSERT_LT(reply.size(), 42u) << frame;
      // text drops the leading '$' and trailing '*': in "05FF08E3" the block sits at indexes 4-5,
      // and indexes 5-6 must not read "10".
      const std::string text = reply.substr(1, reply.size() - 2);
      EXPECT_EQ(text.substr(4, 2), bb) << frame;
      EXPECT_NE(text.substr(5, 2), "10") << frame;
    }
  }
}

// ---- No card in the field ----------------------------------------------------

TEST(ReaderNoCard, SilentForTypeAndUidErrorsForCardCommands) {
  // Without a card, type and uid queries go unanswered and the card commands fail with E1, while
  // status, identification and key loading answer as usual.
  const ReplyCase cases[] = {
      {"", "", "$04*", ""},
      {"", "", "$03*", ""},
      {"", "", "$13*", "$13FFE1*"},
      {"", "", "$0A0802*", "$0AFF08E1*"},
      {"", "", "$0508*", "$05FF08E1*"},
      {"", "", "$0608" + std::string(32, '0') + "*", "$06FF08E1*"},
      {"", "", "$01*", "$01READY-MAN*"},
      {"", "", "$02*", "$02SIM00001*"},
      {"", "", "$0CFFFFFFFFFFFF*", "$0C00*"},
  };
  Reader reader;
  EXPECT_FALSE(reader.cardPresent());
  for (const auto& c : cases) EXPECT_EQ(reader.receive(c.frame), c.reply) << c.frame;
}

// ---- Authentication ------------------------------------------------------------

TEST_F(ReaderTest, WrongKeyIsRefusedAndEndsTheEarlierAuthentication) {
  // Loading a different key makes the next authentication fail with E2; the earlier authentication
  // is lost with it, so reads fail with E3.
  ASSERT_EQ(ask("$13*$0A0802*"), "$1300*$0A0008*");
  ASSERT_TRUE(reader.authentication());
  EXPECT_EQ(ask("$0C000000000000*"), "$0C00*");
  EXPECT_EQ(reader.loadedKeyHex(), "000000000000");
  EXPECT_EQ(ask("$0A0802*"), "$0AFF08E2*");
  EXPECT_FALSE(reader.authentication());
  EXPECT_EQ(ask("$0508*"), "$05FF08E3*");
  // The right key again.
  EXPECT_EQ(ask("$0CFFFFFFFFFFFF*$0A0802*$0508*"), "$0C00*$0A0008*" + readOk("08", kBlock08Hex));
}

TEST_F(ReaderTest, KeyBThatCanBeReadBackCannotAuthenticate) {
  // Transport configuration: key B is readable, so it is data, not a key.
  EXPECT_EQ(ask("$13*$0A0803*"), "$1300*$0AFF08E2*");
  EXPECT_FALSE(reader.authentication());
}

// Blocks 8 to 11 form sector 2; block 04 lies in sector 1 and 0C in sector 3.
TEST_F(ReaderTest, AuthenticationCoversOnlyItsOwnSector) {
  ASSERT_EQ(ask("$13*$0A0802*"), "$1300*$0A0008*");
  EXPECT_EQ(ask("$0504*"), "$05FF04E3*");                              // sector 1
  EXPECT_EQ(ask("$060C" + std::string(32, '1') + "*"), "$06FF0CE3*");  // sector 3
  // The sector's own trailer is readable under this authentication.
  EXPECT_EQ(ask("$050B*").substr(0, 7), "$05000B");                    // own trailer
  // A new authentication replaces the old one.
  EXPECT_EQ(ask("$0A0C02*"), "$0A000C*");
  EXPECT_EQ(ask("$0508*"), "$05FF08E3*");
  EXPECT_EQ(ask("$050C*"), readOk("0C", std::string(32, '0')));
  // authentication() reports the authenticated sector and key type.
  EXPECT_EQ(reader.authentication(), std::make_pair(3, KeyType::A));
}

TEST_F(ReaderTest, RemovingTheCardDropsSelectionAndAuthentication) {
  ASSERT_EQ(ask("$13*$0A0802*$0608" + std::string(32, 'A') + "*"), "$1300*$0A0008*$060008*");
  // removeCard hands back the card with what was written to it; reinserting leaves it unselected,
  // so "$13*" is needed before authenticating again.
  const auto out = reader.removeCard();
  ASSERT_TRUE(out);
  EXPECT_FALSE(reader.cardSelected());
  EXPECT_FALSE(reader.authentication());
  EXPECT_EQ(out->block(8)[0], 0xAA) << "the card keeps what was written to it";

  reader.insertCard(*out);
  EXPECT_EQ(ask("$0508*"), "$05FF08E3*");
  EXPECT_EQ(ask("$0A0802*"), "$0AFF08E1*") << "not selected again yet";
  EXPECT_EQ(ask("$13*$0A0802*$0508*"), "$1300*$0A0008*" + readOk("08", std::string(32, 'A')));
}

// ---- Access conditions -----------------------------------------------------------

TEST_F(ReaderTest, BlockZeroIsNeverWritable) {
  // Authenticates with key A on sector 0, which holds block 0.
  ASSERT_EQ(ask("$13*$0A0002*"), "$1300*$0A0000*");
  // Even authenticated, a write to block 0 fails with E3.
  EXPECT_EQ(ask("$0600" + std::string(32, '0') + "*"), "$06FF00E3*");
  EXPECT_EQ(ask("$0500*"), readOk("00", "DEADBEEF22080400425653494D303031"));
  // Blocks 1 and 2 of the same sector are writable under transport bits.
  EXPECT_EQ(ask("$0601" + std::string(32, '0') + "*"), "$060001*");
}

TEST_F(ReaderTest, TrailerReadHidesKeyAAndShowsKeyBOnlyWhenAllowed) {
  ASSERT_EQ(ask("$13*$0A0B02*"), "$1300*$0A000B*");
  // Under transport conditions a trailer read shows key A as zeros but key B in full.
  EXPECT_EQ(ask("$050B*"), readOk("0B", "000000000000FF078069FFFFFFFFFFFF"));
  // Own keys and conditions 011: key B manages the sector and is hidden.
  const std::string trailer = "A0A1A2A3A4A5" + access(0b000, 0b011) + "69" + "B0B1B2B3B4B5";
  ASSERT_EQ(access(0b000, 0b011), "7F0788");
  ASSERT_EQ(ask("$060B" + trailer + "*"), "$06000B*");
  // Both keys authenticate with their new values and read the trailer; key A and key B come back
  // as zeros, the access bytes and 69 as written.
  EXPECT_EQ(ask("$0CB0B1B2B3B4B5*$0A0B03*$050B*"),
            "$0C00*$0A000B*" + readOk("0B", "0000000000007F078869000000000000"));
  EXPECT_EQ(ask("$0CA0A1A2A3A4A5*$0A0B02*$050B*"),
            "$0C00*$0A000B*" + readOk("0B", "0000000000007F078869000000000000"));
}

TEST_F(ReaderTest, ReadOnlyForKeyAWritableWithKeyB) {
  // Data blocks 100 (read A|B, write B), trailer 011: the well-known 78 77 88.
  ASSERT_EQ(access(0b100, 0b011), "787788");
  ASSERT_EQ(ask("$13*$0A0802*$060B" + kFF6 + "78778869" + kFF6 + "*"), "$1300*$0A0008*$06000B*");
  const std::string data(32, '5');
  EXPECT_EQ(ask("$0508*"), readOk("08", kBlock08Hex));
  EXPECT_EQ(ask("$0608" + data + "*"), "$06FF08E3*");
  // After switching to key B (type 03) the write succeeds and the data reads back.
  EXPECT_EQ(ask("$0A0803*$0608" + data + "*$0508*"), "$0A0008*$060008*" + readOk("08", data));
}

// Every data-block condition, with a trailer (011) under which both keys
// authenticate: what key A and key B may do with block 08.
struct DataCase {
  sim::mifare::Condition cond;
  bool readA, readB, writeA, writeB;
};

// Each condition gets a fresh reader: the trailer of sector 2 is rewritten with the condition for
// its data blocks under trailer condition 011, keeping both keys FF, then key A and key B each try
// a read and a write of block 08.
TEST(ReaderAccess, DataBlockConditionsForBothKeys) {
  const DataCase cases[] = {
      {0b000, true, true, true, true},    {0b010, true, true, false, false},
      {0b100, true, true, false, true},   {0b110, true, true, false, true},
      {0b001, true, true, false, false},  {0b011, false, true, false, true},
      {0b101, false, true, false, false}, {0b111, false, false, false, false},
  };
  const std::string data(32, '7');
  for (const DataCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "condition " << int{c.cond});
    Reader reader;
    reader.insertCard(Card::defaultCard());
    ASSERT_EQ(
        reader.receive("$13*$0A0802*$060B" + kFF6 + access(c.cond, 0b011) + "69" + kFF6 + "*"),
        "$1300*$0A0008*$06000B*");
    for (const KeyType key : {KeyType::A, KeyType::B}) {
      const bool isA = key == KeyType::A;
      ASSERT_EQ(reader.receive(isA ? "$0A0802*" : "$0A0803*"), "$0A0008*");
      const std::string read = reader.receive("$0508*");
      // A read counts as allowed when the reply starts with the success status for block 08.
      EXPECT_EQ(read.substr(0, 7) == "$050008", isA ? c.readA : c.readB) << read;
      const std::string write = reader.receive("$0608" + data + "*");
      EXPECT_EQ(write == "$060008*", isA ? c.writeA : c.writeB) << write;
      // A refused write fails with E3, not with another error.
      if (write != "$060008*") {
        EXPECT_EQ(write, "$06FF08E3*");
      }
    }
  }
}

TEST_F(ReaderTest, TrailerWriteChangesOnlyTheFieldsTheConditionsAllow) {
  // Trailer 100: key A and key B writable with key B, access bits frozen.
  const std::string frozen = access(0b000, 0b100);
  ASSERT_EQ(ask("$13*$0A0802*$060B" + kFF6 + frozen + "69" + kFF6 + "*"), "$1300*$0A0008*$06000B*");
  // Key A may not touch it at all.
  EXPECT_EQ(ask("$060B" + kFF6 + "FF078069" + kFF6 + "*"), "$06FF0BE3*");
  // Key B rewrites both keys; the new access bits and user byte are ignored.
  ASSERT_EQ(ask("$0A0B03*$060BA0A1A2A3A4A5FF078000B0B1B2B3B4B5*"), "$0A000B*$06000B*");
  // card() exposes the card's memory; bytes 0-5 hold key A, 6-8 the access bits, 9 the user byte
  // and 10-15 key B, as the checks below read them.
  const std::uint8_t* t = reader.card()->block(11);
  EXPECT_EQ(t[0], 0xA0);
  EXPECT_EQ(t[10], 0xB0);
  // The access bytes and byte 9 keep their frozen values, while both keys took the new ones.
  EXPECT_EQ(hexOf({t[6], t[7], t[8]}), frozen);
  EXPECT_EQ(t[9], 0x69);
  // The rewritten key A authenticates.
  EXPECT_EQ(ask("$0CA0A1A2A3A4A5*$0A0802*"), "$0C00*$0A0008*");
}

TEST_F(ReaderTest, TrailerWithInconsistentBitsBlocksTheSector) {
  // The card takes the write as it comes; from then on the sector is dead.
  ASSERT_EQ(ask("$13*$0A0802*$060B" + kFF6 + "FF078169" + kFF6 + "*"), "$1300*$0A0008*$06000B*");
  EXPECT_EQ(ask("$0508*"), "$05FF08E3*");
  EXPECT_EQ(ask("$0A0802*"), "$0AFF08E2*");
  // Other sectors are unaffected.
  EXPECT_EQ(ask("$0A0C02*"), "$0A000C*");
}

// ---- Automatic mode and identification -----------------------------------------------

TEST(ReaderAutoMode, AnnouncesAndSelectsACardEnteringTheField) {
  Reader reader;
  EXPECT_FALSE(reader.autoMode());
  // In manual mode insertion returns nothing and leaves the card unselected.
  EXPECT_EQ(reader.insertCard(Card::defaultCard()), "") << "manual mode stays quiet";
  EXPECT_FALSE(reader.cardSelected());
  reader.removeCard();

  ASSERT_EQ(reader.receive("$1200*"), "$120000*");
  // In automatic mode insertion returns the type and uid announcement and selects the card, so
  // authentication works without "$13*".
  EXPECT_EQ(reader.insertCard(Card::defaultCard()), "$0408*$03DEADBEEF*");
  EXPECT_TRUE(reader.cardSelected());
  EXPECT_EQ(reader.receive("$0A0802*"), "$0A0008*");
  // Inserting over a card takes the old one out first.
  EXPECT_EQ(reader.insertCard(Card::defaultCard()), "$0408*$03DEADBEEF*");
  EXPECT_FALSE(reader.authentication());
}

TEST(ReaderIdentification, AcceptsOneToEightPlainCharacters) {
  Reader reader;
  EXPECT_TRUE(reader.setIdentification("RDR-42"));
  EXPECT_EQ(reader.receive("$02*"), "$02RDR-42*");
  // Rejected: empty, longer than eight, or holding '*', '$' or a line break; a rejected value
  // leaves the old one in place.
  for (const std::string bad : {"", "123456789", "AB*C", "$A", "A\nB"}) {
    EXPECT_FALSE(reader.setIdentification(bad)) << bad;
  }
  EXPECT_EQ(reader.identification(), "RDR-42");
}

// ---- Input framing -------------------------------------------------------------------

TEST_F(ReaderTest, NoiseAndSplitFramesInAnyChunking) {
  // The stream holds line ends, a stray '*', noise, an unfinished "$0" cut off by the next '$',
  // and 0xFF and NUL bytes between frames.
  const std::string stream =
      std::string("xy\r\n*$04*noise$0$03*$13*\xff") + '\0' + "$0A0802*$0508*";
  const std::string expected = "$0408*$03DEADBEEF*$1300*$0A0008*" + readOk("08", kBlock08Hex);
  // Each first cut point and every third second cut point split the stream into three reads; the
  // replies must not depend on where the cuts fall.
  for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 3) {
      Reader r;
      r.insertCard(Card::defaultCard());
      std::string got = r.receive(stream.substr(0, cut1));
      got += r.receive(stream.substr(cut1, cut2 - cut1));
      got += r.receive(stream.substr(cut2));
      ASSERT_EQ(got, expected) << "cuts at " << cut1 << ", " << cut2;
    }
  }
  Reader r;
  r.insertCard(Card::defaultCard());
  std::string got;
  // Byte-by-byte feeding gives the same replies.
  for (char c : stream) got += r.receive(std::string(1, c));
  EXPECT_EQ(got, expected);
}

TEST_F(ReaderTest, FeedPairsEachFrameWithItsReply) {
  reader.removeCard();
  // feed pairs each whole frame with its reply; the noise before the first '$' yields no exchange,
  // and with no card the type query pairs with an empty reply.
  const auto ex = reader.feed("zz$04*$01*");
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].request, "$04*");
  EXPECT_EQ(ex[0].reply, "");
  EXPECT_EQ(ex[1].request, "$01*");
  EXPECT_EQ(ex[1].reply, "$01READY-MAN*");
}

TEST_F(ReaderTest, OverlongFramesAreDroppedAsJunk) {
  // 80 characters from "$" to "*" are still a frame; 81 are not.
  EXPECT_EQ(ask("$01" + std::string(76, 'A') + "*"), "$01FFE4*");
  EXPECT_EQ(ask("$01" + std::string(77, 'A') + "*"), "");
  // A 502-character run is dropped as junk and the frame behind it is still answered.
  EXPECT_EQ(ask("$" + std::string(500, '0') + "*$04*"), "$0408*");
}

// ---- The card --------------------------------------------------------------------------

TEST(SimCard, DefaultCardLayout) {
  const Card c = Card::defaultCard();
  EXPECT_EQ(c.uidHex(), "DEADBEEF");
  // Byte 4 is the XOR of the four uid bytes, the value bccValid checks.
  EXPECT_EQ(c.bytes[4], 0xDE ^ 0xAD ^ 0xBE ^ 0xEF);
  EXPECT_TRUE(c.bccValid());
  // Every fourth block from 3 is a sector trailer; all 16 carry FF 07 80, 69 and keys of FF.
  for (int s = 0; s < 16; ++s) {
    const std::uint8_t* t = c.block(s * 4 + 3);
    EXPECT_EQ(hexOf({t[6], t[7], t[8]}), "FF0780") << "sector " << s;
    EXPECT_EQ(t[9], 0x69);
    for (int i : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(t[i], 0xFF);
  }
}

TEST(SimCard, DumpMustBeExactly1024Bytes) {
  // Any length other than 1024, empty included, is refused.
  EXPECT_FALSE(Card::fromDump(std::string(1023, '\0')));
  EXPECT_FALSE(Card::fromDump(std::string(1025, '\0')));
  EXPECT_FALSE(Card::fromDump(""));
  std::string dump(1024, '\0');
  dump[0] = '\x12';
  dump[1] = '\x34';
  dump[2] = '\xAB';
  dump[3] = '\xCD';
  dump[1023] = '\x7E';
  const auto card = Card::fromDump(dump);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->uidHex(), "1234ABCD");
  EXPECT_EQ(card->bytes[1023], 0x7E);
  // Byte 4 is still zero, which does not match the XOR of this uid, so the check fails until it is
  // set.
  EXPECT_FALSE(card->bccValid());
  dump[4] = static_cast<char>(0x12 ^ 0x34 ^ 0xAB ^ 0xCD);
  EXPECT_TRUE(Card::fromDump(dump)->bccValid());
}

// ---- Access bits --------------------------------------------------------------------------

TEST(MifareAccess, KnownAccessBytes) {
  using C = sim::mifare::SectorConditions;
  // Each known byte triple against its conditions for data blocks 0 to 2 and the trailer.
  const struct {
    std::string hex;
    C conditions;
  } known[] = {
      {"FF0780", {0, 0, 0, 0b001}},  // transport
      {"787788", {4, 4, 4, 0b011}},  // read A|B, write B
      {"7F0788", {0, 0, 0, 0b011}},  // key B manages the trailer
      {"08778F", {6, 6, 6, 0b011}},
  };
  for (const auto& k : known) {
    const std::uint8_t bytes[3] = {
        static_cast<std::uint8_t>(std::stoi(k.hex.substr(0, 2), nullptr, 16)),
        static_cast<std::uint8_t>(std::stoi(k.hex.substr(2, 2), nullptr, 16)),
        static_cast<std::uint8_t>(std::stoi(k.hex.substr(4, 2), nullptr, 16))};
    EXPECT_EQ(sim::mifare::decodeAccess(bytes), k.conditions) << k.hex;
    EXPECT_EQ(hexOf(sim::mifare::encodeAccess(k.conditions)), k.hex);
  }
}

TEST(MifareAccess, EveryCombinationRoundTripsAndEveryFlippedBitIsCaught) {
  // All 4096 combinations of four 3-bit conditions.
  for (int n = 0; n < 8 * 8 * 8 * 8; ++n) {
    const sim::mifare::SectorConditions c{
        static_cast<std::uint8_t>(n & 7), static_cast<std::uint8_t>((n >> 3) & 7),
        static_cast<std::uint8_t>((n >> 6) & 7), static_cast<std::uint8_t>((n >> 9) & 7)};
    auto bytes = sim::mifare::encodeAccess(c);
    ASSERT_EQ(sim::mifare::decodeAccess(bytes.data()), c);
    for (int bit = 0; bit < 24; ++bit) {
      auto bad = bytes;
      // Flips one of the 24 bits; decodeAccess must refuse the result.
      bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      ASSERT_FALSE(sim::mifare::decodeAccess(bad.data())) << n << " bit " << bit;
    }
  }
}

}  // namespace
