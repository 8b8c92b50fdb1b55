#pragma once
// What the tests on the real stack share: a monotonic clock, temporary
// directories and environment variables that clean up after themselves,
// descriptors with bounded reads and writes, pseudo-terminal pairs, port
// links, and programs run as children. Every wait here is bounded, so a
// broken program fails its test instead of hanging the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

// Generous bound for anything a test waits on; reached only when the code
// under test is broken.
constexpr int kWaitMs = 5000;

inline std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

// Milliseconds left until `deadline`, never negative.
inline int msUntil(std::int64_t deadline) {
  return static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
}

// A fresh temporary directory, removed with everything in it when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "bv-test") {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Puts an environment variable back as it was when the guard goes, so that
// later tests in the same executable see the environment they started with.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads from `fd` until `want` bytes are in, the other end closes, or
// `timeoutMs` passes. Never reads past `want`, so what is left stays for the
// next read; with a time of 0 it takes just what is there already.
inline std::string readBytes(int fd, std::size_t want, int timeoutMs = kWaitMs) {
  std::string got;
  const std::int64_t end = nowMs() + timeoutMs;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, msUntil(end)) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

// Writes all of `bytes` to `fd`, waiting (bounded) for room; the count written.
inline std::size_t writeBytes(int fd, const std::string& bytes, int timeoutMs = kWaitMs) {
  std::size_t done = 0;
  const std::int64_t end = nowMs() + timeoutMs;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{fd, POLLOUT, 0};
    if (nowMs() >= end || ::poll(&p, 1, msUntil(end)) < 0) break;
  }
  return done;
}

// An owned descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { close(); }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(const std::string& bytes, int timeoutMs = kWaitMs) {
    ASSERT_EQ(writeBytes(fd_, bytes, timeoutMs), bytes.size()) << "not all bytes could be sent";
  }
  // See readBytes; SIZE_MAX takes everything that comes within the time.
  std::string receive(std::size_t want, int timeoutMs = kWaitMs) const {
    return readBytes(fd_, want, timeoutMs);
  }

 private:
  int fd_ = -1;
};

// A terminal opened as the service tool opens its port: raw, non-blocking,
// not inherited by programs started later.
inline Fd openRawTerminal(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.ok()) {
    termios t{};
    ::tcgetattr(fd.fd(), &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd.fd(), TCSANOW, &t);
  }
  return fd;
}

// A pseudo-terminal pair standing in for a device: the test holds the
// master, and the slave is what a program opens as a serial port. The master
// is close-on-exec, or a program started later would hold it too and
// closing it would unplug nothing.
class PtyPair {
 public:
  PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    char name[128];
    if (!master_.ok() || ::grantpt(master_.fd()) != 0 || ::unlockpt(master_.fd()) != 0 ||
        ::ptsname_r(master_.fd(), name, sizeof name) != 0) {
      master_.close();
      return;
    }
    slavePath_ = name;
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_.ok(); }
  Fd& master() { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  // The device goes away, as an unplugged adapter does.
  void closeMaster() { master_.close(); }

 private:
  Fd master_;
  std::string slavePath_;
};

