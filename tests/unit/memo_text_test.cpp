// The memo's compact text: blocks between line breaks, edits anywhere, and
// a day's worth of appended lines.
#include "ui/memo_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Position = ui::MemoText::Position;

// The whole text, blocks joined by "\n".
std::string all(const ui::MemoText& t) {
  return t.text({0, 0}, t.end());
}

// The reference: the same text as one plain string.
struct Plain {
  std::string s;
  std::size_t offsetOf(Position p) const {
    std::size_t at = 0;
    for (std::size_t b = 0; b < p.block; ++b) at = s.find('\n', at) + 1;
    return at + p.offset;
  }
};

TEST(MemoText, StartsAsOneEmptyBlock) {
  ui::MemoText t;
  EXPECT_EQ(t.blockCount(), 1u);
  EXPECT_EQ(t.block(0), "");
  EXPECT_EQ(t.end(), (Position{0, 0}));
  EXPECT_THROW(t.block(1), std::out_of_range);
}

struct EditCase {
  const char* name;
  std::string before;
  Position from, to;
  std::string text;
  std::string after;
  Position end;  // the place after the new text
};

// Names the case instead of dumping the struct's bytes, padding and all.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class MemoTextEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(MemoTextEdit, ReplacesBetweenTwoPlaces) {
  const EditCase& c = GetParam();
  ui::MemoText t;
  t.replace({0, 0}, {0, 0}, c.before);
  EXPECT_EQ(t.replace(c.from, c.to, c.text), c.end);
  EXPECT_EQ(all(t), c.after);
  std::size_t blocks = 1;
  for (char ch : c.after) blocks += ch == '\n';
  EXPECT_EQ(t.blockCount(), blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoTextEdit,
    ::testing::Values(
        EditCase{"line_added_at_the_end",
                 "Memo1\n",
                 {1, 0},
                 {1, 0},
                 "bufor:=0408\n",
                 "Memo1\nbufor:=0408\n",
                 {2, 0}},
        EditCase{"typed_inside_a_line", "Memo1\n", {0, 2}, {0, 2}, "\t", "Me\tmo1\n", {0, 3}},
        EditCase{"break_typed_inside_a_line", "abcd", {0, 2}, {0, 2}, "\n", "ab\ncd", {1, 0}},
        EditCase{"selection_across_lines_deleted",
                 "one\ntwo\nthree",
                 {0, 1},
                 {2, 2},
                 "",
                 "oree",
                 {0, 1}},
        EditCase{"backwards_selection", "one\ntwo\nthree", {2, 2}, {0, 1}, "X", "oXree", {0, 2}},
        EditCase{"pasted_lines_replace_a_word",
                 "a b c",
                 {0, 2},
                 {0, 3},
                 "x\ny\nz",
                 "a x\ny\nz c",
                 {2, 1}},
        EditCase{"everything_removed", "a\nb\n", {0, 0}, {2, 0}, "", "", {0, 0}},
        EditCase{"line_breaks_only", "", {0, 0}, {0, 0}, "\n\n", "\n\n", {2, 0}},
        EditCase{"polish_letters_kept_as_bytes", "x", {0, 1}, {0, 1}, "ł\nż", "xł\nż", {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoText, RefusesPlacesOutsideTheText) {
  ui::MemoText t;
  t.replace({0, 0}, {0, 0}, "ab\ncd");
  EXPECT_THROW(t.replace({0, 3}, {0, 3}, "x"), std::out_of_range);
  EXPECT_THROW(t.replace({2, 0}, {2, 0}, "x"), std::out_of_range);
  EXPECT_EQ(all(t), "ab\ncd");
}

TEST(MemoText, TextBetweenPlacesJoinsBlocksWithBreaks) {
  ui::MemoText t;
  t.replace({0, 0}, {0, 0}, "Memo1\nbufor:=0408\n");
  EXPECT_EQ(t.text({0, 2}, {1, 5}), "mo1\nbufor");
  EXPECT_EQ(t.text({1, 5}, {0, 2}), "mo1\nbufor");
  EXPECT_EQ(t.text({0, 0}, t.end()), "Memo1\nbufor:=0408\n");
  EXPECT_EQ(t.text({1, 3}, {1, 3}), "");
}

// A day of appended lines spans many chunks; every line stays where it was
// put, an edit across chunk boundaries joins them, and clearing starts over.
TEST(MemoText, ManyLinesAcrossChunks) {
  ui::MemoText t;
  constexpr std::size_t kLines = 3000;
  for (std::size_t i = 0; i < kLines; ++i) {
    t.replace(t.end(), t.end(), "bufor:=" + std::to_string(i) + "\n");
  }
  ASSERT_EQ(t.blockCount(), kLines + 1);
  for (std::size_t i : {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{2999}}) {
    EXPECT_EQ(t.block(i), "bufor:=" + std::to_string(i));
  }
  EXPECT_EQ(t.block(kLines), "");

  // From inside line 500 to inside line 1700: three chunks become one.
  const Position after = t.replace({500, 7}, {1700, 7}, "X");
  EXPECT_EQ(after, (Position{500, 8}));
  EXPECT_EQ(t.block(500), "bufor:=X1700");
  EXPECT_EQ(t.block(501), "bufor:=1701");
  EXPECT_EQ(t.blockCount(), kLines + 1 - 1200);
  EXPECT_EQ(t.block(t.blockCount() - 2), "bufor:=2999");

  const std::size_t before = t.memoryUse();
  t.clear();
  EXPECT_EQ(t.blockCount(), 1u);
  EXPECT_EQ(all(t), "");
  EXPECT_LT(t.memoryUse(), before / 10);
}

// Random edits against a plain string: whatever the mix of appends, typing
// and selections across chunks, both hold the same text.
TEST(MemoText, RandomEditsMatchAPlainString) {
  std::mt19937 rng(7);
  ui::MemoText t;
  Plain p;
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(rng);
  };
  const auto place = [&](std::size_t first, std::size_t last) {
    const std::size_t b = first + pick(std::min(last, t.blockCount() - 1) - first);
    return Position{b, pick(t.block(b).size())};
  };
  const char* const kPieces[] = {"", "x", "\n", "bufor:=0408\n", "a\nb", "\n\n\n", "żółw"};
  std::size_t most = 0;
  for (int step = 0; step < 4500; ++step) {
    Position from = t.end(), to = t.end();
    if (step % 3 == 0) {  // two thirds at the end, the way lines arrive
      from = place(0, t.blockCount() - 1);
      to = from;
      // Now and then a selection of a few lines, rarely one across chunks.
      if (pick(3) == 0) to = place(from.block, from.block + 3);
      if (step % 1500 == 1499) to = place(from.block, from.block + 1500);
    }
    std::string text = kPieces[pick(6)];
    if (step % 5 == 0) text = std::string(pick(60), 'y') + "\n";
    const std::size_t a = p.offsetOf(std::min(from, to));
    const std::size_t b = p.offsetOf(std::max(from, to));
    p.s.replace(a, b - a, text);
    t.replace(from, to, text);
    if (step % 20 == 0) {
      ASSERT_EQ(all(t), p.s) << "step " << step;
    }
    most = std::max(most, t.blockCount());
  }
  EXPECT_EQ(all(t), p.s);
  EXPECT_GT(most, 3000u) << "the text should have spanned several chunks";
}

}  // namespace
