// The real window built from the window description, driven with Qt key and
// mouse events on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/platform.h"
#include "ui/mask_engine.h"
#include "ui/qt/pictures.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"
#include "ui/qt/qt_widgets.h"

namespace {

using ui::qt::QtFormHost;

// Records beeps and message boxes instead of sounding and showing them,
// unless a test asks for the real box.
class RecordingSystem final : public ui::qt::QtSystem {
 public:
  void beep() override { ++beeps; }
  // Every request is recorded. The real box is shown only when realBoxes is set; it is modal, and
  // the ModalBox test closes it from a timer tick.
  void messageBox(const loop::MessageBoxRequest& request) override {
    boxes.push_back(request);
    if (realBoxes) QtSystem::messageBox(request);
  }
  int beeps = 0;
  std::vector<loop::MessageBoxRequest> boxes;
  bool realBoxes = false;
};

// Three passes, so that events posted while earlier ones are handled (focus moves, layout) also
// get to run.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class QtWindow : public ::testing::Test {
 protected:
  // The test waits for the window to be active, because key clicks and focus only reach widgets in
  // the active window.
  void SetUp() override {
    host = std::make_unique<QtFormHost>(Form1Description(), system);
    host->show();
    host->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host->window()));
  }
  // Every test builds its own window; the previous one is destroyed here.
  void TearDown() override { host.reset(); }

  // Looks the widget up by name and casts it. A missing widget, or one of another type, records a
  // failure naming it and gives nullptr.
  template <class W>
  W* widget(const std::string& name) {
    auto* w = dynamic_cast<W*>(host->widget(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The notebook's tab bar, which takes the clicks and arrow keys meant for TN1.
  QTabBar* strip() { return widget<ui::qt::NotebookWidget>("TN1")->strip(); }
  // Gives a field the focus the way a mouse click would (no select-all) and
  // puts the cursor at its start.
  ui::qt::MaskField* enterField(const std::string& name, int page) {
    // The page is switched through the program first; a field on a hidden page cannot take the
    // focus.
    host->get<ui::Notebook>("TN1").setPageIndex(page);
    auto* field = widget<ui::qt::MaskField>(name);
    field->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Every key case starts with the cursor at position 0.
    QTest::keyClick(field, Qt::Key_Home);
    return field;
  }

  RecordingSystem system;  // outlives the window
  std::unique_ptr<QtFormHost> host;
};

// Keys as one string: printable characters are typed; a few control
// characters stand for editing keys.
void press(QWidget* w, const std::string& keys) {
  // One key click per character. The listed control characters stand for editing keys; every other
  // character is typed as itself.
  for (char c : keys) {
    switch (c) {
      case '\b':
        QTest::keyClick(w, Qt::Key_Backspace);
        break;
      case '\x7f':
        QTest::keyClick(w, Qt::Key_Delete);
        break;
      case '\x1b':
        QTest::keyClick(w, Qt::Key_Escape);
        break;
      case '\x01':
        QTest::keyClick(w, Qt::Key_Home);
        break;
      case '\x05':
        QTest::keyClick(w, Qt::Key_End);
        break;
      case '\x06':
        QTest::keyClick(w, Qt::Key_Right);
        break;
      case '\x13':
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        break;  // select all
      default:
        QTest::keyClick(w, c);
        break;
    }
  }
}

// The widget's rectangle in its top-level window, so the offsets of nested group boxes and
// notebook pages add up.
QRect inWindow(QWidget* w) {
  return {w->mapTo(w->window(), QPoint(0, 0)), w->size()};
}

TEST_F(QtWindow, ControlsSitAtTheirPlacesAndTheStatusBarFollowsTheBottomEdge) {
  QWidget* win = host->window();
  EXPECT_EQ(win->size(), QSize(815, 424));
  EXPECT_EQ(win->pos(), QPoint(215, 183));
  EXPECT_EQ(win->windowTitle(), QString("BRONTEVALIS SYSTEM NALICZANIA OPŁAT V1.1"));
  EXPECT_FALSE(win->windowIcon().isNull());

  // Window coordinates: group boxes and pages add their own origin; a page
  // lies at (4, 24) inside the notebook at (8, 56).
  struct Place {
    const char* name;
    QRect rect;
  };
  // Each nested origin is added to its parent's. For example, CB1 sits at (6, 13) inside GroupBox1
  // at (7, 14), which gives (13, 27).
  const Place places[] = {
      {"GroupBox1", {7, 14, 250, 43}},
      {"CB1", {7 + 6, 14 + 13, 71, 21}},
      {"SpeedButton2", {7 + 164, 14 + 12, 81, 26}},
      {"Edit2", {264 + 112, 16 + 16, 105, 21}},
      {"TN1", {8, 56, 729, 329}},
      {"TabSheet2", {12, 80, 721, 301}},
      {"MaskEdit3", {12 + 264, 80 + 40, 121, 32}},  // on a hidden page
      {"MaskEdit6", {12 + 472, 80 + 144, 41, 21}},
      {"Memo1", {12 + 368, 80 + 128, 345, 145}},
      {"RB5", {12 + 216 + 16, 80 + 88 + 40, 33, 17}},
      {"StatusBar", {0, 409, 815, 15}},
  };
  for (const Place& p : places) EXPECT_EQ(inWindow(host->widget(p.name)), p.rect) << p.name;

  // After the resize, the status bar spans the new width at the new bottom, 500 - 15 = 485, while
  // the notebook keeps its place and size.
  win->resize(900, 500);
  settle();
  EXPECT_EQ(inWindow(host->widget("StatusBar")), QRect(0, 485, 900, 15));
  EXPECT_EQ(inWindow(host->widget("TN1")), QRect(8, 56, 729, 329));
  EXPECT_EQ(inWindow(host->widget("Label1")).topLeft(), QPoint(504, 24));
}

TEST_F(QtWindow, OpensWithTheDescribedStateFontsAndColours) {
  EXPECT_TRUE(host->widget("TabSheet2")->isVisible());
  EXPECT_FALSE(host->widget("TabSheet0")->isVisible());
  EXPECT_EQ(host->get<ui::Notebook>("TN1").pageIndex(), 2);
  EXPECT_TRUE(host->get<ui::SpeedButton>("SpeedButton2").down());
  EXPECT_FALSE(host->get<ui::SpeedButton>("SpeedButton1").down());
  EXPECT_EQ(host->get<ui::StatusBar>("StatusBar").text(), "Program do testowania czytników KOR");
  EXPECT_EQ(host->get<ui::MaskEdit>("MaskEdit1").text(), "   ,  ");
  // The program reads blanks as spaces, and the field shows them as '_'.
  EXPECT_EQ(widget<QLineEdit>("MaskEdit1")->text(), QString("___,__"));
  EXPECT_EQ(host->get<ui::ComboBox>("CB5").items().size(), 64u);
  EXPECT_EQ(host->get<ui::ComboBox>("CB2").text(), "FFFFFFFFFFFF");
  EXPECT_TRUE(host->get<ui::RadioButton>("RB4").checked());
  EXPECT_EQ(QApplication::focusWidget(), host->widget("CB1"));  // first tab stop

  auto* cb1 = widget<QComboBox>("CB1");
  EXPECT_TRUE(cb1->font().bold());
  EXPECT_EQ(cb1->font().pixelSize(), 11);
  EXPECT_EQ(cb1->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(cb1->palette().color(QPalette::Text), QColor(0xc0, 0xc0, 0xc0));
  EXPECT_EQ(widget<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(widget<QLabel>("Label1")->font().pixelSize(), 23);
  EXPECT_EQ(widget<QWidget>("StatusBar")->font().pixelSize(), 10);  // the window's default

  // A background change leaves the text colour alone.
  auto* edit1 = widget<QLineEdit>("Edit1");
  // Taken before the background changes, so that it can be compared afterwards.
  const QColor text = edit1->palette().color(QPalette::Text);
  auto& e1 = host->get<ui::Edit>("Edit1");
  EXPECT_EQ(e1.color(), ui::Color::clMenu);
  e1.setColor(ui::Color::clRed);
  EXPECT_EQ(e1.color(), ui::Color::clRed);
  EXPECT_EQ(edit1->palette().color(QPalette::Base), QColor(Qt::red));
  EXPECT_EQ(edit1->palette().color(QPalette::Text), text);
}

TEST_F(QtWindow, TabWalksTheShownControlsInTheirTabOrder) {
  // Page "Zaawansowane" is shown; the other pages' controls are skipped. The
  // walk ends in Memo1, which takes Tab as a character.
  const std::vector<std::string> expected = {
      "Edit1",    "Edit2",   "TN1",     "Button3", "Button4",  "Button11", "B5",   "Button10",
      "Button12", "Button5", "Button8", "Button7", "Button15", "RB4",      "Memo1"};
  std::vector<std::string> seen;
  // One Tab for each expected stop. When the tab bar inside the notebook has the focus, it is
  // reported under the notebook's name, which is the name the expected list uses.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* f = QApplication::focusWidget();
    if (f != nullptr && f->parentWidget() != nullptr &&
        dynamic_cast<ui::qt::NotebookWidget*>(f->parentWidget()) != nullptr && f == strip()) {
      f = f->parentWidget();
    }
    seen.push_back(f == nullptr ? "(none)" : f->objectName().toStdString());
  }
  EXPECT_EQ(seen, expected);
  // One Tab past the end, Memo1 keeps the focus and types the Tab into its text.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), host->widget("Memo1"));
  EXPECT_EQ(host->get<ui::Memo>("Memo1").lines(), (std::vector<std::string>{"\tMemo1"}))
      << "the tab goes into the text at the cursor";
}

// display shows blanks as '_', while text reads them as spaces. cursor is the position after the
// keys, and beeps counts the refused keys.
struct KeyCase {
  const char* name;
  const char* field;
  int page;
  std::string keys;
  const char* display;  // what the field shows afterwards
  const char* text;     // what the program reads
  int cursor;
  int beeps;
};

// Names the case instead of dumping the struct's bytes, padding and all.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class MaskKeys : public QtWindow, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MaskKeys, KeysGoThroughTheMaskRules) {
  const KeyCase& k = GetParam();
  ui::qt::MaskField* field = enterField(k.field, k.page);
  press(field, k.keys);
  EXPECT_EQ(field->text().toStdString(), k.display);
  EXPECT_EQ(host->get<ui::MaskEdit>(k.field).text(), k.text);
  EXPECT_EQ(host->get<ui::MaskEdit>(k.field).displayText(), k.display);
  EXPECT_EQ(field->cursorPosition(), k.cursor);
  EXPECT_EQ(system.beeps, k.beeps);
  // None of these keys leaves the field, so no error box may appear.
  EXPECT_TRUE(system.boxes.empty());
}

// MaskEdit7 starts as "00,06". For "12", the digits overwrite positions 0 and 1, and the cursor
// skips the ',' to 3. "12345" fills 0, 1, 3 and 4, and the '5' finds no room, giving one beep.
// Escape returns to the text the field had at focus, and the cursor stays where the typing left
// it.
INSTANTIATE_TEST_SUITE_P(
    Fields, MaskKeys,
    ::testing::Values(
        KeyCase{"OverwriteSkipsTheComma", "MaskEdit7", 1, "12", "12,06", "12,06", 3, 0},
        KeyCase{"NoRoomAfterTheLastPosition", "MaskEdit7", 1, "12345", "12,34", "12,34", 5, 1},
        KeyCase{"CommaJumpsPastTheComma", "MaskEdit7", 1, ",", "00,06", "00,06", 3, 0},
        KeyCase{"LetterRefused", "MaskEdit7", 1, "a", "00,06", "00,06", 0, 1},
        KeyCase{"DeleteEmptiesInPlace", "MaskEdit7", 1, "\x7f", "_0,06", " 0,06", 0, 0},
        KeyCase{"BackspaceAtTheEnd", "MaskEdit7", 1, "\x05\b", "00,0_", "00,0 ", 4, 0},
        KeyCase{"TheCommaCannotBeDeleted", "MaskEdit7", 1, "\x06\x06\x7f", "00,06", "00,06", 2, 0},
        KeyCase{"EscapeRevertsEdits", "MaskEdit7", 1, "98\x1b", "00,06", "00,06", 3, 0},
        KeyCase{"TypingOverASelectionEmptiesIt", "MaskEdit3", 0,
                "\x13"
                "5",
                "5__,__", "5  ,  ", 1, 0},
        KeyCase{"AmountFieldTakesFiveDigits", "MaskEdit1", 0, "12345", "123,45", "123,45", 6, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtWindow, LeavingAnIncompleteEditedFieldIsRefusedWithTheErrorBox) {
  // A fresh amount field: "5" in its first position, then Tab.
  ui::qt::MaskField* field = enterField("MaskEdit1", 0);
  press(field, "5");
  QTest::keyClick(field, Qt::Key_Tab);
  settle();
  // One box and one beep. The field keeps the focus, with the cursor on its first empty required
  // position, 1.
  ASSERT_EQ(system.boxes.size(), 1u);
  EXPECT_EQ(system.boxes[0].text, "Invalid input value.  Use escape key to abandon changes.");
  EXPECT_EQ(system.boxes[0].icon, loop::MsgIcon::Error);
  EXPECT_EQ(system.boxes[0].title, system.applicationTitle());
  EXPECT_EQ(system.beeps, 1);
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->cursorPosition(), 1);
  EXPECT_EQ(field->text(), QString("5__,__"));

  // Escape abandons the edit; the untouched field then leaves without a check.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(host->get<ui::MaskEdit>("MaskEdit1").text(), "   ,  ");
  QTest::keyClick(field, Qt::Key_Tab);
  settle();
  EXPECT_EQ(system.boxes.size(), 1u);
  EXPECT_NE(QApplication::focusWidget(), field);
}

TEST_F(QtWindow, TheCheckRunsOnlyOnEditedFieldsAndAlsoOnEnter) {
  // Not edited since it got the focus: not tested, though incomplete.
  ui::qt::MaskField* amount = enterField("MaskEdit1", 0);
  // Entered and left without a key, the field counts as not edited, so no box appears even though
  // it holds blanks.
  QTest::keyClick(amount, Qt::Key_Tab);
  settle();
  EXPECT_TRUE(system.boxes.empty());

  // The optional first position may stay empty.
  ui::qt::MaskField* price = enterField("MaskEdit7", 1);
  // Delete empties position 0, which may stay empty, so leaving passes.
  press(price, "\x7f");
  QTest::keyClick(price, Qt::Key_Tab);
  settle();
  EXPECT_TRUE(system.boxes.empty());
  EXPECT_EQ(host->get<ui::MaskEdit>("MaskEdit7").text(), " 0,06");

  // Enter checks in place.
  price = enterField("MaskEdit8", 1);
  // End, then Backspace, empties the last position, which is required. Enter runs the check
  // without leaving, and the cursor lands on position 4.
  press(price, "\x05\b");
  QTest::keyClick(price, Qt::Key_Return);
  ASSERT_EQ(system.boxes.size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), price);
  EXPECT_EQ(price->cursorPosition(), 4);
}

// A mouse click as the window system delivers it, through the window: the
// press, whatever the event loop does before the button comes up, then the
// release.
void clickAsTheOperator(QWidget* target, QPoint pos) {
  // The press and the release go to the QWindow, as platform input does. Settling between them
  // lets whatever the press started, such as a focus change or the refusal, run before the button
  // comes up.
  QWindow* window = target->window()->windowHandle();
  const QPoint at = target->mapTo(target->window(), pos);
  QTest::mousePress(window, Qt::LeftButton, {}, at);
  settle();
  QTest::mouseRelease(window, Qt::LeftButton, {}, at);
  settle();
}

// Leaving an incomplete field by a click is refused as leaving it any other
// way is: the beep, the box, the focus back in the field, and the click does
// nothing else. The page shown and the polling cycle always agree.
TEST_F(QtWindow, AClickAwayFromAnIncompleteFieldIsRefused) {
  // A platform that is never connected is enough to build the form and its handlers.
  const std::unique_ptr<serial::Platform> platform = serial::createPlatform();  // never connected
  TForm1 form(*host, *platform, card::FormatSettings{','});
  int tabClicks = 0;
  int doladujRuns = 0;
  // The form's own handlers are wrapped to count their calls; they still run their own code.
  auto tn1Click = form.TN1.OnClick;
  form.TN1.OnClick = [&](loop::TObject* sender) {
    ++tabClicks;
    tn1Click(sender);
  };
  auto& button1 = host->get<ui::Button>("Button1");
  auto doladuj = button1.OnClick;
  button1.OnClick = [&](loop::TObject* sender) {
    ++doladujRuns;
    doladuj(sender);
  };

  ui::qt::MaskField* field = enterField("MaskEdit1", 0);
  // Timer5 runs on page 0. Switching to page 1 stops it, as the end of the test shows, so a
  // refused tab click must leave it running.
  ASSERT_TRUE(form.Timer5->enabled());
  press(field, "5");
  struct Case {
    const char* what;
    QWidget* target;
    QPoint at;
  } cases[] = {
      {"the Cennik tab", strip(), strip()->tabRect(1).center()},
      {"the Doladuj button", widget<QPushButton>("Button1"),
       widget<QPushButton>("Button1")->rect().center()},
  };
  // Every refused click must leave everything as it was: one box, one beep, the focus and cursor
  // back in the field, page 0 still shown, the timer still on, and neither handler run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system.boxes.clear();
    system.beeps = 0;
    clickAsTheOperator(c.target, c.at);
    ASSERT_EQ(system.boxes.size(), 1u);
    EXPECT_EQ(system.boxes[0].text, "Invalid input value.  Use escape key to abandon changes.");
    EXPECT_EQ(system.beeps, 1);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->cursorPosition(), 1);
    EXPECT_EQ(form.TN1.pageIndex(), 0);
    EXPECT_TRUE(host->widget("TabSheet0")->isVisible());
    EXPECT_TRUE(form.Timer5->enabled());
    EXPECT_EQ(tabClicks, 0);
    EXPECT_EQ(doladujRuns, 0);
  }

  // Abandoned with Escape, the field lets the same clicks through.
  QTest::keyClick(field, Qt::Key_Escape);
  system.boxes.clear();
  clickAsTheOperator(widget<QPushButton>("Button1"),
                     widget<QPushButton>("Button1")->rect().center());
  EXPECT_EQ(doladujRuns, 1);
  clickAsTheOperator(strip(), strip()->tabRect(1).center());
  EXPECT_EQ(tabClicks, 1);
  EXPECT_EQ(form.TN1.pageIndex(), 1);
  EXPECT_TRUE(host->widget("TabSheet1")->isVisible());
  EXPECT_FALSE(form.Timer5->enabled());
  EXPECT_TRUE(system.boxes.empty());
}

