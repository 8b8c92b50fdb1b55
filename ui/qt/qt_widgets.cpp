#include "ui/qt/qt_widgets.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QStyleOptionComplex>
#include <QTimer>
#include <QWheelEvent>

#include "loop/error.h"

namespace ui::qt {

// ---- masked field -------------------------------------------------------------

namespace {

// A click that takes the focus from a field whose check fails must do
// nothing else: the check refuses, and the page must not change nor the
// button act under it. The focus moves while the press is being delivered,
// before the widget that was clicked sees it; this filter then swallows that
// press and the release that belongs to it.
class RefusedClick final : public QObject {
 public:
  static RefusedClick& instance() {
    static RefusedClick* filter = new RefusedClick(QCoreApplication::instance());
    return *filter;
  }

  // The press now being delivered is refused.
  void arm() {
    armed_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    // A focus change that came with no press (a program setting the focus
    // with the mouse as reason) leaves nothing armed behind.
    QTimer::singleShot(0, this, [this] {
      armed_ = false;
      finish();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (armed_) {
          armed_ = false;
          pressedIn_ = widget->window();
          pressed_ = static_cast<QMouseEvent*>(event)->button();
          event->accept();
          return true;
        }
        // Another press: the release of the refused one went elsewhere (to a
        // modal box's loop, say).
        pressedIn_ = nullptr;
        finish();
        return false;
      case QEvent::MouseButtonRelease:
        if (pressedIn_ != nullptr && widget->window() == pressedIn_ &&
            static_cast<QMouseEvent*>(event)->button() == pressed_) {
          pressedIn_ = nullptr;
          finish();
          event->accept();
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  using QObject::QObject;

  void finish() {
    if (!armed_ && pressedIn_ == nullptr) QCoreApplication::instance()->removeEventFilter(this);
  }

  bool armed_ = false;
  QPointer<QWidget> pressedIn_;
  Qt::MouseButton pressed_ = Qt::NoButton;
};

}  // namespace

MaskField::MaskField(const std::string& mask, loop::System& system, QWidget* parent)
    : QLineEdit(parent), engine_(mask), system_(system) {
  // Nothing may change the text behind the engine's back: no context menu
  // (paste, undo), no drops, no input method, no middle-click paste.
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setDragEnabled(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  refresh();
}

void MaskField::setFieldText(const std::string& text) {
  engine_.setText(text);
  refresh();
}

void MaskField::pullSelection() {
  if (hasSelectedText()) {
    engine_.setSelection(selectionStart(), static_cast<int>(selectedText().size()));
  } else {
    engine_.setCursor(cursorPosition());
  }
}

void MaskField::refresh() {
  const QString shown = QString::fromLatin1(engine_.displayText());
  if (QLineEdit::text() != shown) QLineEdit::setText(shown);
  if (engine_.selectionLength() > 0) {
    setSelection(engine_.selectionStart(), engine_.selectionLength());
  } else {
    deselect();
    setCursorPosition(engine_.cursor());
  }
}

void MaskField::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
      QLineEdit::keyPressEvent(event);  // moving and selecting only
      return;
    case Qt::Key_Escape:
      pullSelection();
      if (engine_.escape()) {
        refresh();
        event->accept();
      } else {
        event->ignore();
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      runCheck();
      event->accept();
      return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
      pullSelection();
      const bool done =
          event->key() == Qt::Key_Delete ? engine_.deleteKey() : engine_.backspaceKey();
      refresh();
      if (!done) system_.beep();
      event->accept();
      return;
    }
    default:
      break;
  }
  const Qt::KeyboardModifiers commands =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const QString typed = event->text();
  if (commands == Qt::NoModifier && !typed.isEmpty() && typed.at(0).isPrint()) {
    pullSelection();
    bool refused = false;
    for (char32_t c : typed.toUcs4()) {
      if (!engine_.typeChar(c)) refused = true;
    }
    refresh();
    if (refused) system_.beep();
    event->accept();
    return;
  }
  // Cut, paste, undo and the like would edit behind the engine's back.
  event->ignore();
}

void MaskField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  const Qt::FocusReason reason = event->reason();
  // Coming back from another window or a popup, or being put back after a
  // failed check, is not a new visit: Escape still reverts to what the field
  // held when the operator entered it.
  if (!reEnter_ && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
    engine_.focusIn();
  }
  reEnter_ = false;
}

void MaskField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  const Qt::FocusReason reason = event->reason();
  // Another window (a message box included) or a popup taking the focus does
  // not leave the field.
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  reEnter_ = false;
  if (!checks_ || !engine_.edited()) return;
  if (reason == Qt::MouseFocusReason && engine_.check().has_value()) {
    RefusedClick::instance().arm();
  }
  // Check once the focus change has settled: the check moves the focus back
  // and opens a modal box, neither of which may happen inside focus handling.
  QMetaObject::invokeMethod(
      this, [this] { runCheck(); }, Qt::QueuedConnection);
}

void MaskField::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {  // X11 selection paste
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void MaskField::runCheck() {
  if (!checks_) return;
  if (!engine_.check().has_value()) return;
  system_.beep();
  if (!hasFocus() && isVisible()) {
    reEnter_ = true;
    setFocus(Qt::OtherFocusReason);
  }
  refresh();  // the cursor on the first empty must-fill position
  loop::showError(system_, ui::kInvalidInputMessage);
}

// ---- notebook ---------------------------------------------------------------

TabStrip::TabStrip(QWidget* parent) : QTabBar(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setExpanding(false);
  setDrawBase(false);
  setUsesScrollButtons(false);
  setElideMode(Qt::ElideNone);
}

void TabStrip::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QTabBar::mousePressEvent(event);  // changes the page on the press
}

void TabStrip::mouseReleaseEvent(QMouseEvent* event) {
  QTabBar::mouseReleaseEvent(event);
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  if (click && onClick) onClick();
}

void TabStrip::keyPressEvent(QKeyEvent* event) {
  const int n = count();
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = 1;
      break;
    default:
      QTabBar::keyPressEvent(event);
      return;
  }
  event->accept();
  if (n == 0) return;
  setCurrentIndex((currentIndex() + step + n) % n);
  if (onClick) onClick();
}

void TabStrip::wheelEvent(QWheelEvent* event) {
  event->ignore();  // the wheel does not turn pages
}

NotebookWidget::NotebookWidget(QWidget* parent, QPoint pageOrigin)
    : QWidget(parent),
      pageOrigin_(pageOrigin),
      strip_(new TabStrip(this)),
      panel_(new QFrame(this)) {
  panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel_->setLineWidth(1);
  panel_->lower();
  strip_->raise();
  setFocusProxy(strip_);
  QObject::connect(strip_, &QTabBar::currentChanged, this, [this](int index) { showPage(index); });
  layoutChrome();
}

QWidget* NotebookWidget::addPage(const QString& caption, const QRect& place) {
  auto* page = new QWidget(this);
  page->setGeometry(place.isValid()
                        ? place
                        : QRect(pageOrigin_, QSize(width() - 2 * pageOrigin_.x(),
                                                   height() - pageOrigin_.y() - pageOrigin_.x())));
  pages_.push_back(page);
  strip_->raise();
  const int index = strip_->addTab(caption);
  showPage(strip_->currentIndex());
  (void)index;
  return page;
}

void NotebookWidget::showPage(int index) {
  for (int i = 0; i < pageCount(); ++i) {
    if (i != index) pages_[static_cast<std::size_t>(i)]->hide();
  }
  if (index >= 0 && index < pageCount()) pages_[static_cast<std::size_t>(index)]->show();
}

void NotebookWidget::layoutChrome() {
  // The strip fills the band above the page origin; the panel starts just
  // under the tabs so they sit on its upper edge.
  const int stripHeight = pageOrigin_.y() - 2;
  strip_->setGeometry(0, 0, width(), stripHeight);
  panel_->setGeometry(0, stripHeight - 1, width(), height() - stripHeight + 1);
}

void NotebookWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChrome();
}