// Points `link` at `target` in one step (a link under a temporary name
// renamed over the old one), as udev swaps a by-id link: the name is never
// missing or half-made.
inline void pointLink(const std::string& link, const std::string& target) {
  const std::string tmp = link + ".new";
  ::unlink(tmp.c_str());
  ASSERT_EQ(::symlink(target.c_str(), tmp.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::rename(tmp.c_str(), link.c_str()), 0) << std::strerror(errno);
}

// Where a link points; empty when `path` is no link.
inline std::string linkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// How a Child runs; meant for designated initializers, every member has a
// default so that any of them may be left out.
struct ChildOptions {
  // Variables given to the child on top of ours; an empty value removes one.
  std::map<std::string, std::optional<std::string>> env{};
  std::string cwd{};         // where it runs; empty: where we do
  bool stdinPipe = true;     // standard input from us, or else from /dev/null
  bool stderrApart = false;  // standard error collected apart from the output
  std::string logFile{};     // when set, both its outputs go there, not to us
};

// A program run as a child. Its output is collected as it is read; it is
// killed and reaped at the latest when this goes. Safe to start from a
// process with threads: the child only rearranges descriptors and execs.
class Child {
 public:
  // `args` follow the program's file name, which is its argv[0].
  Child(const std::string& program, const std::vector<std::string>& args,
        const ChildOptions& options = {}) {
    std::vector<std::string> argStore{std::filesystem::path(program).filename().string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (options.env.count(entry.substr(0, entry.find('='))) == 0) envStore.push_back(entry);
    }
    for (const auto& [name, value] : options.env) {
      if (value) envStore.push_back(name + "=" + *value);
    }
    std::vector<char*> argv = pointers(argStore);
    std::vector<char*> envp = pointers(envStore);

    // All made close-on-exec, so that no other child inherits them.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const bool piped = options.logFile.empty();
    if ((options.stdinPipe && ::pipe2(in, O_CLOEXEC) != 0) ||
        (piped && ::pipe2(out, O_CLOEXEC) != 0) ||
        (piped && options.stderrApart && ::pipe2(err, O_CLOEXEC) != 0)) {
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        if (fd >= 0) ::close(fd);
      }
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      const int input = options.stdinPipe ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      const int output =
          piped ? out[1]
                : ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int errors = err[1] >= 0 ? err[1] : output;
      if (input < 0 || output < 0 || !moveTo(input, STDIN_FILENO) ||
          !moveTo(output, STDOUT_FILENO) || !moveTo(errors, STDERR_FILENO)) {
        ::_exit(126);
      }
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    for (int fd : {in[0], out[1], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    in_ = Fd(in[1]);
    out_ = Fd(out[0]);
    err_ = Fd(err[0]);
    if (pid_ < 0) {
      in_.close();
      out_.close();
      err_.close();
    }
  }
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        in_(std::move(other.in_)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)),
        output_(std::move(other.output_)),
        errors_(std::move(other.errors_)),
        reaped_(other.reaped_),
        status_(other.status_),
        cpuMs_(other.cpuMs_) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Writes to its standard input; false if not all of it went.
  bool send(const std::string& bytes) { return writeBytes(in_.fd(), bytes) == bytes.size(); }
  // One command line, which must get through.
  void say(const std::string& line) { ASSERT_TRUE(send(line + "\n")) << "could not say " << line; }
  void closeStdin() { in_.close(); }
  void terminate() { ::kill(pid_, SIGTERM); }

  // Reads its output until `text` appears at or after `from` (an offset into
  // everything read so far); the offset just past it, or npos after the time.
  std::size_t waitFor(const std::string& text, std::size_t from = 0, int timeoutMs = kWaitMs) {
    const std::int64_t end = nowMs() + timeoutMs;
    for (;;) {
      if (const auto at = output_.find(text, from); at != std::string::npos) {
        return at + text.size();
      }
      if (nowMs() >= end || !readSome(msUntil(end))) return std::string::npos;
    }
  }

  // Reads its output to the end and reaps it; false if it does not end in
  // time (it is then still running).
  bool waitExit(int timeoutMs = kWaitMs) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    const std::int64_t end = nowMs() + timeoutMs;
    while (readSome(msUntil(end))) {
    }
    if (out_.ok() || err_.ok()) return false;
    // The output ends a moment before the process does.
    const std::int64_t reapEnd = std::max(end, nowMs() + 1000);
    for (;;) {
      int status = 0;
      rusage usage{};
      const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
      if (r == pid_) {
        status_ = status;
        cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
        reaped_ = true;
        return true;
      }
      if (r < 0 || nowMs() >= reapEnd) return false;
      ::poll(nullptr, 0, 5);
    }
  }

  // As waitpid gives it, once waitExit has succeeded.
  int status() const { return status_; }
  bool exitedWith(int code) const { return WIFEXITED(status_) && WEXITSTATUS(status_) == code; }
  // The processor time it used, once waitExit has succeeded.
  std::int64_t cpuMs() const { return cpuMs_; }
  // Its output so far (with standard error, unless kept apart).
  const std::string& output() const { return output_; }
  std::size_t outputSize() const { return output_.size(); }
  const std::string& errors() const { return errors_; }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }
  // In the child: `fd` becomes `target`, inherited by the program.
  static bool moveTo(int fd, int target) {
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
  }

  // One wait for output and a read of what came; false on time-out or once
  // all of it has ended.
  bool readSome(int timeoutMs) {
    Fd* sources[] = {&out_, &err_};
    std::string* sinks[] = {&output_, &errors_};
    pollfd p[2];
    for (int i = 0; i < 2; ++i) p[i] = {sources[i]->fd(), POLLIN, 0};
    if (!out_.ok() && !err_.ok()) return false;
    const int ready = ::poll(p, 2, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->close();
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  Fd in_, out_, err_;
  std::string output_, errors_;
  bool reaped_ = false;
  int status_ = -1;
  std::int64_t cpuMs_ = 0;
};

#ifdef READER_SIM_PATH
// reader-sim serving its ports from `portsDir`.
inline Child startReaderSim(const std::string& portsDir, const std::vector<std::string>& args,
                            ChildOptions options = {}) {
  options.env["BRONTEVALIS_PORTS"] = portsDir;
  return Child(READER_SIM_PATH, args, options);
}
#endif

}  // namespace testing_support