// A native edit whose text the program sets shows the text's start.
TEST_F(QtWindow, AnEditShowsTheStartOfATextTheProgramSets) {
  host->get<ui::Notebook>("TN1").setPageIndex(1);
  auto* edit4 = widget<QLineEdit>("Edit4");
  // The text is longer than the edit is wide. The cursor at 0 with its rectangle in the left
  // quarter means the start is the part shown.
  host->get<ui::Edit>("Edit4").setText("00060014000C006400060014000C0064");
  settle();
  EXPECT_EQ(edit4->cursorPosition(), 0);
  // grab lays out and paints the edit, so the cursor rectangle reflects the scroll actually shown.
  edit4->grab();  // laid out and painted as shown
  EXPECT_LT(edit4->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), edit4->width() / 4);
}

// Typing in the port list keeps what was typed: no completion, no case
// folding onto an item, no new item.
TEST_F(QtWindow, ThePortListKeepsATypedNameAsTyped) {
  auto* cb1 = widget<QComboBox>("CB1");
  cb1->setFocus(Qt::MouseFocusReason);
  settle();
  // Ctrl+A selects the current text, so the typed name replaces it.
  QTest::keyClick(cb1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(cb1, "com3");
  EXPECT_EQ(host->get<ui::ComboBox>("CB1").text(), "com3");
  // Neither Enter nor leaving may add "com3" as an item (the count stays 9) or change the text.
  QTest::keyClick(cb1, Qt::Key_Return);
  QTest::keyClick(cb1, Qt::Key_Tab);
  settle();
  EXPECT_EQ(host->get<ui::ComboBox>("CB1").text(), "com3");
  EXPECT_EQ(cb1->count(), 9);
}

TEST_F(QtWindow, NotebookClickEventFollowsTabClicksAndArrowKeysWithWrap) {
  auto& tn1 = host->get<ui::Notebook>("TN1");
  std::vector<int> seen;  // the page index at the time of each click event
  tn1.OnClick = [&](loop::TObject* sender) {
    EXPECT_EQ(sender, &tn1);
    seen.push_back(tn1.pageIndex());
  };
  QTabBar* bar = strip();
  // The first click switches to page 0. Clicking the shown tab, and then at the strip's right end,
  // still raises OnClick each time, three events in all, with page 0 shown at each.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_TRUE(host->widget("TabSheet0")->isVisible());
  EXPECT_FALSE(host->widget("TabSheet2")->isVisible());
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());  // the tab shown
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 5, bar->height() / 2));
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(QApplication::focusWidget(), bar);

  seen.clear();
  // Starting from page 0 among three pages: Left wraps to 2, Right wraps to 0, then 1, Down goes
  // to 2 and wraps to 0, and Up wraps to 2. Each key raises one event, after the page has changed.
  for (Qt::Key key :
       {Qt::Key_Left, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) {
    QTest::keyClick(bar, key);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 0, 1, 2, 0, 2}));
  EXPECT_TRUE(host->widget("TabSheet2")->isVisible());

  // A page change made by the program raises no click event.
  tn1.setPageIndex(1);  // from the program: no click event
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_TRUE(host->widget("TabSheet1")->isVisible());
}

