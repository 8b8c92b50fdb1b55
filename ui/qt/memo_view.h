#pragma once
// The window's memos (the log and the block view): multi-line text the
// operator can scroll, select, copy and type into, to which the program adds
// lines at the end.
//
// Qt's text widget keeps a general rich-text document: its text in UTF-16,
// two fragments, a block record and, once the line has been shown, a layout
// engine for every line, some 700 bytes a log line, so a day of polling
// (300 000 lines) would hold about 200 MiB; and each added line re-lays and
// repaints every visible line. This view keeps the text in a MemoText (the
// UTF-8 bytes and 4 bytes a line), lays out only the lines in view, and
// scrolls by moving the pixels already drawn, so adding a line draws that
// line alone.
//
// What it does as the text widget did: lines wrap at the view's width; the
// view scrolls by whole lines (the wheel, the scroll bar, the keys); the
// cursor moves and selects with the usual keys and the mouse (a double click
// takes a word); the standard keys copy, cut, paste and select all, and a
// right click offers the same; typing, Enter, Backspace and Delete edit;
// Tab types a tab where the memo wants tabs and otherwise moves the focus
// on; nothing is undone. A line added by the program goes on a line of its
// own at the end, the cursor moves after it and the view scrolls to it.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QImage>
#include <QString>
#include <QTextLayout>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/memo_text.h"

namespace ui::qt {

class MemoView final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit MemoView(QWidget* parent = nullptr);
  ~MemoView() override;

  // True: Tab types a tab character. False: Tab moves the focus on.
  void setTabTyping(bool on) { tabTyping_ = on; }

  // Replaces the whole text (UTF-8); the cursor goes to the start.
  void setPlainText(std::string_view text);
  // Adds a line (UTF-8) the way the window does: on a line of its own at
  // the end, with the cursor after it and the view following it.
  void appendLine(std::string_view line);
  void clear();

  // The lines the way the window counts them: a final empty line after the
  // last line break is not a line.
  std::vector<std::string> lines() const;
  const ui::MemoText& content() const { return text_; }
  QString selectedText() const;

  void selectAll();
  void copy() const;
  void cut();
  void paste();

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // A place as the view sees it: a line and a position in its UTF-16 text.
  struct Pos {
    std::size_t block = 0;
    int col = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
    friend auto operator<=>(const Pos&, const Pos&) = default;
  };

  QString blockText(std::size_t block) const;
  Pos endPos() const;
  ui::MemoText::Position toText(Pos p) const;
  Pos fromText(ui::MemoText::Position p) const;

  // A line laid out at the view's width; its height in whole pixels.
  std::unique_ptr<QTextLayout> makeLayout(const QString& text, int& height) const;
  // Layouts of lines the cursor, the mouse or a selection is on, made when
  // first needed.
  QTextLayout& layout(std::size_t block) const;
  // Lines as drawn, by their text. With a card in the field the log repeats
  // the same few lines all day: a line drawn once is copied after that,
  // with no shaping and no glyphs to blend.
  struct Drawn {
    std::unique_ptr<QTextLayout> layout;  // until drawn
    QImage image;
    int height = 0;
  };
  Drawn& drawn(std::size_t block) const;
  const QImage& image(Drawn& d) const;
  int blockHeight(std::size_t block) const;
  void dropLayouts(std::size_t fromBlock);
  void dropAllDrawn();
  void trimLayouts();
  // Where a line's top lies in the viewport with `top` as the first line.
  int blockY(std::size_t block, std::size_t top) const;
  int blockY(std::size_t block) const { return blockY(block, top_); }
  // A line's top in the viewport, or -1 when it starts outside it.
  int viewY(std::size_t block) const;
  Pos hit(QPoint at) const;
  QRect caretRect() const;

  void updateRange();
  void ensureVisible(std::size_t block);
  // Repaints the rows of the lines first..last that are in view.
  void updateBlocks(std::size_t first, std::size_t last);
  void updateSelection();

  // Edits: the selection (or nothing) becomes `text`.
  void replaceSelection(const QString& text);
  void moveCursor(Pos to, bool select);
  void restartBlink();
  void setSelectionClipboard() const;

  Pos nextChar(Pos p) const;
  Pos previousChar(Pos p) const;
  Pos nextWord(Pos p) const;
  Pos previousWord(Pos p) const;
  Pos lineStart(Pos p) const;
  Pos lineEnd(Pos p) const;
  Pos lineAbove(Pos p, int rows) const;

  ui::MemoText text_;
  std::size_t top_ = 0;  // the first line in view
  Pos cursor_;
  Pos anchor_;
  bool tabTyping_ = false;
  bool caretShown_ = false;
  bool selecting_ = false;
  int wantedX_ = -1;  // where Up and Down aim, kept across short lines
  int layoutWidth_ = 0;
  QBasicTimer blink_;
  QBasicTimer autoScroll_;
  int autoScrollStep_ = 0;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::map<std::size_t, std::unique_ptr<QTextLayout>> layouts_;
  mutable std::unordered_map<std::string, Drawn, TextHash, std::equal_to<>> drawn_;
  // Heights of recently measured lines: line + 1 (0: empty) and height.
  // Scrolling and following the end ask for the same few over and over.
  mutable std::array<std::pair<std::size_t, int>, 64> heights_{};
};

}  // namespace ui::qt
