#pragma once
// Helpers for the tests that run the whole program on the real stack: the Qt
// backend (offscreen), the POSIX serial layer on pseudo-terminals, and the
// reader-sim program as a child process. Every wait here is bounded; waits
// that need the window alive run the Qt event loop meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
#include "serial/posix_platform.h"
#include "ui/qt/qt_host.h"
#include "ui/qt/qt_system.h"

extern char** environ;

namespace realstack {

namespace fs = std::filesystem;

inline std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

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

// Points a port name at a device: a link under a temporary name renamed over
// the old one, so the name is never missing or half-made.
inline void linkPort(const std::string& dir, const std::string& com, const std::string& target) {
  const std::string link = dir + "/" + com;
  const std::string tmp = link + ".new";
  ::unlink(tmp.c_str());
  ASSERT_EQ(::symlink(target.c_str(), tmp.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::rename(tmp.c_str(), link.c_str()), 0) << std::strerror(errno);
}

// A fresh ports directory for one test, made the process's BRONTEVALIS_PORTS
// for as long as it lives.
class TempPortsDir {
 public:
  TempPortsDir() {
    char tmpl[] = "/tmp/bv-realstack-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl); dir != nullptr) path_ = dir;
    if (const char* old = std::getenv("BRONTEVALIS_PORTS"); old != nullptr) {
      hadOld_ = true;
      old_ = old;
    }
    ::setenv("BRONTEVALIS_PORTS", path_.c_str(), 1);
  }
  ~TempPortsDir() {
    if (hadOld_) {
      ::setenv("BRONTEVALIS_PORTS", old_.c_str(), 1);
    } else {
      ::unsetenv("BRONTEVALIS_PORTS");
    }
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempPortsDir(const TempPortsDir&) = delete;
  TempPortsDir& operator=(const TempPortsDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool hadOld_ = false;
  std::string old_;
};

// Starts a program with the given arguments and BRONTEVALIS_PORTS; standard
// input from `stdinFd` (or /dev/null when -1), output to `logPath`.
inline pid_t spawnChild(const std::string& program, const std::vector<std::string>& args,
                        const std::string& portsDir, int stdinFd, const std::string& logPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BRONTEVALIS_PORTS=", 18) != 0) env.emplace_back(*e);
  }
  env.push_back("BRONTEVALIS_PORTS=" + portsDir);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to `ms` for a child to end without running the event loop; the
// exit status, or -1 when it did not end in time.
inline int waitChild(pid_t pid, int ms) {
  const std::int64_t end = nowMs() + ms;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (nowMs() >= end) return -1;
    timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// Where a port name's link points; empty if there is no link.
inline std::string linkTarget(const std::string& dir, const std::string& com) {
  std::error_code ec;
  return fs::read_symlink(dir + "/" + com, ec).string();
}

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
  const std::string target = linkTarget(dir, com);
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
    if (pid_ <= 0) return false;
    const std::string line = "reader-sim: " + com_ + " -> ";
    return waitUntil([&] { return log().find(line) != std::string::npos; }, ms);
  }

  void command(const std::string& line) {
    const std::string s = line + "\n";
    ASSERT_EQ(::write(stdin_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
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
      const std::string target = linkTarget(dir_, com_);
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
    if (pid_ > 0) {
      if (stdin_ >= 0) {
        static const char kQuit[] = "quit\n";
        [[maybe_unused]] const ssize_t n = ::write(stdin_, kQuit, sizeof kQuit - 1);
      }
      if (waitChild(pid_, 3000) == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
  }

 private:
  void start() {
    log_ = dir_ + "/reader-sim-" + com_ + "-" + std::to_string(++starts_) + ".log";
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"reader-sim", "--as", com_};
    args.insert(args.end(), extra_.begin(), extra_.end());
    pid_ = spawnChild(READER_SIM_PATH, args, dir_, in[0], log_);
    ::close(in[0]);
    stdin_ = in[1];
  }

  std::string dir_;
  std::string com_;
  std::vector<std::string> extra_;
  std::string log_;
  int starts_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// A pseudo-terminal pair whose master side we hold, standing in for a device
// on the line; its slave side is what the program opens as a port.
class PtyDevice {
 public:
  PtyDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return;
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      closeMaster();
      return;
    }
    slave_ = name;
  }
  ~PtyDevice() { closeMaster(); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  bool ok() const { return master_ >= 0; }
  int masterFd() const { return master_; }
  const std::string& slavePath() const { return slave_; }

  // The device goes away, as an unplugged adapter does.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    const std::int64_t end = nowMs() + 5000;
    while (done < bytes.size() && nowMs() < end) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
    ASSERT_EQ(done, bytes.size()) << "the device could not send";
  }

  // What the program wrote to the device and has not been read yet.
  std::string drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    received_ += out;
    return out;
  }
  // Everything the program wrote to the device so far.
  const std::string& received() {
    drain();
    return received_;
  }

 private:
  int master_ = -1;
  std::string slave_;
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
    form_->Timer5->OnTimer = [this, original](ui::TObject* sender) {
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
  // reply to "$1201*" and the next poll's reply cannot reach the window in
  // one receive event. (Two replies in one event put the reply handling one
  // frame behind, as designed, and the polling cycle then stalls at the UID.)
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
