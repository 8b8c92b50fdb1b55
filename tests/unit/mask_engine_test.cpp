#include "ui/mask_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using ui::MaskEngine;

// Keys in a script: '~' Delete, '<' Backspace, '!' Escape; anything else is
// typed. Returns what the last key returned.
bool press(MaskEngine& m, const std::string& keys) {
  bool accepted = true;
  for (char k : keys) {
    switch (k) {
      case '~':
        accepted = m.deleteKey();
        break;
      case '<':
        accepted = m.backspaceKey();
        break;
      case '!':
        accepted = m.escape();
        break;
      default:
        accepted = m.typeChar(static_cast<unsigned char>(k));
        break;
    }
  }
  return accepted;
}

TEST(MaskEngineLayout, AmountAndPriceMasks) {
  using S = MaskEngine::Slot;
  MaskEngine amount(ui::kAmountMask);
  ASSERT_EQ(amount.length(), 6);
  const S amountSlots[] = {S::Optional, S::Required, S::Required,
                           S::Literal,  S::Required, S::Required};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(amount.slot(i), amountSlots[i]) << i;
  EXPECT_EQ(amount.blankChar(), '_');
  EXPECT_EQ(amount.displayText(), "___,__");
  EXPECT_EQ(amount.text(), "   ,  ");
  EXPECT_EQ(amount.cursor(), 0);

  MaskEngine price(ui::kPriceMask);
  ASSERT_EQ(price.length(), 5);
  const S priceSlots[] = {S::Optional, S::Required, S::Literal, S::Required, S::Required};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(price.slot(i), priceSlots[i]) << i;
  EXPECT_EQ(price.text(), "  ,  ");

  MaskEngine starred("!90,00;1;*");
  EXPECT_EQ(starred.displayText(), "**,**");
  EXPECT_EQ(starred.text(), "  ,  ");
}

struct KeyCase {
  const char* name;
  const char* mask;
  const char* initial;  // nullptr: a fresh field
  int selStart;
  int selLength;  // 0: just the cursor at selStart
  const char* keys;
  const char* display;
  int cursor;
  bool lastAccepted;
};

class MaskEngineKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MaskEngineKeys, Script) {
  const KeyCase& c = GetParam();
  MaskEngine m(c.mask);
  if (c.initial != nullptr) m.setText(c.initial);
  m.focusIn();
  if (c.selLength != 0) {
    m.setSelection(c.selStart, c.selLength);
  } else {
    m.setCursor(c.selStart);
  }
  EXPECT_EQ(press(m, c.keys), c.lastAccepted);
  EXPECT_EQ(m.displayText(), c.display);
  EXPECT_EQ(m.cursor(), c.cursor);
  // An accepted key leaves no selection; a refused one leaves it as it was.
  EXPECT_EQ(m.selectionLength(), c.lastAccepted ? 0 : std::max(c.selLength, -c.selLength));
}

constexpr const char* A = ui::kAmountMask;
constexpr const char* P = ui::kPriceMask;

