// The floor for the whole-process benchmark: a bare Qt window of the main
// window's client size and nothing else. What Project1 costs above this is
// what our own code and widgets cost.
//
//   bare_window [--title TEXT] [--pty | --open PATH] [--period MS]
//               [--coarse] [--send MS] [--label MS | --patch MS] [--field]
//
// --pty        opens a pseudo-terminal of its own (both ends held, raw) and
//              reads its slave end every period, non-blocking, as the serial
//              driver's tick does.
// --open PATH  the same read on an existing device or link (for example a
//              reader-sim port); --send MS then writes a card-type query
//              every MS ms so a simulated reader has something to answer.
// --period MS  the read tick, 10 ms by default.
// --coarse     a coarse timer instead of a precise one, to see what the
//              timer kind costs.
// --label MS   a label whose text changes every MS ms, in the read tick
//              when there is one (as a reply shows in the receive tick): the
//              least a visible change costs a Qt window (one small repaint,
//              a few characters laid out).
// --patch MS   the same with a 40 x 16 patch that turns black and white:
//              a repaint with no text at all.
// --field      a text field with the focus, so its cursor blinks: what an
//              operator's window costs with nothing else happening.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

void makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

int openOwnPty(int& master) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr) return -1;
  const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) makeRaw(fd);
  return fd;
}

// A patch of one colour that flips: the cheapest thing a widget can repaint.
class Patch final : public QWidget {
 public:
  using QWidget::QWidget;
  void flip() {
    black_ = !black_;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), black_ ? Qt::black : Qt::white);
  }

 private:
  bool black_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string title = "bv-bare-window";
  bool ownPty = false;
  std::string path;
  int periodMs = 10;
  int sendMs = 0;
  bool coarse = false;
  int changeMs = 0;  // --label or --patch
  bool patch = false;
  bool field = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bare_window: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--title") {
      title = next();
    } else if (a == "--pty") {
      ownPty = true;
    } else if (a == "--open") {
      path = next();
    } else if (a == "--period") {
      periodMs = std::atoi(next().c_str());
    } else if (a == "--send") {
      sendMs = std::atoi(next().c_str());
    } else if (a == "--coarse") {
      coarse = true;
    } else if (a == "--label" || a == "--patch") {
      changeMs = std::atoi(next().c_str());
      patch = a == "--patch";
    } else if (a == "--field") {
      field = true;
    } else {
      std::fprintf(stderr, "bare_window: unknown option %s\n", a.c_str());
      return 2;
    }
  }

  int master = -1;
  int fd = -1;
  if (ownPty) {
    fd = openOwnPty(master);
  } else if (!path.empty()) {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) makeRaw(fd);
  }
  if ((ownPty || !path.empty()) && fd < 0) {
    std::fprintf(stderr, "bare_window: cannot open the terminal: %s\n", std::strerror(errno));
    return 1;
  }

  QWidget window;
  window.setWindowTitle(QString::fromStdString(title));
  window.setFixedSize(815, 424);

  // Made only when asked for, so that the floor holds no widget but its window.
  std::unique_ptr<QLabel> label;
  std::unique_ptr<Patch> square;
  if (changeMs > 0 && patch) {
    square = std::make_unique<Patch>(&window);
    square->setGeometry(8, 8, 40, 16);
  } else if (changeMs > 0) {
    label = std::make_unique<QLabel>(&window);
    label->setGeometry(8, 8, 320, 16);
  }
  int changeEvery = 0;  // read ticks
  auto change = [&, n = 0]() mutable {
    if (square) {
      square->flip();
    } else {
      label->setText(QString::number(++n));
    }
  };
  QTimer changeTick;
  if (changeMs > 0 && fd >= 0) {
    changeEvery = std::max(1, changeMs / std::max(1, periodMs));
  } else if (changeMs > 0) {
    QObject::connect(&changeTick, &QTimer::timeout, change);
    changeTick.start(changeMs);
  }

  QTimer tick;
  char buffer[2048];
  long received = 0;
  if (fd >= 0) {
    tick.setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&, ticks = 0]() mutable {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) received += n;
      if (changeEvery > 0 && ++ticks % changeEvery == 0) change();
    });
    tick.start(periodMs);
  }
  QTimer sender;
  if (fd >= 0 && sendMs > 0) {
    QObject::connect(&sender, &QTimer::timeout, [&] {
      static const char kQuery[] = "$04*";
      [[maybe_unused]] const ssize_t w = ::write(fd, kQuery, sizeof kQuery - 1);
    });
    sender.start(sendMs);
  }

  std::unique_ptr<QLineEdit> text;
  if (field) {
    text = std::make_unique<QLineEdit>(QStringLiteral("COM1"), &window);
    text->setGeometry(8, 32, 120, 21);
  }

  window.show();
  if (text) text->setFocus();
  const int rc = app.exec();
  if (fd >= 0) ::close(fd);
  if (master >= 0) ::close(master);
  return rc;
}
