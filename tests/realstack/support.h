#pragma once
// Helpers for the tests that run the whole program on the real stack: the Qt
// backend (offscreen), the POSIX serial layer on pseudo-terminals, and the
// reader-sim program as a child process. Every wait here is bounded; waits
// that need the window alive run the Qt event loop meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/tester1.h"
#include "app/tester1_layout.h"
#include "serial/posix/posix_platform.h"
#include "support/posix_helpers.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"

namespace realstack {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::EnvGuard;
using testing_support::linkTarget;
using testing_support::pointLink;
using testing_support::PtyPair;
using testing_support::readBytes;
using testing_support::startReaderSim;
using testing_support::TempDir;

// Runs the event loop until `pred` holds or `ms` pass; returns `pred`'s last value.
template <class Pred>
bool waitUntil(Pred pred, int ms) {
  return QTest::qWaitFor(pred, ms);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh ports directory for one test, made the process's BRONTEVALIS_PORTS
// for as long as it lives.
class TempPortsDir {
 public:
  TempPortsDir() { ::setenv("BRONTEVALIS_PORTS", dir_.path().c_str(), 1); }

  bool ok() const { return dir_.ok(); }
  const std::string& path() const { return dir_.path(); }

 private:
  EnvGuard env_{"BRONTEVALIS_PORTS"};
  TempDir dir_{"bv-realstack"};
};

// The processes holding a device open, as "pid: command line".
inline std::vector<std::string> holdersOf(const std::string& device) {
  std::vector<std::string> holders;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdEc;
    for (const auto& fdEntry : fs::directory_iterator(proc.path() / "fd", fdEc)) {
      std::error_code linkEc;
      if (fs::read_symlink(fdEntry.path(), linkEc).string() != device) continue;
      std::string cmd = readFile(proc.path().string() + "/cmdline");
      for (char& c : cmd) c = c == '\0' ? ' ' : c;
      holders.push_back(pid + (pid == std::to_string(::getpid()) ? " (us)" : "") + ": " + cmd);
      break;
    }
  }
  return holders;
}

// Whether some process holds the device's exclusive lock.
inline bool lockedNow(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// Why a port might not open, for failure messages: where its link points,
// whether its device is locked, and who has it open.
inline std::string describePort(const std::string& dir, const std::string& com) {
  const std::string target = linkTarget(dir + "/" + com);
  if (target.empty()) return dir + "/" + com + ": no link";
  std::string out = dir + "/" + com + " -> " + target;
  out += lockedNow(target) ? ", locked" : ", not locked";
  for (const auto& h : holdersOf(target)) out += "\n  held by " + h;
  return out;
}

// reader-sim serving as one port name, with its standard input piped to us
// and its trace in a log file of the ports directory. Stopped, and always
// reaped, when it goes.
class ReaderSim {
 public:
  ReaderSim(const std::string& portsDir, const std::string& com,
            const std::vector<std::string>& extraArgs = {})
      : dir_(portsDir), com_(com), extra_(extraArgs) {
    start();
  }
  ~ReaderSim() { stop(); }
  ReaderSim(const ReaderSim&) = delete;
  ReaderSim& operator=(const ReaderSim&) = delete;

  // True once the program has linked its terminal and said so.
  bool waitReady(int ms = 10000) {
    if (!sim_ || !sim_->started()) return false;
    const std::string line = "reader-sim: " + com_ + " -> ";
    return waitUntil([&] { return log().find(line) != std::string::npos; }, ms);
  }

  void command(const std::string& line) {
    ASSERT_NE(sim_, nullptr);
    sim_->say(line);
  }

  std::string log() const { return readFile(log_); }

  // The command frames the program has received so far, in order.
  std::vector<std::string> framesReceived() const {
    std::vector<std::string> frames;
    std::istringstream in(log());
    std::string line;
    const std::string mark = "host -> sim  ";
    while (std::getline(in, line)) {
      if (const auto at = line.find(mark); at != std::string::npos) {
        frames.push_back(line.substr(at + mark.size()));
      }
    }
    return frames;
  }

  // On a shared machine a terminal number is handed out again as soon as it
  // is free, and another program following a stale link of its own may open
  // ours. Then the device is not ours to test with: start afresh on a new
  // terminal. True when ours is free (a lock held by this very process is
  // left for the test to find).
  bool ensureNotTakenByOthers() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string target = linkTarget(dir_ + "/" + com_);
      if (target.empty() || !lockedNow(target)) return true;
      const std::vector<std::string> holders = holdersOf(target);
      for (const auto& h : holders) {
        if (h.find(" (us)") != std::string::npos) return true;
      }
      std::cout << "[ info ] " << target << " was taken by another program"
                << (holders.empty() ? std::string() : " (" + holders[0] + ")")
                << "; reader-sim starts again on a new terminal\n";
      stop();
      start();
      if (!waitReady()) return false;
    }
    return false;
  }