TEST_F(QtWindow, SpeedButtonsFormARadioPairAndAlwaysReportTheirClick) {
  auto& sb1 = host->get<ui::SpeedButton>("SpeedButton1");
  auto& sb2 = host->get<ui::SpeedButton>("SpeedButton2");
  std::vector<std::string> seen;  // clicked button and both states during the click
  // Each event is encoded as the clicked button and both states; for example, "1Du" means
  // SpeedButton1 was clicked with it down and the other up.
  auto record = [&](loop::TObject* sender) {
    seen.push_back(std::string(sender == &sb1 ? "1" : "2") + (sb1.down() ? "D" : "u") +
                   (sb2.down() ? "D" : "u"));
  };
  sb1.OnClick = record;
  sb2.OnClick = record;
  auto* w1 = widget<QToolButton>("SpeedButton1");
  auto* w2 = widget<QToolButton>("SpeedButton2");
  EXPECT_FALSE(w1->icon().isNull());
  EXPECT_TRUE(w1->autoRaise());

  QTest::mouseClick(w1, Qt::LeftButton);  // up: goes down, raises the other
  QTest::mouseClick(w1, Qt::LeftButton);  // already down: stays, still runs
  QTest::mouseClick(w2, Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<std::string>{"1Du", "1Du", "2uD"}));

  seen.clear();
  // setDown from the program raises no click. Releasing the only down button is ignored, so one of
  // the pair stays down.
  sb1.setDown(true);  // from the program
  EXPECT_TRUE(sb1.down());
  EXPECT_FALSE(sb2.down());
  sb1.setDown(false);  // the group never goes all up
  EXPECT_TRUE(sb1.down());
  EXPECT_TRUE(seen.empty());
}