const KeyCase kKeyCases[] = {
    // Overwrite typing; the cursor skips the ",".
    {"DigitAtStart", A, nullptr, 0, 0, "5", "5__,__", 1, true},
    {"DigitsSkipComma", A, nullptr, 0, 0, "123", "123,__", 4, true},
    {"FillWholeField", A, nullptr, 0, 0, "12345", "123,45", 6, true},
    {"DigitAtEndRefused", A, nullptr, 0, 0, "123456", "123,45", 6, false},
    {"Overwrites", A, "000,00", 1, 0, "9", "090,00", 2, true},
    {"DigitOnCommaGoesAfterIt", A, "000,00", 3, 0, "7", "000,70", 5, true},
    {"PriceFill", P, nullptr, 0, 0, "0529", "05,29", 5, true},
    // "," jumps over the comma only from before it.
    {"CommaAtStart", A, nullptr, 0, 0, ",", "___,__", 4, true},
    {"CommaThenDigit", A, nullptr, 0, 0, ",5", "___,5_", 5, true},
    {"CommaOnComma", A, "123,45", 3, 0, ",", "123,45", 4, true},
    {"CommaAfterCommaRefused", A, "123,45", 4, 0, ",", "123,45", 4, false},
    {"CommaAtEndRefused", P, "12,34", 5, 0, ",", "12,34", 5, false},
    // Other characters change nothing.
    {"LetterRefused", A, "123,45", 1, 0, "a", "123,45", 1, false},
    {"DotRefused", A, "123,45", 1, 0, ".", "123,45", 1, false},
    {"SpaceRefused", A, "123,45", 1, 0, " ", "123,45", 1, false},
    {"MinusRefused", P, nullptr, 0, 0, "-", "__,__", 0, false},
    // Delete empties the character at the cursor; nothing moves.
    {"Delete", A, "123,45", 1, 0, "~", "1_3,45", 1, true},
    {"DeleteTwice", A, "123,45", 1, 0, "~~", "1_3,45", 1, true},
    {"DeleteOnCommaKeepsIt", A, "123,45", 3, 0, "~", "123,45", 3, true},
    {"DeleteAtEndRefused", A, "123,45", 6, 0, "~", "123,45", 6, false},
    {"PriceDeleteFirst", P, "05,00", 0, 0, "~", "_5,00", 0, true},
    // Backspace empties the character before the cursor and moves onto it.
    {"Backspace", A, "123,45", 2, 0, "<", "1_3,45", 1, true},
    {"BackspaceOverComma", A, "123,45", 4, 0, "<", "12_,45", 2, true},
    {"BackspaceAtEnd", A, "123,45", 6, 0, "<<", "123,__", 4, true},
    {"BackspaceAtStartRefused", A, "123,45", 0, 0, "<", "123,45", 0, false},
    // Selections: emptied, the "," stays, the cursor goes to their start.
    {"DeleteSelectionOverComma", A, "123,45", 2, 3, "~", "12_,_5", 2, true},
    {"BackspaceSelection", A, "123,45", 1, 3, "<", "1__,45", 1, true},
    {"DeleteAll", A, "123,45", 0, 6, "~", "___,__", 0, true},
    {"ReversedSelection", A, "123,45", 5, -3, "~", "12_,_5", 2, true},
    {"TypeOverSelection", A, "123,45", 2, 3, "9", "129,_5", 4, true},
    {"TypeOverSelectionFromComma", A, "123,45", 3, 2, "7", "123,75", 5, true},
    {"LetterOverSelectionKeepsIt", A, "123,45", 0, 6, "x", "123,45", 0, false},
    // Escape returns to the text at focus, only when edited.
    {"EscapeRevertsFresh", A, nullptr, 0, 0, "5!", "___,__", 1, true},
    {"EscapeRevertsEdits", A, "000,00", 0, 0, "12~,9!", "000,00", 5, true},
    {"EscapeUneditedRefused", A, "123,45", 2, 0, "!", "123,45", 2, false},
    {"EscapeAfterCommaOnly", A, "123,45", 0, 0, ",!", "123,45", 4, false},
    {"EscapeAfterEmptyDelete", A, nullptr, 0, 0, "~!", "___,__", 0, false},
};

// Test names come from the case name; printing the raw bytes of the case
// would read its padding.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MaskEngineKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskEngineKeys, NonAsciiCharactersRefused) {
  // Arabic-Indic five, fullwidth comma, and code points whose low byte is a
  // digit or "," (a truncation would let them through).
  for (char32_t c : {U'\u0665', U'\uFF0C', U'\u0135', U'\u012C', U'\uFF15'}) {
    MaskEngine m(ui::kAmountMask);
    m.setText("123,45");
    m.setCursor(0);
    EXPECT_FALSE(m.typeChar(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(m.text(), "123,45");
    EXPECT_EQ(m.cursor(), 0);
  }
}

struct CheckCase {
  const char* name;
  const char* mask;
  const char* initial;  // nullptr: a fresh field
  int cursor;
  const char* keys;
  std::optional<int> failsAt;
};

class MaskEngineCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MaskEngineCheck, Leaving) {
  const CheckCase& c = GetParam();
  MaskEngine m(c.mask);
  if (c.initial != nullptr) m.setText(c.initial);
  m.focusIn();
  m.setCursor(c.cursor);
  press(m, c.keys);
  const int cursorBefore = m.cursor();
  EXPECT_EQ(m.check(), c.failsAt);
  EXPECT_EQ(m.cursor(), c.failsAt.value_or(cursorBefore));
}

const CheckCase kCheckCases[] = {
    {"FreshAmountFiveAtStart", A, nullptr, 0, "5", 1},
    {"FreshUneditedPasses", A, nullptr, 0, "", std::nullopt},
    {"CursorMovesOnlyNotEdited", A, nullptr, 0, ",", std::nullopt},
    {"OptionalEmptyPasses", P, "05,00", 0, "~", std::nullopt},
    {"FirstEmptyRequired", A, "123,45", 1, "~~", 1},
    {"FractionEmpty", A, "123,45", 6, "<", 5},
    {"Complete", A, nullptr, 0, "12345", std::nullopt},
    {"OnlyOptionalTyped", P, nullptr, 0, "5", 1},
    {"RevertedIsUnedited", A, nullptr, 0, "5!", std::nullopt},
};

