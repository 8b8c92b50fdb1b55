/*
 * Checks the protocol codec in both directions: toWire turns UTF-8 text into single code page 1250
 * bytes, and toDisplay turns such bytes back into UTF-8 for display. Table cases pin specific
 * letters and window texts. Loops cover every printable byte except 0x7F and the five treated as
 * unassigned, and where the platform has its own CP1250 converter the results are compared against
 * it. Other cases fix the error rules: unencodable characters and malformed UTF-8 become '?',
 * unassigned bytes show as U+FFFD, and control bytes display as visible pictures but are sent
 * unchanged.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

namespace {

using protocol::toDisplay;
using protocol::toWire;

// A braced list of unsigned char lets tests spell wire bytes above 0x7F directly, which a braced
// list of plain char would reject as narrowing.
std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

// These five bytes decode to U+FFFD rather than a character, so they cannot round-trip; the loops
// below skip them and UnassignedBytesShowAsReplacementCharacter checks them on their own.
bool unassigned(unsigned b) {
  return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
}

TEST(Codec, PolishLettersMapToTheirCodePageBytes) {
  struct Case {
    const char* utf8;
    std::string wire;
  };
  const Case cases[] = {
      {"ąćęłńóśźż", bytes({0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0x9F, 0xBF})},
      {"ĄĆĘŁŃÓŚŹŻ", bytes({0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0x8F, 0xAF})},
      {"€„”“‘’–—…", bytes({0x80, 0x84, 0x94, 0x93, 0x91, 0x92, 0x96, 0x97, 0x85})},
      {"ß×÷§°", bytes({0xDF, 0xD7, 0xF7, 0xA7, 0xB0})},
      {"Połączony", bytes({'P', 'o', 0xB3, 0xB9, 'c', 'z', 'o', 'n', 'y'})},
  };
  // Each case is checked in both directions, so an entry fixes the mapping one to one rather than
  // only in the encoding direction.
  for (const auto& c : cases) {
    EXPECT_EQ(toWire(c.utf8), c.wire) << c.utf8;
    EXPECT_EQ(toDisplay(c.wire), c.utf8) << c.utf8;
  }
}

TEST(Codec, WindowTextsRoundTrip) {
  for (const char* text :
       {"Połączony   -----<>-----  ", "błąd połączenia", "Doładowanie", "Czarno-białe",
        "Program do testowania czytników KOR", "BRONTEVALIS SYSTEM NALICZANIA OPŁAT V1.1"}) {
    const std::string wire = toWire(text);
    // toWire writes '?' for any character it cannot encode, and none of these texts contains a
    // literal '?', so finding one means some letter is missing from the table.
    EXPECT_EQ(wire.find('?'), std::string::npos) << text;
    EXPECT_EQ(toDisplay(wire), text);
  }
}

TEST(Codec, EveryPrintableByteDecodesAndEncodesBackToItself) {
  // Starts at 0x20 because lower bytes display as control pictures and so do not come back as
  // themselves; 0x7F is skipped for the same reason.
  for (unsigned b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F || unassigned(b)) continue;
    const std::string wire(1, static_cast<char>(b));
    EXPECT_EQ(toWire(toDisplay(wire)), wire) << "byte 0x" << std::hex << b;
  }
}

TEST(Codec, UnassignedBytesShowAsReplacementCharacter) {
  for (unsigned b : {0x81u, 0x83u, 0x88u, 0x90u, 0x98u}) {
    EXPECT_EQ(toDisplay(std::string(1, static_cast<char>(b))), "\uFFFD") << std::hex << b;
  }
  // U+FFFD itself is not in the code page, so it never reaches the line as a byte.
  EXPECT_EQ(toWire("\uFFFD"), "?");
}

// The system's own converter from code page 1250 to UTF-8: the C library's
// iconv, or on Windows the system's code page tables.
class SystemConverter {
 public:
#ifdef _WIN32
  // Availability depends only on whether the system has a code page 1250 table; nothing is opened,
  // so there is nothing to close.
  bool available() const {
    return IsValidCodePage(1250) != FALSE;
  }
  // Converts to UTF-16 and then to UTF-8; if the first call fails n is 0, the second then writes
  // nothing, and the empty result makes the caller's ASSERT_FALSE report the byte.
  std::string toUtf8(char byte) {
    wchar_t wide[4] = {};
    const int n = MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, &byte, 1, wide, 4);
    char out[8] = {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, out, sizeof out, nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(m > 0 ? m : 0));
  }
#else
  // iconv_open returns (iconv_t)-1 when the conversion is unsupported; that value is kept and
  // available() tests for it.
  SystemConverter() : cd_(iconv_open("UTF-8", "CP1250")) {}
  // Only a descriptor that actually opened is closed, since the -1 sentinel is no descriptor.
  ~SystemConverter() {
    if (available()) iconv_close(cd_);
  }
  bool available() const {
    return cd_ != reinterpret_cast<iconv_t>(-1);
  }
  std::string toUtf8(char byte) {
    char in[1] = {byte};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    // Feeds exactly one byte; a -1 result means the byte could not be converted, and the empty
    // string lets the test report which byte it was.
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return {};
    // iconv has advanced outPtr past the bytes it wrote, so the range from out to outPtr is the
    // converted character.
    return std::string(out, outPtr);
  }

 private:
  iconv_t cd_;
#endif
};

// The table agrees with the system's own converter wherever that one is installed.
TEST(Codec, TableAgreesWithSystemConverter) {
  SystemConverter system;
  if (!system.available()) GTEST_SKIP() << "no CP1250 converter on this system";
  for (unsigned b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F || unassigned(b)) continue;
    const std::string expected = system.toUtf8(static_cast<char>(b));
    // ASSERT stops at the first byte the system cannot convert, since comparing against an empty
    // expectation would fail for every later byte as well.
    ASSERT_FALSE(expected.empty()) << std::hex << b;
    EXPECT_EQ(toDisplay(std::string(1, static_cast<char>(b))), expected) << std::hex << b;
  }
}

TEST(Codec, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    const char* utf8;
    const char* wire;
  };
  const Case cases[] = {
      {"日", "?"}, {"a日b", "a?b"}, {"ñ", "?"}, {"ø", "?"},          {"Œ", "?"},
      {"😀", "?"},  {"½", "?"},      {"ĳ", "?"}, {"x😀y日z", "x?y?z"},
  };
  for (const auto& c : cases) EXPECT_EQ(toWire(c.utf8), c.wire) << c.utf8;
}

TEST(Codec, MalformedUtf8GivesOneQuestionMarkPerBadSequence) {
  struct Case {
    std::string utf8;
    std::string wire;
  };
  // The cases fix the counting rule: a sequence cut short while its bytes were valid so far gives
  // a single '?', as E2 82 does, while a sequence already impossible at its second byte (overlong,
  // surrogate, above U+10FFFF) gives one '?' per byte, so E0 80 AF gives three.
  const Case cases[] = {
      {bytes({0x80}), "?"},                          // stray continuation
      {bytes({'a', 0xBF, 0xBF, 'b'}), "a??b"},       // two stray continuations
      {bytes({0xC0, 0xAF}), "??"},                   // overlong "/"
      {bytes({0xC1, 0x81}), "??"},                   // overlong "A"
      {bytes({0xE0, 0x80, 0xAF}), "???"},            // overlong three-byte
      {bytes({0xF0, 0x80, 0x80, 0xAF}), "????"},     // overlong four-byte
      {bytes({0xED, 0xA0, 0x80}), "???"},            // UTF-16 surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80}), "????"},     // above U+10FFFF
      {bytes({0xF5, 0x80}), "??"},                   // impossible lead
      {bytes({0xFF}), "?"},                          // never valid in UTF-8
      {bytes({'a', 0xC5}), "a?"},                    // truncated at the end
      {bytes({0xC5, 'b'}), "?b"},                    // truncated by ASCII
      {bytes({0xE2, 0x82}), "?"},                    // truncated "€"
      {bytes({0xE2, 0x82, 'x'}), "?x"},              // truncated, then resumes
      {bytes({0xF0, 0x9F, 0x98}), "?"},              // truncated emoji
      {bytes({0xE2, 0x82, 0xC5, 0x82}), "?\xB3"},    // bad sequence then "ł"
      {std::string("\0", 1), std::string("\0", 1)},  // NUL is a valid character
  };
  for (const auto& c : cases) EXPECT_EQ(toWire(c.utf8), c.wire);
}

// Each byte below 0x20 maps to U+2400 plus the byte, and 0x7F to U+2421, so a NUL or CR in a reply
// can neither end nor overwrite the shown text.
TEST(Codec, ControlBytesDisplayAsPicturesAndNeverCutTheText) {
  EXPECT_EQ(toDisplay(std::string("\0", 1)), "\u2400");
  EXPECT_EQ(toDisplay("\t"), "\u2409");
  EXPECT_EQ(toDisplay("\n"), "\u240A");
  EXPECT_EQ(toDisplay("\r"), "\u240D");
  EXPECT_EQ(toDisplay("\x1F"), "\u241F");
  EXPECT_EQ(toDisplay("\x7F"), "\u2421");
  // The length 10 is given explicitly because the literal holds a NUL that would otherwise end the
  // string after two characters.
  const std::string wire("04\0A\r\nB\tC*", 10);
  EXPECT_EQ(toDisplay(wire), "04\u2400A\u240D\u240AB\u2409C*");
  // Whatever comes in, the text shown holds no raw control character.
  std::string all;
  for (unsigned b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Checks raw bytes of the UTF-8 result: every byte of a multi-byte sequence is 0x80 or above, so
  // any byte below 0x20 or equal to 0x7F can only be a raw control character.
  for (const char c : toDisplay(all)) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7F) << static_cast<unsigned>(u);
  }
  // Control characters typed by the operator go out unchanged.
  EXPECT_EQ(toWire(std::string("a\0\t\r\n\x7F", 6)), std::string("a\0\t\r\n\x7F", 6));
}

}  // namespace