TEST_F(QtWindow, AnErrorInAHandlerIsShownAndTheWindowCarriesOn) {
  auto& clr = host->get<ui::Button>("Button15");
  int runs = 0;
  // The handler throws on every click. The window shows each exception as an error box, adds a
  // final '.', and the second click still reaches the handler.
  clr.OnClick = [&](loop::TObject*) {
    ++runs;
    throw std::runtime_error("'x' is not a valid floating point value");
  };
  auto* button = widget<QPushButton>("Button15");
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(system.boxes.size(), 2u);
  EXPECT_EQ(system.boxes[0].text, "'x' is not a valid floating point value.");
  EXPECT_EQ(system.boxes[0].icon, loop::MsgIcon::Error);
}

TEST_F(QtWindow, TooltipsShowTheirExactTexts) {
  struct Tip {
    const char* name;
    const char* text;
  };
  const Tip tips[] = {
      {"Button10", "wcześniej należy  wybrać który sektor będzie czytany (0..3)"},
      {"Button6",
       "Wcześniej należy podać typ - A/B, jeśli wybrany jest klucz w pamięci EEP należy podać "
       "jego numer "},
  };
  for (const Tip& t : tips) {
    QWidget* w = host->widget(t.name);
    // A ToolTip help event is sent straight to the widget, so the tip shows at once, without a
    // hover. The texts are compared exactly, double and trailing spaces included.
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(t.text)) << t.name;
    const QPoint at = w->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &hover);
    EXPECT_TRUE(QToolTip::isVisible()) << t.name;
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8(t.text)) << t.name;
    QToolTip::hideText();
  }
}

