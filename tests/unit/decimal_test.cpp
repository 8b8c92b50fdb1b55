/*
 * Tests card's conversions between text and numbers, which take the decimal separator from a
 * FormatSettings value: StrToFloat and TryStrToFloat parsing, FloatToStr in a shortest form of up
 * to 15 significant digits, StrToInt, IntToHex, and on non-Windows builds
 * FormatSettings::fromEnvironment. Tables of valid and invalid texts fix the accepted grammar, and
 * a failure message quoting the text is read back through errorOf. A loop over every amount from
 * 000,00 to 999,99 checks that parsing and then formatting gives the shortest text. The
 * environment test swaps LC_ALL through a scoped helper and checks that the process numeric locale
 * is left as it was.
 */
#include "card/decimal.h"

#include <gtest/gtest.h>

#include "support/convert_error.h"

#include <cfloat>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using card::EConvertError;
using card::FloatToStr;
using card::FormatSettings;
using card::IntToHex;
using card::StrToFloat;
using card::StrToInt;
using card::TryStrToFloat;

// Settings with only the decimal separator given; most tables below use the comma.
FormatSettings comma() {
  return FormatSettings{','};
}
FormatSettings dot() {
  return FormatSettings{'.'};
}

using testing_support::errorOf;

TEST(StrToFloat, ValidTexts) {
  struct Case {
    const char* text;
    double value;
  };
  // Spaces around the number are trimmed and the digits on either side of the separator are
  // optional, so " , ", "-," and even ",e5" read as 0. The exponent letter may be either case, but
  // it needs digits after it.
  const Case cases[] = {
      {" 12,5 ", 12.5},
      {"+1", 1},
      {"-0,5", -0.5},
      {",5", 0.5},
      {"5,", 5},
      {" , ", 0},
      {"1e3", 1000},
      {"1,5E-2", 0.015},
      {"1E+2", 100},
      {"   ,  ", 0},
      {"000,00", 0},
      {"012,50", 12.5},
      {" 20,00", 20},
      {"00,29", 0.29},
      {"999,99", 999.99},
      {"0,3", 0.3},
      {"-,", 0},
      {",e5", 0},
      // Correctly rounded, also for long texts and far exponents.
      {"9007199254740993", 9007199254740992.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0,000000000000000000001", 1e-21},
      {"17976931348623157e292", DBL_MAX},
      {"2,2250738585072014E-308", DBL_MIN},
      {"1e-400", 0},  // below the smallest subnormal
      {"0,000000000000000000000000000000000000000000000000000000000000000000000001e72", 1},
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so the check proves TryStrToFloat wrote the result.
    double v = -12345;
    EXPECT_TRUE(TryStrToFloat(c.text, v, comma())) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    EXPECT_EQ(StrToFloat(c.text, comma()), c.value) << '"' << c.text << '"';
  }
}

TEST(StrToFloat, InvalidTextsNameTheText) {
  // Only spaces are trimmed, so tabs fail, and a dot fails under comma settings. Hexadecimal, inf,
  // nan, a non-ASCII digit and an exponent with no digits are all rejected. An overflow such as
  // 1e400 is also rejected, while the underflowing 1e-400 above reads as 0.
  const std::string cases[] = {
      "",    "   ",  "abc",  "1,2,3", "1 2", "0x1p3", "inf",     "nan",  "1e",
      "1e+", "e5",   "--1",  "+-1",   "1.5", "+",     "-",       "1e5x", "\t1",
      "1\t", "1e 5", "1 ,5", "١",     ",e",  "1e400", "1,5e2,5", "INF",  "1_5",
  };
  for (const std::string& text : cases) {
    double v = 0;
    EXPECT_FALSE(TryStrToFloat(text, v, comma())) << '"' << text << '"';
    EXPECT_EQ(errorOf([&] { StrToFloat(text, comma()); }),
              "'" + text + "' is not a valid floating point value")
        << '"' << text << '"';
  }
  // An embedded NUL is a character like any other, not the end of the text.
  double v = 0;
  EXPECT_FALSE(TryStrToFloat(std::string("12\0", 3), v, comma()));
}

TEST(StrToFloat, SeparatorComesFromSettings) {
  EXPECT_EQ(StrToFloat("1.5", dot()), 1.5);
  EXPECT_EQ(StrToFloat(" . ", dot()), 0);
  EXPECT_EQ(errorOf([] { StrToFloat("00,06", dot()); }),
            "'00,06' is not a valid floating point value");
  EXPECT_EQ(errorOf([] { StrToFloat("1.5", comma()); }),
            "'1.5' is not a valid floating point value");
}

TEST(FloatToStr, ShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Results print without trailing zeros in at most 15 significant digits, so the floating noise
  // in 0.1 + 0.2 rounds away to 0,3. Values from 1E15 up, and 1e-6 (while 0.00001 still prints
  // fixed), switch to an exponent with no plus sign or padding, and -0.0 prints as 0.
  const Case cases[] = {
      {12.5, "12,5"},
      {150, "150"},
      {0.1 + 0.2, "0,3"},
      {12.5 + 5.25, "17,75"},
      {999.99 + 999.99, "1999,98"},
      {0.29 * 100, "29"},
      {0, "0"},
      {-0.0, "0"},
      {-1.25, "-1,25"},
      {0.5, "0,5"},
      {1234.5, "1234,5"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456789012345.6, "123456789012346"},
      {999999999999999, "999999999999999"},
      {0.00001, "0,00001"},
      {-0.000123, "-0,000123"},
      // Outside what 15 fixed digits show.
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},  // rounding carries into the exponent
      {-1e20, "-1E20"},
      {1e-6, "1E-6"},
      {1.5e-10, "1,5E-10"},
      {1e300, "1E300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToStr(c.value, comma()), c.text) << c.value;
  }
  EXPECT_EQ(FloatToStr(12.5, dot()), "12.5");
  EXPECT_EQ(FloatToStr(1.5e-10, dot()), "1.5E-10");
}

TEST(FloatToStr, EveryAmountRoundTrips) {
  // Every value the amount fields can hold comes back in its shortest text.
  const FormatSettings fs = comma();
  // Hundredths from 0 to 99999 cover every field value from 000,00 to 999,99.
  for (int hundredths = 0; hundredths <= 99999; ++hundredths) {
    const int whole = hundredths / 100;
    const int frac = hundredths % 100;
    char field[16];
    // Formats the field as it appears on the card, with three whole digits zero-padded; for
    // example 7 gives 000,07.
    std::snprintf(field, sizeof field, "%03d,%02d", whole, frac);
    // Builds the shortest form: no leading zeros, no separator for whole amounts and no trailing
    // zero. For example 1250 gives field 012,50 and expected 12,5.
    std::string expected = std::to_string(whole);
    if (frac != 0) {
      expected += ',';
      expected += static_cast<char>('0' + frac / 10);
      if (frac % 10 != 0) expected += static_cast<char>('0' + frac % 10);
    }
    // ASSERT stops at the first mismatch, so a single fault does not report thousands of failures.
    ASSERT_EQ(FloatToStr(StrToFloat(field, fs), fs), expected) << field;
  }
}

// Unlike StrToFloat, StrToInt accepts no spaces, separator, exponent or hex prefix, and rejects
// anything outside the int32 range.
TEST(StrToInt, ValidAndInvalid) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case valid[] = {{"0", 0},
                        {"29", 29},
                        {"-5", -5},
                        {"+7", 7},
                        {"0009999", 9999},
                        {"2147483647", 2147483647},
                        {"-2147483648", INT32_MIN}};
  for (const Case& c : valid) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

  const char* invalid[] = {"",     "+",          "-",           " 1",
                           "1 ",   "12,5",       "1e3",         "0x10",
                           "$1F",  "2147483648", "-2147483649", "99999999999999999999",
                           "1E15", "--1"};
  for (const char* text : invalid) {
    EXPECT_EQ(errorOf([&] { StrToInt(text); }),
              std::string("'") + text + "' is not a valid integer value")
        << '"' << text << '"';
  }
}

