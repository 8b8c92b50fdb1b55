#include "ui/qt/qt_system.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "loop/error.h"

namespace ui::qt {

namespace {

// A message box that, when asked, places itself in the middle of the screen
// rather than over its parent. The move happens in showEvent, after the box
// has its final size and before it is mapped, so it never jumps.
class PlacedMessageBox final : public QMessageBox {
 public:
  PlacedMessageBox(QWidget* parent, bool centredOnScreen)
      : QMessageBox(parent), centredOnScreen_(centredOnScreen) {}

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    centre();
  }
  // The box settles its final size after its first layout pass; it stays in
  // the middle.
  void resizeEvent(QResizeEvent* event) override {
    QMessageBox::resizeEvent(event);
    if (isVisible()) centre();
  }

 private:
  void centre() {
    if (!centredOnScreen_) return;
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // move() places the frame; centre the frame, not just the client area.
    const QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
  }

  bool centredOnScreen_;
};

QMessageBox::Icon qtIcon(loop::MsgIcon icon) {
  switch (icon) {
    case loop::MsgIcon::None:
      return QMessageBox::NoIcon;
    case loop::MsgIcon::Error:
      return QMessageBox::Critical;
    case loop::MsgIcon::Warning:
      return QMessageBox::Warning;
    case loop::MsgIcon::Information:
      return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QtSystem::QtSystem() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->installEventFilter(this);
}

QtSystem::~QtSystem() = default;  // QObject removes the filter with us

std::unique_ptr<loop::Timer> QtSystem::createTimer() {
  return std::make_unique<QtTimer>(*this);
}

std::uint32_t QtSystem::tickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

void QtSystem::sleep(unsigned ms) {
  // Blocks the window thread outright: no event of any kind is delivered, as
  // the price list write expects of its pauses.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

void QtSystem::messageBox(const loop::MessageBoxRequest& request) {
  PlacedMessageBox box(QApplication::activeWindow(), request.centredOnScreen);
  box.setIcon(qtIcon(request.icon));
  box.setWindowTitle(QString::fromStdString(request.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(request.text));
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  // exec() runs the box's own loop: timers and the serial receive tick go on
  // while the handler that opened the box waits here.
  box.exec();
}

void QtSystem::beep() {
  QApplication::beep();
}

std::string QtSystem::applicationTitle() const {
  return loop::currentApplicationTitle();
}

bool QtSystem::eventFilter(QObject* watched, QEvent* event) {
  // The application object receives the desktop's announcement once; the
  // copies it then sends to every widget are not repeated to the program.
  if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance() &&
      onLocaleChange) {
    onLocaleChange();
  }
  return QObject::eventFilter(watched, event);
}

// ---- timers -----------------------------------------------------------------

// Precise timers: the 10 ms receive tick, the 100 ms polling cycle and the
// 150 ms burst interleave by their due times, and coarse timers may be
// shifted by up to 5% of their interval to batch wake-ups, which reorders
// ticks of the three relative to one another. Four timers cost nothing.
QtTimer::QtTimer(loop::System& system) : system_(system) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(false);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    loop::dispatch(system_, [this] {
      if (OnTimer) OnTimer(this);
    });
  });
}

QtTimer::~QtTimer() = default;

void QtTimer::setInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  // A running timer starts a full new interval; a stopped one stays stopped.
  timer_.stop();
  update();
}

void QtTimer::setEnabled(bool on) {
  if (on == enabled_) return;  // re-enabling a running timer keeps its rhythm
  enabled_ = on;
  if (!on) {
    timer_.stop();
    return;
  }
  update();
}

void QtTimer::update() {
  // An interval of 0 never ticks (a zero-interval QTimer would fire on every
  // pass of the event loop).
  if (enabled_ && interval_ > 0 && !timer_.isActive()) {
    timer_.start(static_cast<int>(std::min<unsigned>(interval_, 0x7fffffff)));
  }
}

}  // namespace ui::qt
