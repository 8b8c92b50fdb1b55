/*
 * Shows and edits a MemoText in a scroll area that paints every block itself and scrolls by whole
 * blocks: the vertical bar's value is the index of the top block, top_. Places are Pos values of
 * block and UTF-16 column, which toText and fromText convert to MemoText byte offsets. layouts_
 * holds full layouts by block index for hit tests and cursor moves, drawn_ holds a height and a
 * rendered image per distinct block text, and heights_ keeps recent block heights. Edits go
 * through replaceSelection or appendLine, which change text_, drop caches from the changed block
 * on, recompute the range under a BarHold and repaint.
 */
#include "ui/qt/memo_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>

namespace ui::qt {

namespace {

// Space around the text at the top and the sides, as a text document keeps.
constexpr int kMargin = 4;
// Distinct lines kept drawn.
constexpr std::size_t kDrawnLines = 64;

// A scroll bar that repaints only when what it shows changes. Following the
// end of a long log, the range and the value grow by one with every line
// while the handle stays on the same pixels; and the style paints the bar
// with gradients, which Qt spreads over helper threads, waking two of them
// for every line added. While held, changes are only noted: the range grows
// before the value follows, and the look in between must not count.
class QuietScrollBar final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;
  // A count, so holds may nest; only the outermost release settles the bar.
  void hold() { ++held_; }
  void release() {
    if (--held_ == 0) settle();
  }

 protected:
  // Every range, value or page change lands here; while the bar is held, the change is left for
  // the final release to compare.
  void sliderChange(SliderChange) override {
    if (held_ == 0) settle();
  }
  // Records what is actually painted, whatever asked for the paint, so settle compares against the
  // screen.
  void paintEvent(QPaintEvent* event) override {
    shown_ = look();
    QScrollBar::paintEvent(event);
  }

 private:
  struct Look {
    QRect handle;
    bool atMinimum = false;
    bool atMaximum = false;
    bool scrolls = false;
    friend bool operator==(const Look&, const Look&) = default;
  };
  // The handle rectangle comes from the style, so two values that put the handle on the same
  // pixels compare equal; reaching either end, or losing the range, still counts as a change.
  Look look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
        value() == minimum(), value() == maximum(), minimum() < maximum()};
  }
  void settle() {
    const Look now = look();
    if (now == shown_) return;
    shown_ = now;
    update();
  }

  // An impossible rectangle, so the first settle always repaints.
  Look shown_{QRect(-1, -1, -1, -1)};
  int held_ = 0;
};

// Holds the memo's scroll bar while the memo moves its range and value.
class BarHold {
 public:
  // The cast relies on the constructor having installed a QuietScrollBar as the vertical bar; the
  // release in the destructor makes every change inside the scope settle once.
  explicit BarHold(QScrollBar* bar) : bar_(static_cast<QuietScrollBar*>(bar)) { bar_->hold(); }
  ~BarHold() { bar_->release(); }
  BarHold(const BarHold&) = delete;
  BarHold& operator=(const BarHold&) = delete;

 private:
  QuietScrollBar* bar_;
};

// Bytes 0x20 to 0x7f, tab and newline are each one UTF-16 unit and hold no break to normalise, so
// for such text byte offsets equal columns and no conversion is needed.
bool plainAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x80) || c == '\t' || c == '\n';
  });
}

// Line breaks the way the text widget took them: CR LF, a lone CR and the
// paragraph separator each end a line.
QString normalizedBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return text;
}

// Only text outside that set pays the round trip through QString; text with a CR LF between two
// letters contains a CR, so it is converted and stored with a single line break there.
std::string storable(std::string_view utf8) {
  if (plainAscii(utf8)) return std::string(utf8);
  return normalizedBreaks(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
      .toUtf8()
      .toStdString();
}

// Plain text as the text widget gave it out: a line separator is a line
// break and a no-break space a space.
QString plainOut(QString text) {
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  text.replace(QChar::Nbsp, QLatin1Char(' '));
  return text;
}

// Requiring every character to be printable or a tab leaves keys whose text is a control character
// to the key handling instead of typing them.
bool typedText(const QKeyEvent* event) {
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Ctrl combinations are commands; AltGr may arrive as Ctrl+Alt.
  if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) return false;
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return c.isPrint() || c == QLatin1Char('\t'); });
}

}  // namespace

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent) {
  // The bar counts blocks, so one step is one block; this QuietScrollBar is what BarHold casts
  // back to.
  setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
  verticalScrollBar()->setSingleStep(1);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression);
  QWidget* port = viewport();
  port->setCursor(Qt::IBeamCursor);
  port->setBackgroundRole(QPalette::Base);
  // Every pixel is painted here, which lets the view scroll by moving the
  // pixels already drawn.
  port->setAutoFillBackground(false);
  port->setAttribute(Qt::WA_OpaquePaintEvent);
}

