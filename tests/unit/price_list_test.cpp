#include "card/price_list.h"

#include <gtest/gtest.h>

#include "support/convert_error.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using card::EConvertError;
using card::encodePrice;
using card::encodePriceBlock;
using card::FormatSettings;
using card::topUpText;

const FormatSettings kComma{','};
const FormatSettings kDot{'.'};

using testing_support::errorOf;

// Field texts in slot order: A4 then A3; black-and-white, colour,
// black-and-white duplex, colour duplex.
const std::array<std::string, 8> kInitialPrices = {"00,06", "00,20", "00,12", "01,00",
                                                   "00,06", "00,20", "00,12", "01,00"};

TEST(EncodePrice, FieldTexts) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"00,29", "001D"}, {" 0,50", "0032"}, {"99,99", "270F"}, {" 5,00", "01F4"}, {"00,06", "0006"},
      {"01,00", "0064"}, {"00,00", "0000"}, {" 0,00", "0000"}, {"10,01", "03E9"}, {"00,57", "0039"},
  };
  for (const Case& c : cases) EXPECT_EQ(encodePrice(c.text, kComma), c.hex) << c.text;
}

TEST(EncodePrice, EveryPriceIsItsDigitsInHex) {
  // The product ×100 is often just below the whole number in binary (0,29 ×
  // 100 = 28.999…); every price must still come out as its own digits.
  for (int hundredths = 0; hundredths <= 9999; ++hundredths) {
    char field[16];
    std::snprintf(field, sizeof field, "%02d,%02d", hundredths / 100, hundredths % 100);
    if (field[0] == '0') field[0] = ' ';  // an empty first position reads as a space
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(hundredths));
    ASSERT_EQ(encodePrice(field, kComma), hex) << '"' << field << '"';
  }
}

TEST(EncodePrice, ValuesThatDoNotFitASlotAreRefused) {
  // Unreachable through the price fields, but a negative or oversized value
  // would write more than four digits and shift the rest of the block.
  EXPECT_EQ(encodePrice("655,35", kComma), "FFFF");
  for (const char* text : {"-0,01", "655,36", "99999999"}) {
    EXPECT_THROW(encodePrice(text, kComma), EConvertError) << text;
  }
}

TEST(EncodePriceBlock, InitialPrices) {
  EXPECT_EQ(encodePriceBlock(kInitialPrices, kComma), "00060014000C006400060014000C0064");
}

TEST(EncodePriceBlock, SlotOrder) {
  auto prices = kInitialPrices;
  prices[0] = "00,29";
  prices[7] = "99,99";
  prices[3] = " 5,00";
  const std::string block = encodePriceBlock(prices, kComma);
  EXPECT_EQ(block, "001D0014000C01F400060014000C270F");
}

TEST(EncodePriceBlock, FirstFailingFieldIsNamed) {
  EXPECT_EQ(errorOf([] { encodePriceBlock(kInitialPrices, kDot); }),
            "'00,06' is not a valid floating point value");

  auto prices = kInitialPrices;
  prices[2] = "0a,12";
  prices[5] = "0b,20";
  EXPECT_EQ(errorOf([&] { encodePriceBlock(prices, kComma); }),
            "'0a,12' is not a valid floating point value");
}

TEST(TopUp, Sums) {
  struct Case {
    const char* stored;
    const char* topUp;
    const char* sum;
  };
  const Case cases[] = {
      {"000,00", "   ,  ", "0"},   {"012,50", "005,25", "17,75"},   {"000,10", "000,20", "0,3"},
      {"100,00", "050,00", "150"}, {"999,99", "999,99", "1999,98"}, {"000,00", " 20,00", "20"},
      {"005,00", " 20,00", "25"},  {"   ,  ", "   ,  ", "0"},       {"000,01", "000,02", "0,03"},
      {"  1,10", "  2,20", "3,3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(topUpText(c.stored, c.topUp, kComma), c.sum) << c.stored << " + " << c.topUp;
  }
  EXPECT_EQ(topUpText("012.50", "005.25", kDot), "17.75");
}

TEST(TopUp, EverySumIsExact) {
  // Every stored amount with a few top-ups: the text is the exact decimal sum.
  for (int stored = 0; stored <= 99999; ++stored) {
    for (int topUp : {29, 99999}) {
      char a[16];
      char b[16];
      std::snprintf(a, sizeof a, "%03d,%02d", stored / 100, stored % 100);
      std::snprintf(b, sizeof b, "%03d,%02d", topUp / 100, topUp % 100);
      const int sum = stored + topUp;
      std::string expected = std::to_string(sum / 100);
      if (sum % 100 != 0) {
        expected += ',';
        expected += static_cast<char>('0' + sum % 100 / 10);
        if (sum % 10 != 0) expected += static_cast<char>('0' + sum % 10);
      }
      ASSERT_EQ(topUpText(a, b, kComma), expected) << a << " + " << b;
    }
  }
}

TEST(TopUp, StoredAmountIsNamedFirst) {
  EXPECT_EQ(errorOf([] { topUpText("012,50", "   ,  ", kDot); }),
            "'012,50' is not a valid floating point value");
  EXPECT_EQ(errorOf([] { topUpText("012.50", "005,25", kDot); }),
            "'005,25' is not a valid floating point value");
}

}  // namespace