// Test names come from the case name; printing the raw bytes of the case
// would read its padding.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, MaskEngineCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskEngineCheck, FailureCollapsesSelectionAndRefillPasses) {
  MaskEngine m(ui::kAmountMask);
  m.setText("123,45");
  m.focusIn();
  m.setSelection(2, 3);
  ASSERT_TRUE(m.deleteKey());  // "12_,_5"
  m.setSelection(0, 6);
  EXPECT_EQ(m.check(), 2);
  EXPECT_EQ(m.cursor(), 2);
  EXPECT_EQ(m.selectionLength(), 0);
  // Typing from the reported position fills both holes.
  ASSERT_TRUE(m.typeChar(U'7'));
  ASSERT_TRUE(m.typeChar(U'8'));
  EXPECT_EQ(m.text(), "127,85");
  EXPECT_EQ(m.check(), std::nullopt);
}

TEST(MaskEngineCheck, FreshAmountFailsThenEscapeEmptiesEverything) {
  MaskEngine m(ui::kAmountMask);
  m.focusIn();
  ASSERT_TRUE(m.typeChar(U'5'));
  EXPECT_EQ(m.check(), 1);
  EXPECT_EQ(m.cursor(), 1);
  EXPECT_TRUE(m.escape());
  EXPECT_EQ(m.text(), "   ,  ");
  EXPECT_EQ(m.displayText(), "___,__");
  EXPECT_FALSE(m.edited());
  EXPECT_EQ(m.check(), std::nullopt);
}

TEST(MaskEngineCheck, EditedFlagFollowsFocus) {
  MaskEngine m(ui::kPriceMask);
  m.setText("12,34");
  m.focusIn();
  ASSERT_TRUE(m.typeChar(U'9'));
  EXPECT_TRUE(m.edited());
  // A new focus takes the current text as the one Escape returns to.
  m.focusIn();
  EXPECT_FALSE(m.edited());
  EXPECT_FALSE(m.escape());
  EXPECT_EQ(m.text(), "92,34");
}

struct TextCase {
  const char* mask;
  const char* set;
  const char* text;
  const char* display;
};

TEST(MaskEngineText, SetAndRead) {
  const TextCase cases[] = {
      {A, " 12,50", " 12,50", "_12,50"}, {A, "   ,  ", "   ,  ", "___,__"},
      {A, "000,00", "000,00", "000,00"}, {P, " 5,00", " 5,00", "_5,00"},
      {P, "_5,00", " 5,00", "_5,00"},   // the blank character also empties
      {P, "a1x2b", " 1,2 ", "_1,2_"},   // non-digits empty; the "," stays fixed
      {P, "1", "1 ,  ", "1_,__"},       // shorter: the rest empty
      {P, "12,345", "12,34", "12,34"},  // longer: the rest ignored
      {A, "", "   ,  ", "___,__"},
  };
  for (const TextCase& c : cases) {
    MaskEngine m(c.mask);
    m.setText("999,99");
    m.setText(c.set);
    EXPECT_EQ(m.text(), c.text) << '"' << c.set << '"';
    EXPECT_EQ(m.displayText(), c.display) << '"' << c.set << '"';
  }
}

TEST(MaskEngineText, SetTextIsTheNewBaseline) {
  MaskEngine m(ui::kAmountMask);
  m.focusIn();
  ASSERT_TRUE(m.typeChar(U'1'));
  m.setText("020,00");
  EXPECT_FALSE(m.edited());
  EXPECT_FALSE(m.escape());
  EXPECT_EQ(m.text(), "020,00");
}

TEST(MaskEngineText, CursorAndSelectionClamped) {
  MaskEngine m(ui::kPriceMask);
  m.setCursor(99);
  EXPECT_EQ(m.cursor(), 5);
  m.setCursor(-3);
  EXPECT_EQ(m.cursor(), 0);
  m.setSelection(3, 10);
  EXPECT_EQ(m.selectionStart(), 3);
  EXPECT_EQ(m.selectionLength(), 2);
  m.setSelection(-2, 4);
  EXPECT_EQ(m.selectionStart(), 0);
  EXPECT_EQ(m.selectionLength(), 2);
}

}  // namespace
