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

DesktopApplication::DesktopApplication(int& argc, char** argv) : QApplication(argc, argv) {}

DesktopApplication::~DesktopApplication() = default;

bool DesktopApplication::event(QEvent* event) {
  // Once, as the application object receives it; the copies QApplication
  // then sends to every widget are not repeated to the program.
  if (event->type() == QEvent::LocaleChange) {
    const std::vector<QtSystem*> systems = systems_;  // a handler may end a system
    for (QtSystem* s : systems) {
      if (std::find(systems_.begin(), systems_.end(), s) != systems_.end() && s->onLocaleChange)
        s->onLocaleChange();
    }
  }
  return QApplication::event(event);
}

bool DesktopApplication::notify(QObject* receiver, QEvent* event) {
  // A QTimer's tick is the bulk of what the window thread delivers: the
  // receive tick alone a hundred times a second. Once the window holds a
  // scrolling view (the memos, a combo box's list), QApplication offers every
  // event to its gesture recogniser first, which looks the receiver's class
  // up through Qt's type information each time: memory the tick touches for
  // nothing, as a timer is neither a widget nor a gesture. A QTimer's tick
  // goes the way the core application delivers to any object that is not a
  // widget: application filters, the timer's own filters, then the timer.
  if (event->type() == QEvent::Timer && receiver->metaObject() == &QTimer::staticMetaObject)
    return QCoreApplication::notify(receiver, event);
  return QApplication::notify(receiver, event);
}

QtSystem::QtSystem() {
  if (auto* app = dynamic_cast<DesktopApplication*>(QCoreApplication::instance()))
    app->systems_.push_back(this);
}

QtSystem::~QtSystem() {
  if (auto* app = dynamic_cast<DesktopApplication*>(QCoreApplication::instance())) {
    auto& v = app->systems_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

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

// ---- timers -----------------------------------------------------------------

namespace {

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A timer this fast may be moved into step with a slower one. Window timers
// on the original platform fire on the system clock's beat of about 15.6 ms,
// so a phase was never defined more finely than that; moving a tick of at
// most this period by less than one period changes nothing anyone can see.
constexpr unsigned kMovableIntervalMs = 16;

}  // namespace

// The receive tick (10 ms) and the polling cycle (100 ms) would each wake
// the thread on their own: ten times a second the two fall due a few
// milliseconds apart. Started back to back, the tick first, they fall due
// within microseconds of each other from then on and are handled in one
// wake-up, the tick first. Qt keeps a precise timer on start + k * interval
// until it runs more than an interval late, so one restart holds until then.
void QtSystem::keepInStep(QtTimer& slow) {
  // Nothing has started, stopped or fallen out of step since this timer
  // last looked: the answer is the same, and the hundred ticks a second need
  // not visit every other timer to find it again.
  if (slow.checkedGeneration_ == stepGeneration_) return;
  keepInStepScan(slow);
  slow.checkedGeneration_ = stepGeneration_;
}

void QtSystem::keepInStepScan(QtTimer& slow) {
  QtTimer* fast = nullptr;
  for (QtTimer* t : timers_) {
    if (t == &slow || !t->running()) continue;
    if (fast == nullptr || t->interval_ < fast->interval_) fast = t;
  }
  if (fast == nullptr || fast->interval_ > kMovableIntervalMs ||
      fast->interval_ >= slow.interval_ || slow.interval_ % fast->interval_ != 0) {
    return;
  }
  if (fast->inStepWith_ == &slow) return;
  // A partner that ticks more often saves more wake-ups: keep it.
  if (fast->inStepWith_ != nullptr && fast->inStepWith_->interval_ <= slow.interval_) return;
  fast->start();
  slow.start();
  fast->inStepWith_ = &slow;
}

// Precise timers: the 10 ms receive tick, the 100 ms polling cycle and the
// 150 ms burst interleave by their due times, and coarse timers may be
// shifted by up to 5% of their interval to batch wake-ups, which reorders
// ticks of the three relative to one another. Four timers cost nothing.
QtTimer::QtTimer(QtSystem& system) : system_(system) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setSingleShot(false);
  QObject::connect(&timer_, &QTimer::timeout, [this] { onTimeout(); });
  system_.timers_.push_back(this);
}

QtTimer::~QtTimer() {
  leaveStep();
  auto& timers = system_.timers_;
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void QtTimer::leaveStep() {
  ++system_.stepGeneration_;
  inStepWith_ = nullptr;
  for (QtTimer* t : system_.timers_) {
    if (t->inStepWith_ == this) t->inStepWith_ = nullptr;
  }
}

void QtTimer::setInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  // A running timer starts a full new interval; a stopped one stays stopped.
  timer_.stop();
  leaveStep();
  update();
}

void QtTimer::setEnabled(bool on) {
  if (on == enabled_) return;  // re-enabling a running timer keeps its rhythm
  enabled_ = on;
  if (!on) {
    timer_.stop();
    leaveStep();
    return;
  }
  update();
}

void QtTimer::update() {
  // An interval of 0 never ticks (a zero-interval QTimer would fire on every
  // pass of the event loop).
  if (enabled_ && interval_ > 0 && !timer_.isActive()) start();
}

void QtTimer::start() {
  // Any step with another timer is lost with the old phase.
  leaveStep();
  nextDueNs_ = steadyNs() + std::int64_t{interval_} * 1000000;
  timer_.start(static_cast<int>(std::min<unsigned>(interval_, 0x7fffffff)));
}

void QtTimer::onTimeout() {
  const std::int64_t now = steadyNs();
  const std::int64_t period = std::int64_t{interval_} * 1000000;
  if (now - nextDueNs_ >= period) {
    // More than an interval late: Qt has started afresh from the late tick,
    // out of step with whatever it was in step with.
    leaveStep();
    nextDueNs_ = now + period;
  } else {
    nextDueNs_ += period;
  }
  system_.keepInStep(*this);
  loop::dispatch(system_, [this] {
    if (OnTimer) OnTimer(this);
  });
}

}  // namespace ui::qt