TEST_F(QtWindow, MemosCountLinesTheWayTheWindowAddsThem) {
  auto& memo2 = host->get<ui::Memo>("Memo2");
  // Memo2 opens with one empty line, and addLine puts a line after it. After clear there are no
  // lines, and addLine then makes the only one.
  EXPECT_EQ(memo2.lines(), (std::vector<std::string>{""}));
  memo2.addLine("x");
  EXPECT_EQ(memo2.lines(), (std::vector<std::string>{"", "x"}));
  memo2.clear();
  EXPECT_TRUE(memo2.lines().empty());
  memo2.addLine("x");
  EXPECT_EQ(memo2.lines(), (std::vector<std::string>{"x"}));

  // Typed text without a final line break is a line of its own; the next
  // added line starts after it.
  auto& memo1 = host->get<ui::Memo>("Memo1");
  auto* w1 = widget<QWidget>("Memo1");
  w1->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(w1, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(w1, "ab");
  QTest::keyClick(w1, Qt::Key_Tab);  // types a tab: Memo1 wants tabs
  EXPECT_EQ(QApplication::focusWidget(), w1);
  memo1.addLine("c");
  // Text typed without a final line break counts as a line, and the added "c" starts a line of its
  // own after it.
  EXPECT_EQ(memo1.lines(), (std::vector<std::string>{"Memo1", "ab\t", "c"}));

  auto* w2 = widget<QWidget>("Memo2");
  w2->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(w2, Qt::Key_Tab);  // Memo2 passes Tab on
  EXPECT_NE(QApplication::focusWidget(), w2);
  EXPECT_EQ(memo2.lines(), (std::vector<std::string>{"x"}));
}

// ---- system services ----------------------------------------------------------

struct BoxCase {
  // The icon asked for, whether the box is centred on the screen, and the Qt icon it must show.
  loop::MsgIcon icon;
  bool centred;
  QMessageBox::Icon expected;
};

class ModalBox : public QtWindow, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ModalBox, TimersKeepTickingWhileTheBoxIsOpen) {
  const BoxCase& c = GetParam();
  // Real boxes are needed here, because the point is that timers keep ticking while the modal box
  // waits.
  system.realBoxes = true;
  auto timer = system.createTimer();
  timer->setInterval(5);
  int ticks = 0;
  int ticksWithBoxOpen = 0;
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  bool okIsDefaultAndEscape = false;
  QPoint centre, screenCentre;
  // Ticks with no box open only count. Once a box is the active modal widget, the handler waits
  // for its third tick with the box open (or until 1000 ticks in all), records the box's
  // properties, and clicks OK, which ends messageBox.
  timer->OnTimer = [&](loop::TObject*) {
    ++ticks;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (++ticksWithBoxOpen < 3 && ticks < 1000) return;
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = static_cast<int>(box->buttons().size());
    okIsDefaultAndEscape = box->defaultButton() == box->button(QMessageBox::Ok) &&
                           box->escapeButton() == box->button(QMessageBox::Ok);
    centre = box->frameGeometry().center();
    screenCentre = box->screen()->availableGeometry().center();
    box->button(QMessageBox::Ok)->click();
  };
  timer->setEnabled(true);

