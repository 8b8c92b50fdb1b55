#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>

#include "ui/application.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"

namespace ui {
namespace {

// SIGTERM (a logout, a session manager), SIGHUP (the terminal that started
// the program going) and SIGINT (Ctrl+C there) end the program the way the
// close box does: the window and its components go down and the serial
// driver closes its port. A program killed outright leaves the terminal in
// exclusive mode for as long as another program (socat, reader-sim, a relay)
// holds it open, and nothing can connect to it again.
//
// The handler only writes a byte into a pipe; the event loop reads it and
// closes the windows, a modal box first, as the operator would.
class CloseOnSignals final {
 public:
  CloseOnSignals() {
    if (::pipe2(fds_.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeFd_ = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char drain[16];
      while (::read(fds_[0], drain, sizeof drain) > 0) {
      }
      QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = &CloseOnSignals::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &previous_[i]);
    }
  }

  ~CloseOnSignals() {
    if (wakeFd_ < 0) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    wakeFd_ = -1;
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  CloseOnSignals(const CloseOnSignals&) = delete;
  CloseOnSignals& operator=(const CloseOnSignals&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

  static void onSignal(int) {
    const int saved = errno;
    const char wake = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &wake, 1);
    errno = saved;
  }

  static inline volatile sig_atomic_t wakeFd_ = -1;
  std::array<int, 2> fds_ = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, 3> previous_{};
};

class QtApplication final : public Application {
 public:
  QtApplication(int& argc, char** argv) : app_(argc, argv) {}
  loop::System& system() override { return system_; }
  std::unique_ptr<FormHost> buildWindow(const FormDef& def) override {
    return qt::buildWindow(def, system_);
  }
  int run() override { return QApplication::exec(); }

 private:
  qt::DesktopApplication app_;  // before everything that uses Qt
  qt::QtSystem system_;
  CloseOnSignals closeOnSignals_;
};

}  // namespace

std::unique_ptr<Application> createApplication(int& argc, char** argv) {
  // While a card answers, the window repaints a line or two ten times a
  // second. Through X shared memory, Qt waits for the X server to finish
  // with the last picture before it paints the next: a round trip that
  // wakes this thread and Qt's X reader each time. The few kilobytes of a
  // line cost less through the socket. A setting of the user's own stays.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  return std::make_unique<QtApplication>(argc, argv);
}

}  // namespace ui