MemoView::~MemoView() = default;

// ---- content ----------------------------------------------------------------

void MemoView::setPlainText(std::string_view text) {
  // clear leaves one empty block, so {0, 0} is a valid place to insert at.
  text_.clear();
  text_.replace({0, 0}, {0, 0}, storable(text));
  cursor_ = anchor_ = Pos{};
  wantedX_ = -1;
  // top_ is reset before the bar moves to 0, so scrollContentsBy sees no change and does not shift
  // the old pixels; the full update repaints them.
  top_ = 0;
  dropLayouts(0);
  const BarHold hold(verticalScrollBar());
  updateRange();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

void MemoView::clear() {
  setPlainText({});
}

// Worked: with blocks "a" and "" the last block is empty, so "x" goes in as "x" plus a break at
// the end, giving "a", "x", "" and a cursor at {2, 0}. If the last block holds typed text, a break
// is put before the new line. Any selection collapses to the end.
void MemoView::appendLine(std::string_view line) {
  const std::size_t last = text_.blockCount() - 1;
  std::string insert;
  insert.reserve(line.size() + 2);
  if (!text_.block(last).empty()) insert += '\n';  // typed text without a final break
  insert += storable(line);
  insert += '\n';
  const Pos oldCursor = cursor_;
  const Pos oldAnchor = anchor_;
  cursor_ = anchor_ = fromText(text_.replace(text_.end(), text_.end(), insert));
  wantedX_ = -1;
  // Blocks before the last are unchanged, so their layouts and heights stay.
  dropLayouts(last);
  // Scroll first: pixels move only while nothing in view waits to be
  // repainted. Then repaint the new lines and where the cursor was.
  {
    const BarHold hold(verticalScrollBar());
    updateRange();
    ensureVisible(cursor_.block);
  }
  updateBlocks(last, text_.blockCount() - 1);
  // The old caret and selection are repainted so they vanish from where they were.
  updateBlocks(std::min(oldCursor, oldAnchor).block, std::max(oldCursor, oldAnchor).block);
  restartBlink();
}

// A non-plain block is split again because plainOut turns line separators into breaks; the empty
// block after a final break is dropped, so "a", "b", "" yields two lines.
std::vector<std::string> MemoView::lines() const {
  std::vector<std::string> out;
  const std::size_t count = text_.blockCount();
  out.reserve(count);
  for (std::size_t b = 0; b < count; ++b) {
    const std::string_view block = text_.block(b);
    if (plainAscii(block)) {
      out.emplace_back(block);
    } else {
      const QStringList parts = plainOut(blockText(b)).split(QLatin1Char('\n'));
      for (const QString& part : parts) out.push_back(part.toStdString());
    }
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

QString MemoView::selectedText() const {
  const Pos from = std::min(cursor_, anchor_);
  const Pos to = std::max(cursor_, anchor_);
  const std::string bytes = text_.text(toText(from), toText(to));
  return plainOut(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString MemoView::blockText(std::size_t block) const {
  const std::string_view bytes = text_.block(block);
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

MemoView::Pos MemoView::endPos() const {
  return fromText(text_.end());
}

// col counts UTF-16 units; a block with other characters measures the UTF-8 length of its first
// col units, so in a block starting with é, col 1 becomes byte 2.
ui::MemoText::Position MemoView::toText(Pos p) const {
  const std::string_view bytes = text_.block(p.block);
  if (plainAscii(bytes)) return {p.block, static_cast<std::size_t>(p.col)};
  return {p.block, static_cast<std::size_t>(blockText(p.block).left(p.col).toUtf8().size())};
}

// The inverse: only the bytes before the offset are checked and, where needed, decoded and counted
// in UTF-16 units.
MemoView::Pos MemoView::fromText(ui::MemoText::Position p) const {
  const std::string_view head = text_.block(p.block).substr(0, p.offset);
  if (plainAscii(head)) return {p.block, static_cast<int>(p.offset)};
  return {p.block, static_cast<int>(
                       QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).size())};
}

// ---- layout -------------------------------------------------------------------

std::unique_ptr<QTextLayout> MemoView::makeLayout(const QString& text, int& height) const {
  auto l = std::make_unique<QTextLayout>(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  l->setTextOption(option);
  l->setCacheEnabled(true);  // only a few lines are kept
  // At least one pixel, so a viewport narrower than the margins still lays out.
  const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
  height = 0;
  l->beginLayout();
  for (QTextLine line = l->createLine(); line.isValid(); line = l->createLine()) {
    line.setLeadingIncluded(true);
    line.setLineWidth(width);
    // Whole pixels, so that moving drawn lines by a line's height is exact.
    line.setPosition(QPointF(kMargin, height));
    height += qCeil(line.height());
  }
  l->endLayout();
  return l;
}

// Cached by block index; the reference lasts until dropLayouts or trimLayouts erases the entry.
QTextLayout& MemoView::layout(std::size_t block) const {
  auto it = layouts_.find(block);
  if (it != layouts_.end()) return *it->second;
  int height = 0;
  return *layouts_.emplace(block, makeLayout(blockText(block), height)).first->second;
}

// Keyed by the block's bytes rather than its index, so repeated identical log lines share one
// entry and stay valid when indices shift.
MemoView::Drawn& MemoView::drawn(std::size_t block) const {
  const std::string_view bytes = text_.block(block);
  if (auto it = drawn_.find(bytes); it != drawn_.end()) return it->second;
  // The lines in view and a few pages' worth of repeats; when the text keeps
  // changing, starting over costs one drawing of each line in view.
  if (drawn_.size() >= kDrawnLines) drawn_.clear();
  Drawn d;
  d.layout = makeLayout(blockText(block), d.height);
  return drawn_.emplace(std::string(bytes), std::move(d)).first->second;
}

// Drawn when first shown, not when measured: a memo on a page not shown
// lays its new lines out but draws none.
const QImage& MemoView::image(Drawn& d) const {
  // minRightBearing is negative when a glyph reaches past its advance; that overhang and two
  // pixels are added, and the width never exceeds the viewport. The image is opaque RGB32 when the
  // base colour is opaque.
  if (!d.image.isNull()) return d.image;
  const QTextLayout& l = *d.layout;
  // As wide as the text and what a glyph may reach beyond its advance.
  qreal right = kMargin;
  for (int i = 0; i < l.lineCount(); ++i) {
    right = std::max(right, l.lineAt(i).x() + l.lineAt(i).naturalTextWidth());
  }
  const QFontMetrics metrics(font());
  const int width =
      std::min(viewport()->width(), qCeil(right) + std::max(0, -metrics.minRightBearing()) + 2);
  const qreal ratio = viewport()->devicePixelRatioF();
  const QColor base = palette().color(QPalette::Base);
  d.image =
      QImage(QSize(std::max(1, width), std::max(1, d.height)) * ratio,
             base.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  d.image.setDevicePixelRatio(ratio);
  d.image.fill(base);
  QPainter painter(&d.image);
  painter.setPen(palette().color(QPalette::Text));
  l.draw(&painter, QPointF(0, 0));
  painter.end();
  // d.height keeps the measured height after the layout is gone; selection and the caret use
  // layouts_ instead.
  d.layout.reset();  // the picture is all that is needed from now on
  return d.image;
}

// A direct-mapped cache indexed by block modulo its size. It stores block + 1, so a zeroed slot,
// as dropAllDrawn and dropLayouts leave it, never matches block 0.
int MemoView::blockHeight(std::size_t block) const {
  auto& slot = heights_[block % heights_.size()];
  if (slot.first != block + 1) slot = {block + 1, drawn(block).height};
  return slot.second;
}

void MemoView::dropAllDrawn() {
  drawn_.clear();
  heights_.fill({});
}

// Indices from fromBlock on may now name other text, so their layouts and cached heights go;
// drawn_ stays because it is keyed by text.
void MemoView::dropLayouts(std::size_t fromBlock) {
  layouts_.erase(layouts_.lower_bound(fromBlock), layouts_.end());
  for (auto& slot : heights_) {
    if (slot.first > fromBlock) slot = {};
  }
}

// Keeps layouts from two pages above top_ to three pages below; with top_ at 100 and a page of 20
// blocks, that is 60 to 160.
void MemoView::trimLayouts() {
  const auto page = static_cast<std::size_t>(std::max(1, verticalScrollBar()->pageStep()));
  const std::size_t from = top_ > 2 * page ? top_ - 2 * page : 0;
  const std::size_t to = top_ + 3 * page;
  layouts_.erase(layouts_.begin(), layouts_.lower_bound(from));
  layouts_.erase(layouts_.upper_bound(to), layouts_.end());
}

// The y of a block in a view whose top block is top: the margin is added only when top is 0, and
// blocks above top give a negative y.
int MemoView::blockY(std::size_t block, std::size_t top) const {
  int y = top == 0 ? kMargin : 0;
  for (std::size_t b = top; b < block; ++b) y += blockHeight(b);
  for (std::size_t b = block; b < top; ++b) y -= blockHeight(b);
  return y;
}

// The walk stops at the last block, so a point below the text hits the last block; within a block
// the line is picked by y before xToCursor picks the column.
MemoView::Pos MemoView::hit(QPoint at) const {
  const std::size_t count = text_.blockCount();
  int y = blockY(top_);
  std::size_t b = top_;
  for (; b + 1 < count; ++b) {
    const int h = blockHeight(b);
    if (at.y() < y + h) break;
    y += h;
  }
  const QTextLayout& l = layout(b);
  int line = 0;
  while (line + 1 < l.lineCount() && at.y() - y >= l.lineAt(line).y() + l.lineAt(line).height()) {
    ++line;
  }
  if (l.lineCount() == 0) return {b, 0};
  return {b, l.lineAt(line).xToCursor(at.x())};
}

// Returns -1 for a block above top_ or one starting at or below the viewport's bottom edge.
int MemoView::viewY(std::size_t block) const {
  if (block < top_) return -1;
  const int height = viewport()->height();
  int y = top_ == 0 ? kMargin : 0;
  for (std::size_t b = top_; b < block; ++b) {
    y += blockHeight(b);
    if (y >= height) return -1;
  }
  return y;
}

// Three pixels wide around the cursor's x; empty when the caret's block is out of view or has no
// line.
QRect MemoView::caretRect() const {
  const int y = viewY(cursor_.block);
  if (y < 0) return {};
  const QTextLayout& l = layout(cursor_.block);
  const QTextLine line = l.lineForTextPosition(cursor_.col);
  if (!line.isValid()) return {};
  const int x = qRound(line.cursorToX(cursor_.col));
  return QRect(x - 1, y + qRound(line.y()), 3, qCeil(line.height()));
}

// ---- scrolling ----------------------------------------------------------------

// Like the text widget: the last position leaves the last line in view with
// a margin below it; the page is the lines that then fit.
void MemoView::updateRange() {
  // Worked, for blocks 20 pixels high in a 100-pixel viewport: the limit is 95, heights 20, 40, 60
  // and 80 fit and 100 does not, so the page is 4 blocks and the bar's maximum is the last block
  // minus 3.
  const std::size_t last = text_.blockCount() - 1;
  const int limit = viewport()->height() - kMargin - 1;
  int h = blockHeight(last);
  std::size_t top = last;
  while (top > 0 && (top - 1 == 0 ? kMargin : 0) + h + blockHeight(top - 1) <= limit) {
    h += blockHeight(--top);
  }
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(static_cast<int>(last - top + 1));
  bar->setRange(0, static_cast<int>(top));
}

// A block above the view becomes the top. One below gets the smallest top that shows it whole, but
// at least top_ + 1, so a block taller than the view becomes the top itself.
void MemoView::ensureVisible(std::size_t block) {
  QScrollBar* bar = verticalScrollBar();
  if (block < top_) {
    bar->setValue(static_cast<int>(block));
    return;
  }
  const int limit = viewport()->height() - kMargin - 1;
  if (block == top_) return;
  const int y = viewY(block);
  if (y >= 0 && y + blockHeight(block) <= limit) return;
  // The first line from which `block` is wholly in view.
  int h = blockHeight(block);
  std::size_t top = block;
  while (top > top_ + 1 && h + blockHeight(top - 1) <= limit) h += blockHeight(--top);
  bar->setValue(static_cast<int>(top));
}

// Qt's pixel offsets are ignored because the bar counts blocks. Jumps longer than a page repaint
// everything; shorter ones move the pixels by the height between the two tops. With 20-pixel
// blocks, going from top 3 to 5 gives pivot 5, and 0 - 40 moves the pixels by -40.
void MemoView::scrollContentsBy(int, int) {
  const auto newTop = static_cast<std::size_t>(verticalScrollBar()->value());
  if (newTop == top_) return;
  const std::size_t oldTop = top_;
  const std::size_t distance = newTop > oldTop ? newTop - oldTop : oldTop - newTop;
  if (distance > static_cast<std::size_t>(verticalScrollBar()->pageStep())) {
    top_ = newTop;
    viewport()->update();
  } else {
    const std::size_t pivot = std::max(oldTop, newTop);
    const int moved = blockY(pivot, newTop) - blockY(pivot, oldTop);
    top_ = newTop;
    viewport()->scroll(0, moved);
  }
  trimLayouts();
}

// One update rectangle spanning the visible parts of blocks first to last; blocks out of view add
// nothing.
void MemoView::updateBlocks(std::size_t first, std::size_t last) {
  if (last < top_) return;
  const int height = viewport()->height();
  int y = blockY(top_);
  int from = -1;
  int to = -1;
  for (std::size_t b = top_; b <= last && b < text_.blockCount() && y < height; ++b) {
    const int h = blockHeight(b);
    if (b >= first) {
      if (from < 0) from = y;
      to = y + h;
    }
    y += h;
  }
  if (from >= 0) viewport()->update(QRect(0, from, viewport()->width(), to - from));
}

void MemoView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width rewraps every block, so layouts, images and heights all go.
  dropLayouts(0);
  dropAllDrawn();
  const BarHold hold(verticalScrollBar());
  updateRange();
  viewport()->update();
}

void MemoView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Lines are drawn again in the new colours or font.
  dropAllDrawn();
  // Only font and style changes alter heights, and with them the range.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    dropLayouts(0);
    const BarHold hold(verticalScrollBar());
    updateRange();
  }
  viewport()->update();
}

// ---- painting -----------------------------------------------------------------

void MemoView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  QPalette pal = palette();
  // The colour group follows the enabled and active state, so the base and selection colours match
  // the window's state.
  pal.setCurrentColorGroup(!isEnabled()       ? QPalette::Disabled
                           : isActiveWindow() ? QPalette::Active
                                              : QPalette::Inactive);
  painter.fillRect(area, pal.brush(QPalette::Base));
  const Pos from = std::min(cursor_, anchor_);
  const Pos to = std::max(cursor_, anchor_);
  QTextCharFormat selected;
  selected.setBackground(pal.brush(QPalette::Highlight));
  selected.setForeground(pal.brush(QPalette::HighlightedText));

  int y = blockY(top_);
  for (std::size_t b = top_; b < text_.blockCount() && y <= area.bottom(); ++b) {
    Drawn& d = drawn(b);
    // Blocks wholly above the dirty area are skipped but still advance y.
    if (y + d.height > area.top()) {
      // Blocks inside the selection are drawn live from their layout with a format range; all
      // others are blitted from the cached image.
      if (from != to && b >= from.block && b <= to.block) {
        QTextLayout& l = layout(b);
        const int start = b == from.block ? from.col : 0;
        const int end = b == to.block ? to.col : static_cast<int>(l.text().size());
        QList<QTextLayout::FormatRange> ranges;
        if (end > start) ranges.append({start, end - start, selected});
        painter.setPen(pal.color(QPalette::Text));
        l.draw(&painter, QPointF(0, y), ranges, area);
      } else {
        painter.drawImage(QPointF(0, y), image(d));
      }
      if (caretShown_ && b == cursor_.block) {
        painter.setPen(pal.color(QPalette::Text));
        layout(b).drawCursor(&painter, QPointF(0, y), cursor_.col, 1);
      }
    }
    y += d.height;
  }
  trimLayouts();
}

// ---- editing ------------------------------------------------------------------

void MemoView::replaceSelection(const QString& text) {
  // Breaks are normalised before storing, so the stored text never holds a CR.
  const Pos from = std::min(cursor_, anchor_);
  const Pos to = std::max(cursor_, anchor_);
  const QByteArray bytes = normalizedBreaks(text).toUtf8();
  const auto after =
      text_.replace(toText(from), toText(to), std::string_view(bytes.constData(), bytes.size()));
  // Every block from the first changed one may have a shifted index or new text.
  dropLayouts(from.block);
  cursor_ = anchor_ = fromText(after);
  wantedX_ = -1;
  {
    const BarHold hold(verticalScrollBar());
    updateRange();
    ensureVisible(cursor_.block);
  }
  // Lines below may have moved; the operator types slowly enough for the
  // whole view to be repainted.
  viewport()->update();
  restartBlink();
}

// Without select, the anchor follows and the selection collapses. The repainted span covers the
// old and new cursor and anchor, so a stale selection and caret disappear; wantedX_ is left to the
// caller.
void MemoView::moveCursor(Pos to, bool select) {
  const Pos oldCursor = cursor_;
  const Pos oldAnchor = anchor_;
  cursor_ = to;
  if (!select) anchor_ = to;
  ensureVisible(cursor_.block);
  const std::size_t first =
      std::min({oldCursor.block, oldAnchor.block, cursor_.block, anchor_.block});
  const std::size_t last =
      std::max({oldCursor.block, oldAnchor.block, cursor_.block, anchor_.block});
  updateBlocks(first, last);
  restartBlink();
  // Where the clipboard supports a selection, it receives the selected text.
  if (select) setSelectionClipboard();
}

void MemoView::selectAll() {
  anchor_ = Pos{};
  moveCursor(endPos(), true);
}

void MemoView::copy() const {
  if (cursor_ != anchor_) QGuiApplication::clipboard()->setText(selectedText());
}

void MemoView::cut() {
  if (cursor_ == anchor_) return;
  copy();
  replaceSelection({});
}

void MemoView::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) replaceSelection(text);
}

void MemoView::setSelectionClipboard() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (cursor_ != anchor_ && clipboard->supportsSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

// The timer fires every half flash time, giving one on-off cycle per cursorFlashTime; a flash time
// of 0 stops blinking with the caret left shown.
void MemoView::restartBlink() {
  if (!hasFocus()) return;
  caretShown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  viewport()->update(caretRect());
}

// ---- cursor movement ------------------------------------------------------------

MemoView::Pos MemoView::nextChar(Pos p) const {
  const QTextLayout& l = layout(p.block);
  if (p.col < l.text().size()) return {p.block, l.nextCursorPosition(p.col)};
  if (p.block + 1 < text_.blockCount()) return {p.block + 1, 0};
  return p;
}

MemoView::Pos MemoView::previousChar(Pos p) const {
  if (p.col > 0) return {p.block, layout(p.block).previousCursorPosition(p.col)};
  if (p.block > 0) return {p.block - 1, static_cast<int>(blockText(p.block - 1).size())};
  return p;
}

MemoView::Pos MemoView::nextWord(Pos p) const {
  const QTextLayout& l = layout(p.block);
  if (p.col < l.text().size())
    return {p.block, l.nextCursorPosition(p.col, QTextLayout::SkipWords)};
  return nextChar(p);
}

MemoView::Pos MemoView::previousWord(Pos p) const {
  if (p.col > 0) {
    return {p.block, layout(p.block).previousCursorPosition(p.col, QTextLayout::SkipWords)};
  }
  return previousChar(p);
}

// The start of the wrapped line holding p, not of the block.
MemoView::Pos MemoView::lineStart(Pos p) const {
  const QTextLine line = layout(p.block).lineForTextPosition(p.col);
  return {p.block, line.isValid() ? line.textStart() : 0};
}

MemoView::Pos MemoView::lineEnd(Pos p) const {
  const QTextLayout& l = layout(p.block);
  const QTextLine line = l.lineForTextPosition(p.col);
  if (!line.isValid()) return p;
  int end = line.textStart() + line.textLength();
  // A wrapped line ends before the space it was broken at.
  if (line.lineNumber() < l.lineCount() - 1 && end > line.textStart() &&
      l.text().at(end - 1).isSpace()) {
    --end;
  }
  return {p.block, end};
}

// Negative rows move up and positive rows down, crossing block boundaries and stopping at the
// document's ends. The x is wantedX_ when set, so repeated moves through short lines return to the
// original column.
MemoView::Pos MemoView::lineAbove(Pos p, int rows) const {
  std::size_t b = p.block;
  const QTextLayout* l = &layout(b);
  QTextLine line = l->lineForTextPosition(p.col);
  if (!line.isValid()) return p;
  int index = line.lineNumber();
  const qreal x = wantedX_ >= 0 ? wantedX_ : line.cursorToX(p.col);
  for (; rows < 0; ++rows) {
    if (index > 0) {
      --index;
    } else if (b > 0) {
      l = &layout(--b);
      index = l->lineCount() - 1;
    } else {
      break;
    }
  }
  for (; rows > 0; --rows) {
    if (index + 1 < l->lineCount()) {
      ++index;
    } else if (b + 1 < text_.blockCount()) {
      l = &layout(++b);
      index = 0;
    } else {
      break;
    }
  }
  if (l->lineCount() == 0) return {b, 0};
  return {b, l->lineAt(index).xToCursor(x)};
}

// ---- events -----------------------------------------------------------------------

bool MemoView::event(QEvent* event) {
  // An accepted ShortcutOverride makes Qt deliver the key as a key press instead of firing a
  // matching shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    // Editing keys belong to the memo while it has the focus.
    auto* key = static_cast<QKeyEvent*>(event);
    if (typedText(key) || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
        key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
        key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

bool MemoView::focusNextPrevChild(bool next) {
  // Where the memo wants tabs, Tab reaches keyPressEvent and types one.
  if (tabTyping_) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void MemoView::keyPressEvent(QKeyEvent* event) {
  struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    Pos (MemoView::*to)(Pos) const;
  };
  static const Move kMoves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, &MemoView::nextChar},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, &MemoView::previousChar},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, &MemoView::nextWord},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, &MemoView::previousWord},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, &MemoView::lineStart},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, &MemoView::lineEnd},
  };
  // Each horizontal move clears wantedX_, so the next vertical move measures from the new column.
  for (const Move& m : kMoves) {
    const bool select = event->matches(m.select);
    if (select || event->matches(m.move)) {
      moveCursor((this->*m.to)(cursor_), select);
      wantedX_ = -1;
      return;
    }
  }
  const int page = std::max(1, verticalScrollBar()->pageStep());
  struct Vertical {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    int rows;
  };
  // Not static, since the page rows depend on the current page step.
  const Vertical kVertical[] = {
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 1},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, -1},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, page},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, -page},
  };
  for (const Vertical& v : kVertical) {
    const bool select = event->matches(v.select);
    if (select || event->matches(v.move)) {
      const QTextLine line = layout(cursor_.block).lineForTextPosition(cursor_.col);
      // The x is taken before the move and stored after it; moveCursor leaves wantedX_ alone, so
      // the column survives several line moves.
      const int x =
          wantedX_ >= 0 ? wantedX_ : (line.isValid() ? qRound(line.cursorToX(cursor_.col)) : 0);
      // Page keys also scroll the bar by a page, so the view moves with the cursor.
      if (v.rows == page || v.rows == -page) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + v.rows);
      }
      moveCursor(lineAbove(cursor_, v.rows), select);
      wantedX_ = x;
      return;
    }
  }
  if (event->matches(QKeySequence::MoveToStartOfDocument) ||
      event->matches(QKeySequence::SelectStartOfDocument)) {
    moveCursor({}, event->matches(QKeySequence::SelectStartOfDocument));
    wantedX_ = -1;
    return;
  }
  if (event->matches(QKeySequence::MoveToEndOfDocument) ||
      event->matches(QKeySequence::SelectEndOfDocument)) {
    moveCursor(endPos(), event->matches(QKeySequence::SelectEndOfDocument));
    wantedX_ = -1;
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::Cut)) {
    cut();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    // With no selection, the word before the cursor becomes the selection and is deleted.
    if (cursor_ == anchor_) anchor_ = previousWord(cursor_);
    replaceSelection({});
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    if (cursor_ == anchor_) anchor_ = nextWord(cursor_);
    replaceSelection({});
  } else if (event->matches(QKeySequence::Delete)) {
    if (cursor_ == anchor_) anchor_ = nextChar(cursor_);
    replaceSelection({});
  } else if (event->key() == Qt::Key_Backspace) {
    // One character back, not a whole cluster: what was typed last goes.
    if (cursor_ == anchor_) {
      if (cursor_.col > 0) {
        const QString text = blockText(cursor_.block);
        int col = cursor_.col - 1;
        // A low surrogate preceded by a high surrogate is one character, so both units go.
        if (col > 0 && text.at(col).isLowSurrogate() && text.at(col - 1).isHighSurrogate()) --col;
        anchor_ = {cursor_.block, col};
      } else {
        anchor_ = previousChar(cursor_);
      }
    }
    replaceSelection({});
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    replaceSelection(QStringLiteral("\n"));
  } else if (typedText(event)) {
    replaceSelection(event->text());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

void MemoView::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text is inserted; preedit text is not shown.
  if (!event->commitString().isEmpty()) replaceSelection(event->commitString());
  event->accept();
}

QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return caretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return cursor_.col;
    case Qt::ImAnchorPosition:
      // The anchor is reported only inside the cursor's block, since the surrounding text is that
      // block alone.
      return anchor_.block == cursor_.block ? anchor_.col : cursor_.col;
    case Qt::ImSurroundingText:
      return blockText(cursor_.block);
    case Qt::ImCurrentSelection:
      return selectedText();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void MemoView::mousePressEvent(QMouseEvent* event) {
  const Pos at = hit(event->position().toPoint());
  if (event->button() == Qt::LeftButton) {
    selecting_ = true;
    moveCursor(at, (event->modifiers() & Qt::ShiftModifier) != 0);
    wantedX_ = -1;
  } else if (event->button() == Qt::MiddleButton) {
    // The X selection, pasted where the middle button is pressed.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
      const QString text = clipboard->text(QClipboard::Selection);
      moveCursor(at, false);
      if (!text.isEmpty()) replaceSelection(text);
    }
  }
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  const int height = viewport()->height();
  // Above or below the viewport, the pointer starts a 50 ms timer that scrolls one block per tick;
  // y is clamped so the hit stays on a visible block.
  autoScrollStep_ = at.y() < 0 ? -1 : (at.y() >= height ? 1 : 0);
  if (autoScrollStep_ != 0) {
    autoScroll_.start(50, this);
  } else {
    autoScroll_.stop();
  }
  moveCursor(hit(QPoint(at.x(), std::clamp(at.y(), 0, std::max(0, height - 1)))), true);
}