  loop::MessageBoxRequest request;
  request.text = "błąd połączenia";
  request.title = "Project1";
  request.icon = c.icon;
  request.centredOnScreen = c.centred;
  system.messageBox(request);  // returns once a tick has closed it

  EXPECT_GE(ticksWithBoxOpen, 3);
  EXPECT_EQ(text, QString("błąd połączenia"));
  EXPECT_EQ(title, QString("Project1"));
  EXPECT_EQ(icon, c.expected);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(okIsDefaultAndEscape);
  if (c.centred) {
    // Only the centred case is checked: within 2 pixels, Manhattan distance, of the screen's
    // available centre.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, ModalBox,
                         ::testing::Values(BoxCase{loop::MsgIcon::None, true, QMessageBox::NoIcon},
                                           BoxCase{loop::MsgIcon::Error, false,
                                                   QMessageBox::Critical}));

TEST(QtSystemTest, TheDesktopsRegionalSettingsChangeReachesTheProgramOnce) {
  ui::qt::QtSystem system;
  int calls = 0;
  system.onLocaleChange = [&] { ++calls; };
  int endedCalls = 0;
  {
    // A system that has ended is no longer told (nor touched).
    ui::qt::QtSystem ended;
    ended.onLocaleChange = [&] { ++endedCalls; };
  }
  // A locale change sent to the application object must reach the live system exactly once.
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(endedCalls, 0);
}

// A QTimer's tick takes a shorter way through the application object; what
// watches it on the way must still see it, and the timer must still fire.
TEST(QtSystemTest, ATimersTickReachesItsFiltersAndTheTimer) {
  class Seen final : public QObject {
   public:
    // Counts timer events and returns false, so the event goes on to the timer.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Timer) ++ticks;
      return false;
    }
    int ticks = 0;
  };
  QTimer timer;
  // A long interval keeps the real timer from firing during the test, so the only tick is the one
  // sent by hand.
  timer.start(60000);
  int timeouts = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++timeouts; });
  Seen own;
  Seen everywhere;
  timer.installEventFilter(&own);
  QCoreApplication::instance()->installEventFilter(&everywhere);
  // A tick sent directly with the timer's own id must give one timeout and be seen once by each
  // filter.
  QTimerEvent tick(timer.timerId());
  QCoreApplication::sendEvent(&timer, &tick);
  QCoreApplication::instance()->removeEventFilter(&everywhere);
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(own.ticks, 1);
  EXPECT_EQ(everywhere.ticks, 1);
}

