// The memo view under key and mouse events: what the operator can do with
// the log and the block view, and how lines the program adds show.
#include "ui/qt/memo_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

namespace {

using ui::qt::MemoView;
using Lines = std::vector<std::string>;

// A memo like the log: its place's size, its font, tabs typed.
class Memo : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(345, 145);
    QFont font = view.font();
    font.setFamilies({"Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    view.setFont(font);
    view.setTabTyping(true);
    view.setPlainText("Memo1\n");
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setFocus(Qt::OtherFocusReason);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(&view, k, mods);
  }
  // Typed characters as the keyboard delivers them, Polish letters too
  // (QTest::keyClicks knows Latin-1 only).
  void type(const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(&view, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(&view, &release);
    }
  }
  QWidget* port() { return view.viewport(); }

  MemoView view;
};

TEST_F(Memo, AddedLinesFollowTheEndAndStayWhole) {
  for (int i = 0; i < 500; ++i) view.appendLine("bufor:=" + std::to_string(i));
  QCoreApplication::processEvents();
  const QScrollBar* bar = view.verticalScrollBar();
  EXPECT_GT(bar->maximum(), 400);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the view follows the newest line";
  const Lines lines = view.lines();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines.front(), "Memo1");
  EXPECT_EQ(lines[1], "bufor:=0");
  EXPECT_EQ(lines.back(), "bufor:=499");

  // Scrolled up by the operator, the next line brings the view back.
  QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(bar->value(), 0);
  view.appendLine("bufor:=0408");
  EXPECT_EQ(bar->value(), bar->maximum());
}

// The soak copies the whole log with select-all and copy; the operator
// copies a part with the keys or the mouse.
TEST_F(Memo, SelectedTextGoesToTheClipboard) {
  view.appendLine("bufor:=0408");
  view.appendLine("bufor:=03DEADBEEF");
  key(Qt::Key_A, Qt::ControlModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString("Memo1\nbufor:=0408\nbufor:=03DEADBEEF\n"));

  // From the start of the second line, six characters to the right.
  key(Qt::Key_Home, Qt::ControlModifier);
  key(Qt::Key_Down);
  for (int i = 0; i < 6; ++i) key(Qt::Key_Right, Qt::ShiftModifier);
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("bufor:"));

  // A double click takes the word under the pointer.
  QCoreApplication::processEvents();
  const QPoint onFirstLine(12, 4 + 6);
  QTest::mouseDClick(port(), Qt::LeftButton, Qt::NoModifier, onFirstLine);
  EXPECT_EQ(view.selectedText(), QString("Memo1"));
}

struct EditCase {
  const char* name;
  std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
  QString typed;  // typed after the keys
  Lines lines;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class MemoEdit : public Memo, public ::testing::WithParamInterface<EditCase> {};

// Each case starts from "Memo1" and "ab", the cursor at the very start.
TEST_P(MemoEdit, KeysEditTheText) {
  const EditCase& c = GetParam();
  view.setPlainText("Memo1\nab");
  for (const auto& [k, mods] : c.keys) key(k, mods);
  type(c.typed);
  EXPECT_EQ(view.lines(), c.lines);
  EXPECT_EQ(QApplication::focusWidget(), &view);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

INSTANTIATE_TEST_SUITE_P(
    Keys, MemoEdit,
    ::testing::Values(
        EditCase{"TypedAtTheCursor", {}, "x", {"xMemo1", "ab"}},
        EditCase{"TabTypesATab", {{Qt::Key_Tab, kNone}}, "", {"\tMemo1", "ab"}},
        EditCase{"EnterSplitsTheLine",
                 {{Qt::Key_Right, kNone}, {Qt::Key_Return, kNone}},
                 "",
                 {"M", "emo1", "ab"}},
        EditCase{"BackspaceJoinsLines",
                 {{Qt::Key_Down, kNone}, {Qt::Key_Backspace, kNone}},
                 "",
                 {"Memo1ab"}},
        EditCase{"DeleteTakesTheNextCharacter", {{Qt::Key_Delete, kNone}}, "", {"emo1", "ab"}},
        EditCase{"EndThenTypeAppends", {{Qt::Key_End, Qt::ControlModifier}}, "ł", {"Memo1", "abł"}},
        EditCase{"SelectionReplacedByTyping", {{Qt::Key_End, Qt::ShiftModifier}}, "X", {"X", "ab"}},
        EditCase{"SelectAllThenDelete",
                 {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Delete, kNone}},
                 "",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Memo, BackspaceAfterAPolishLetterLeavesValidText) {
  key(Qt::Key_End, Qt::ControlModifier);
  type("żółw");
  key(Qt::Key_Backspace);
  key(Qt::Key_Backspace);
  EXPECT_EQ(view.lines(), (Lines{"Memo1", "żó"}));
}

// A line added after typed text without a line break starts a line of its
// own; one longer than the view is wider wraps and is still one line.
TEST_F(Memo, AddedLinesStartOnALineOfTheirOwnAndWrap) {
  key(Qt::Key_End, Qt::ControlModifier);
  type("ab");
  const std::string wide = "bufor:=" + std::string(120, '5');
  view.appendLine(wide);
  view.appendLine("c");
  EXPECT_EQ(view.lines(), (Lines{"Memo1", "ab", wide, "c"}));
  view.clear();
  EXPECT_TRUE(view.lines().empty());
  EXPECT_EQ(view.content().blockCount(), 1u);
}

// A click puts the cursor where it points; typing goes there.
TEST_F(Memo, AClickPlacesTheCursor) {
  view.appendLine("bufor:=0408");
  QCoreApplication::processEvents();
  // Far right on the second line: its end.
  QTest::mouseClick(port(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 4 + 13 + 6));
  type("!");
  EXPECT_EQ(view.lines(), (Lines{"Memo1", "bufor:=0408!"}));
}

}  // namespace