  void stop() {
    if (!sim_) return;
    if (sim_->started()) {
      sim_->send("quit\n");
      sim_->waitExit(3000);
    }
    sim_.reset();  // killed and reaped if it did not end
  }

 private:
  void start() {
    log_ = dir_ + "/reader-sim-" + com_ + "-" + std::to_string(++starts_) + ".log";
    std::vector<std::string> args = {"--as", com_};
    args.insert(args.end(), extra_.begin(), extra_.end());
    sim_ = std::make_unique<Child>(startReaderSim(dir_, args, {.logFile = log_}));
  }

  std::string dir_;
  std::string com_;
  std::vector<std::string> extra_;
  std::string log_;
  int starts_ = 0;
  std::unique_ptr<Child> sim_;
};

// A device on the line: the master side of a pseudo-terminal pair, keeping
// everything the program wrote to it.
class PtyDevice : public PtyPair {
 public:
  // Everything the program wrote to the device so far.
  const std::string& received() {
    received_ += readBytes(master().fd(), SIZE_MAX, 0);
    return received_;
  }

 private:
  std::string received_;
};

// Closes any modal box nobody asked for, so that an unexpected error box can
// never hang a test; what it closed is kept for the test to report.
class ModalGuard {
 public:
  ModalGuard() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!enabled) return;
      QWidget* w = QApplication::activeModalWidget();
      if (w == nullptr) return;
      auto* box = qobject_cast<QMessageBox*>(w);
      unexpected.push_back(box != nullptr ? box->text().toStdString()
                                          : w->objectName().toStdString());
      if (box != nullptr) {
        box->done(0);
      } else {
        w->close();
      }
    });
    timer_.start();
  }

  bool enabled = true;
  std::vector<std::string> unexpected;

 private:
  QTimer timer_;
};

// The program's own window on the real stack, built as Project1 builds it.
class RealWindow {
 public:
  RealWindow()
      : host_(ui::qt::buildWindow(Form1Description(), system_)),
        form_(std::make_unique<TForm1>(*host_, platform_, card::FormatSettings{','})) {
    host_->show();
    // Counted around the window's own handler; the handler itself is unchanged.
    auto original = form_->Timer5->OnTimer;
    form_->Timer5->OnTimer = [this, original](loop::TObject* sender) {
      ++timer5Ticks;
      original(sender);
    };
  }
  ~RealWindow() {
    form_.reset();  // the driver closes its port
    host_.reset();
  }
  RealWindow(const RealWindow&) = delete;
  RealWindow& operator=(const RealWindow&) = delete;

  TForm1& form() { return *form_; }
  ui::qt::QtSystem& system() { return system_; }
  serial::PosixPlatform& platform() { return platform_; }
  ui::qt::QtFormHost& host() { return dynamic_cast<ui::qt::QtFormHost&>(*host_); }
  QWidget* window() { return host().window(); }

  // The real widget of a control, found by its object name under the window.
  QWidget* widget(const std::string& name) {
    return window()->findChild<QWidget*>(QString::fromStdString(name));
  }
  void click(const std::string& name) {
    QWidget* w = widget(name);
    ASSERT_NE(w, nullptr) << "no widget " << name;
    QTest::mouseClick(w, Qt::LeftButton);
  }
  // Picks the port and clicks the connect button.
  void connect(const std::string& com) {
    form_->CB1.setText(com);
    click("SpeedButton1");
  }
  // Connects as an operator does, a while after start-up: the start-up block
  // burst is over, and the click falls just after a polling tick, so that the
  // frames on the line start with "$1201*" and a whole polling pass.
  bool connectWhenQuiet(const std::string& com, const std::function<bool()>& beforeClick = {}) {
    if (!waitUntil([&] { return !form_->Timer3->enabled(); }, 5000)) return false;
    if (beforeClick && !beforeClick()) return false;
    const int ticks = timer5Ticks;
    if (!waitUntil([&] { return timer5Ticks > ticks; }, 5000)) return false;
    connect(com);
    return true;
  }

  int timer5Ticks = 0;

 private:
  // Declared so that they go in the order Project1 takes them down: window
  // class, window, serial layer, window system.
  ui::qt::QtSystem system_;
  serial::PosixPlatform platform_;
  std::unique_ptr<ui::FormHost> host_;
  std::unique_ptr<TForm1> form_;
};

// True when `lines` holds `line`.
inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace realstack