TEST(QtSystemTest, TimersRunOnlyWhenEnabledWithANonZeroInterval) {
  ui::qt::QtSystem system;
  auto timer = system.createTimer();
  // The cast reaches the QTimer underneath, whose state shows whether the timer really runs.
  auto& qt = static_cast<ui::qt::QtTimer&>(*timer).qtimer();
  EXPECT_FALSE(qt.isActive());
  timer->setInterval(100);
  EXPECT_FALSE(qt.isActive()) << "a stopped timer stays stopped on a new interval";
  timer->setEnabled(true);
  EXPECT_TRUE(qt.isActive());
  EXPECT_EQ(qt.interval(), 100);
  EXPECT_EQ(qt.timerType(), Qt::PreciseTimer);
  // A zero interval stops the QTimer but keeps the enabled flag, so a later non-zero interval
  // starts it again.
  timer->setInterval(0);
  EXPECT_FALSE(qt.isActive());
  EXPECT_TRUE(timer->enabled());
  timer->setInterval(50);
  EXPECT_TRUE(qt.isActive());
  timer->setEnabled(false);
  EXPECT_FALSE(qt.isActive());
}

TEST(PicturesTest, GlyphsAreTwoImagesOnOliveAndTheIconIsAChip) {
  for (ui::Glyph g : {ui::Glyph::PhoneLifted, ui::Glyph::PhoneOnCradle}) {
    const QImage glyph = ui::qt::glyphImage(g);
    ASSERT_EQ(glyph.size(), QSize(32, 16));
    // (0, 15) holds the olive key colour that marks transparent pixels.
    EXPECT_EQ(glyph.pixel(0, 15), ui::qt::kGlyphTransparent);
    // Only the left 16 columns of the 32x16 glyph are compared with the 16x16 pixmaps. Olive
    // pixels must turn transparent, and the disabled pixmap must show no pure red.
    const QIcon icon = ui::qt::glyphIcon(glyph);
    const QImage normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(16, 16, QIcon::Disabled).toImage();
    int olive = 0, transparent = 0, red = 0, redWhenDisabled = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (glyph.pixel(x, y) == ui::qt::kGlyphTransparent) ++olive;
        if (qAlpha(normal.pixel(x, y)) == 0) ++transparent;
        if (normal.pixel(x, y) == qRgb(0xff, 0, 0)) ++red;
        if (disabled.pixel(x, y) == qRgb(0xff, 0, 0)) ++redWhenDisabled;
      }
    }
    EXPECT_GT(olive, 0);
    EXPECT_EQ(transparent, olive) << "every olive pixel, and only those, is transparent";
    EXPECT_GT(red, 20);
    EXPECT_EQ(redWhenDisabled, 0);
  }
  // The icon is 32x32 with a transparent corner, a yellow pin at (2, 4) and a dark body at the
  // centre.
  const QImage chip = ui::qt::chipIconImage();
  ASSERT_EQ(chip.size(), QSize(32, 32));
  EXPECT_EQ(qAlpha(chip.pixel(0, 0)), 0);
  EXPECT_EQ(chip.pixel(2, 4), qRgb(0xff, 0xff, 0x00));  // a pin
  EXPECT_LT(qGray(chip.pixel(16, 16)), 0x60);           // the body
}

}  // namespace
