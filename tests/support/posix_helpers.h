#pragma once
// What the tests on the real stack share: a monotonic clock, temporary
// directories and environment variables that clean up after themselves,
// descriptors with bounded reads and writes, pseudo-terminal pairs, port
// links, and programs run as children. Every wait here is bounded, so a
// broken program fails its test instead of hanging the run.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Generous bound for anything a test waits on; reached only when the code
// under test is broken.
constexpr int kWaitMs = 5000;

std::int64_t nowMs();

// Milliseconds left until `deadline`, never negative.
int msUntil(std::int64_t deadline);

// A fresh temporary directory, removed with everything in it when it goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "bv-test");
  ~TempDir();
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
  explicit EnvGuard(std::string name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads from `fd` until `want` bytes are in, the other end closes, or
// `timeoutMs` passes. Never reads past `want`, so what is left stays for the
// next read; with a time of 0 it takes just what is there already.
std::string readBytes(int fd, std::size_t want, int timeoutMs = kWaitMs);

// Writes all of `bytes` to `fd`, waiting (bounded) for room; the count written.
std::size_t writeBytes(int fd, const std::string& bytes, int timeoutMs = kWaitMs);

// An owned descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { close(); }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  void send(const std::string& bytes, int timeoutMs = kWaitMs);
  // See readBytes; SIZE_MAX takes everything that comes within the time.
  std::string receive(std::size_t want, int timeoutMs = kWaitMs) const {
    return readBytes(fd_, want, timeoutMs);
  }

 private:
  int fd_ = -1;
};

// A terminal opened as the service tool opens its port: raw, non-blocking,
// not inherited by programs started later.
Fd openRawTerminal(const std::string& path);

// A pseudo-terminal pair standing in for a device: the test holds the
// master, and the slave is what a program opens as a serial port. The master
// is close-on-exec, or a program started later would hold it too and
// closing it would unplug nothing.
class PtyPair {
 public:
  PtyPair();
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

// Points `link` at `target` in one step, as udev swaps a by-id link: the
// name is never missing or half-made.
void pointLink(const std::string& link, const std::string& target);

// Where a link points; empty when `path` is no link.
std::string linkTarget(const std::string& path);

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
        const ChildOptions& options = {});
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }

  // Writes to its standard input; false if not all of it went.
  bool send(const std::string& bytes) { return writeBytes(in_.fd(), bytes) == bytes.size(); }
  // One command line, which must get through.
  void say(const std::string& line);
  void closeStdin() { in_.close(); }
  void terminate();
  // Sends it a signal, while it runs.
  void signal(int sig);

  // Reads its output until `text` appears at or after `from` (an offset into
  // everything read so far); the offset just past it, or npos after the time.
  std::size_t waitFor(const std::string& text, std::size_t from = 0, int timeoutMs = kWaitMs);

  // Reads its output to the end and reaps it; false if it does not end in
  // time (it is then still running).
  bool waitExit(int timeoutMs = kWaitMs);

  // As waitpid gives it, once waitExit has succeeded.
  int status() const { return status_; }
  bool exitedWith(int code) const;
  // The processor time it used, once waitExit has succeeded.
  std::int64_t cpuMs() const { return cpuMs_; }
  // Its output so far (with standard error, unless kept apart).
  const std::string& output() const { return output_; }
  std::size_t outputSize() const { return output_.size(); }
  const std::string& errors() const { return errors_; }

 private:
  // One wait for output and a read of what came; false on time-out or once
  // all of it has ended.
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  Fd in_, out_, err_;
  std::string output_, errors_;
  bool reaped_ = false;
  int status_ = -1;
  std::int64_t cpuMs_ = 0;
};

#ifdef READER_SIM_PATH
// reader-sim serving its ports from `portsDir`. Inline: the program's path
// is known only to the test executables that start it.
inline Child startReaderSim(const std::string& portsDir, const std::vector<std::string>& args,
                            ChildOptions options = {}) {
  options.env["BRONTEVALIS_PORTS"] = portsDir;
  return Child(READER_SIM_PATH, args, options);
}
#endif

}  // namespace testing_support