void MemoView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  selecting_ = false;
  autoScroll_.stop();
  setSelectionClipboard();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Pos at = hit(event->position().toPoint());
  const QString text = blockText(at.block);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  words.setPosition(at.col);
  // At the start of a word, the selection begins at the click; otherwise it begins at the previous
  // boundary. A boundary finder returning -1 falls back to the block's start or end.
  const bool atStart =
      words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
  int start = atStart ? at.col : static_cast<int>(words.toPreviousBoundary());
  words.setPosition(at.col);
  int end = static_cast<int>(words.toNextBoundary());
  if (start < 0) start = 0;
  if (end < 0) end = static_cast<int>(text.size());
  anchor_ = {at.block, start};
  moveCursor({at.block, end}, true);
}

void MemoView::contextMenuEvent(QContextMenuEvent* event) {
  const bool selection = cursor_ != anchor_;
  QMenu menu(this);
  auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto action) {
    // Labels are looked up in the translation context that Qt's own text widgets use.
    QAction* a = menu.addAction(QCoreApplication::translate("QWidgetTextControl", text));
    if (key != QKeySequence::UnknownKey) a->setShortcut(key);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, this, action);
  };
  add("Cu&t", QKeySequence::Cut, selection, [this] { cut(); });
  add("&Copy", QKeySequence::Copy, selection, [this] { copy(); });
  add("&Paste", QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
      [this] { paste(); });
  add("Delete", QKeySequence::UnknownKey, selection, [this] { replaceSelection({}); });
  menu.addSeparator();
  // Select All is enabled only when the memo holds any text.
  add("Select All", QKeySequence::SelectAll, text_.blockCount() > 1 || !text_.block(0).empty(),
      [this] { selectAll(); });
  menu.exec(event->globalPos());
}

void MemoView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restartBlink();
}

void MemoView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  // The caret is hidden and its rectangle repainted, so no caret stays drawn without focus.
  caretShown_ = false;
  viewport()->update(caretRect());
}

void MemoView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    viewport()->update(caretRect());
  } else if (event->timerId() == autoScroll_.timerId()) {
    QScrollBar* bar = verticalScrollBar();
    // Each autoscroll tick moves one block and hits again at the pointer's current position, so
    // the selection follows even while the mouse is still.
    bar->setValue(bar->value() + autoScrollStep_);
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    const int height = viewport()->height();
    moveCursor(hit(QPoint(at.x(), std::clamp(at.y(), 0, std::max(0, height - 1)))), true);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

}  // namespace ui::qt