TEST(IntToHex, UpperCaseZeroPadded) {
  struct Case {
    std::int32_t value;
    int digits;
    const char* text;
  };
  // digits is only a minimum width: longer values are never cut, as 0x12345 at 4 digits shows. A
  // negative value prints its 32-bit two's complement pattern, so -1 gives FFFFFFFF.
  const Case cases[] = {{29, 4, "001D"},    {9999, 4, "270F"},     {0, 4, "0000"},
                        {65535, 4, "FFFF"}, {0x12345, 4, "12345"}, {0, 0, "0"},
                        {255, 1, "FF"},     {-1, 4, "FFFFFFFF"},   {0xABC, 2, "ABC"}};
  for (const Case& c : cases) EXPECT_EQ(IntToHex(c.value, c.digits), c.text) << c.value;
}

#ifndef _WIN32
// The C library resolves the regional settings from the environment. (On
// Windows they are the user's settings: tests/win32 covers them.)

// Sets one environment variable for the scope, restoring it afterwards.
class EnvVar {
 public:
  // The old value is saved before it is overwritten, so the destructor can tell an unset variable
  // from one that was set, even to an empty value.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, which must outlive this object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FormatSettings, FromEnvironment) {
  // Copied at once into a std::string, because the string setlocale returns may be overwritten by
  // a later setlocale call.
  const std::string processLocale = std::setlocale(LC_NUMERIC, nullptr);
  {
    EnvVar all("LC_ALL", "C");
    EXPECT_EQ(FormatSettings::fromEnvironment().DecimalSeparator, '.');
  }
  {
    // A locale that cannot be loaded falls back to ".".
    EnvVar all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(FormatSettings::fromEnvironment().DecimalSeparator, '.');
  }
  // Reading the environment's separator must leave the process LC_NUMERIC as it was; otherwise
  // every later number formatting in the process would change.
  EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), processLocale);
}
#endif

}  // namespace