// ---- speed buttons ----------------------------------------------------------

SpeedButtonWidget::SpeedButtonWidget(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void SpeedButtonWidget::nextCheckState() {
  if (!isChecked()) setChecked(true);  // never comes up by a click
}

// ---- group box, combo metrics ---------------------------------------------

void GroupBoxWidget::paintEvent(QPaintEvent* event) {
  const QFontMetrics fm(font());
  const int top = fm.height() / 2;
  const QRect frame = rect().adjusted(0, top, -2, -2);
  // A repaint inside the box below the caption's line (a field's blinking
  // cursor, a card field's new colour) touches neither the frame nor the
  // caption: nothing to draw.
  const QRect dirty = event->region().boundingRect();
  if (frame.adjusted(2, 2, -2, -2).contains(dirty) && dirty.top() >= fm.height()) return;
  const QRect label(8, 0, fm.horizontalAdvance(title()) + 4, fm.height());
  QPainter p(this);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(frame);
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(frame.translated(1, 1));
  if (title().isEmpty()) return;
  p.fillRect(label, palette().window());
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, title());
}

QRect ComboMetricsStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl sub, const QWidget* widget) const {
  if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
    constexpr int kFrame = 2;
    constexpr int kButton = 15;
    const QRect r = option->rect;
    const QRect arrow(r.right() - kFrame - kButton + 1, r.top() + kFrame, kButton,
                      r.height() - 2 * kFrame);
    const QRect field(r.left() + kFrame, r.top() + kFrame, r.width() - 2 * kFrame - kButton,
                      r.height() - 2 * kFrame);
    return visualRect(option->direction, r, sub == SC_ComboBoxArrow ? arrow : field);
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

// ---- window -----------------------------------------------------------------

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResize) onResize();
}

}  // namespace ui::qt
