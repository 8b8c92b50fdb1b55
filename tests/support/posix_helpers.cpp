/*
 * Implements the shared test helpers with every wait bounded: each loop fixes an absolute deadline
 * from the monotonic clock once and gives poll only the time left, so retries after EINTR or
 * partial transfers never stretch the total wait. Fd owns one descriptor, and PtyPair and Child
 * hold their descriptors through it. Child forks, rewires standard input and output to pipes or a
 * log file, and execs the program. Its output collects in strings through readSome, which both
 * waitFor and waitExit drive. waitExit reaps only once every output pipe has closed, and the
 * destructor kills and reaps any child still unreaped.
 */
#include "support/posix_helpers.h"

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
#include <cstring>
#include <filesystem>
#include <utility>

#include "serial/posix/port_files.h"

extern char** environ;

namespace testing_support {

std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, tv_sec 3 and tv_nsec 250'000'000 give 3250.
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

int msUntil(std::int64_t deadline) {
  // Clamped at 0 because poll treats a negative time as waiting forever; a deadline already past
  // then polls without blocking.
  return static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
}

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the six X's inside the buffer, so afterwards pattern holds the directory's
  // real name.
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  } else {
    // path_ stays empty, so ok() is false and the destructor removes nothing.
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

EnvGuard::EnvGuard(std::string name) : name_(std::move(name)) {
  // An unset variable leaves old_ empty, so the destructor unsets it instead of setting it to an
  // empty string.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string readBytes(int fd, std::size_t want, int timeoutMs) {
  std::string got;
  const std::int64_t end = nowMs() + timeoutMs;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, msUntil(end)) <= 0) break;
    char buf[4096];
    // Asks for at most the bytes still wanted, so anything past `want` stays in the descriptor.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

std::size_t writeBytes(int fd, const std::string& bytes, int timeoutMs) {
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
    // A poll time-out returns 0 and loops once more, where the deadline check ends it.
    if (nowMs() >= end || ::poll(&p, 1, msUntil(end)) < 0) break;
  }
  return done;
}

// The source is left at -1 so its destructor closes nothing.
Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // The swap hands the old descriptor to `other`, whose destructor closes it.
  std::swap(fd_, other.fd_);
  return *this;
}

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Fd::send(const std::string& bytes, int timeoutMs) {
  ASSERT_EQ(writeBytes(fd_, bytes, timeoutMs), bytes.size()) << "not all bytes could be sent";
}

Fd openRawTerminal(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.ok()) {
    // cfmakeraw turns off echo, line editing and byte translation, so bytes pass unchanged.
    termios t{};
    ::tcgetattr(fd.fd(), &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd.fd(), TCSANOW, &t);
  }
  return fd;
}

PtyPair::PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  char name[128];
  if (!master_.ok() || ::grantpt(master_.fd()) != 0 || ::unlockpt(master_.fd()) != 0 ||
      ::ptsname_r(master_.fd(), name, sizeof name) != 0) {
    // On any failure the master is closed, so ok() is false and slavePath_ stays empty.
    master_.close();
    return;
  }
  slavePath_ = name;
}

void pointLink(const std::string& link, const std::string& target) {
  std::string why;
  ASSERT_TRUE(serial::posix::replaceLink(link, target, &why)) << why;
}

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  // The pointers point into `strings`, so that vector must outlive them; the final null ends argv
  // or envp as execve requires.
  out.push_back(nullptr);
  return out;
}

// In the child: `fd` becomes `target`, inherited by the program.
bool moveTo(int fd, int target) {
  // dup2 onto itself leaves close-on-exec set, so the flag is cleared here or the descriptor would
  // close at exec.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options) {
  std::vector<std::string> argStore{std::filesystem::path(program).filename().string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Variables named in options.env are dropped here and re-added below only when they have a
    // value; {"HOME", nullopt}, for example, removes HOME.
    if (options.env.count(entry.substr(0, entry.find('='))) == 0) envStore.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) envStore.push_back(name + "=" + *value);
  }
  // Built before fork, so the child has nothing to allocate.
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
    // Without a separate pipe, standard error shares the output descriptor, so output_ collects
    // both.
    const int errors = err[1] >= 0 ? err[1] : output;
    // Exit code 126 marks a failed setup, 127 a failed exec.
    if (input < 0 || output < 0 || !moveTo(input, STDIN_FILENO) || !moveTo(output, STDOUT_FILENO) ||
        !moveTo(errors, STDERR_FILENO)) {
      ::_exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent drops the child's pipe ends; while it held a write end, the output pipes would
  // never reach end of file.
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  in_ = Fd(in[1]);
  out_ = Fd(out[0]);
  err_ = Fd(err[0]);
  // fork failed: with no child, the parent's ends go too and started() is false.
  if (pid_ < 0) {
    in_.close();
    out_.close();
    err_.close();
  }
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      output_(std::move(other.output_)),
      errors_(std::move(other.errors_)),
      reaped_(other.reaped_),
      status_(other.status_),
      cpuMs_(other.cpuMs_) {}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::say(const std::string& line) {
  ASSERT_TRUE(send(line + "\n")) << "could not say " << line;
}

void Child::terminate() {
  signal(SIGTERM);
}

void Child::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::size_t Child::waitFor(const std::string& text, std::size_t from, int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  for (;;) {
    // Passing a previous result as `from` waits for a later occurrence.
    if (const auto at = output_.find(text, from); at != std::string::npos) {
      return at + text.size();
    }
    if (nowMs() >= end || !readSome(msUntil(end))) return std::string::npos;
  }
}

bool Child::waitExit(int timeoutMs) {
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
      // For example, 1 s user and 0 s system with 200'000 and 300'000 µs give 1000 + 500 = 1500
      // ms.
      cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
      reaped_ = true;
      return true;
    }
    // r == 0 means the child is still running; poll on no descriptors sleeps 5 ms before the next
    // try.
    if (r < 0 || nowMs() >= reapEnd) return false;
    ::poll(nullptr, 0, 5);
  }
}

bool Child::exitedWith(int code) const {
  return WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

bool Child::readSome(int timeoutMs) {
  Fd* sources[] = {&out_, &err_};
  std::string* sinks[] = {&output_, &errors_};
  pollfd p[2];
  for (int i = 0; i < 2; ++i) p[i] = {sources[i]->fd(), POLLIN, 0};
  // A closed source has descriptor -1, which poll skips.
  if (!out_.ok() && !err_.ok()) return false;
  const int ready = ::poll(p, 2, timeoutMs);
  // An interrupted poll counts as progress, so callers poll again.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (p[i].fd < 0 || p[i].revents == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of file or an error closes that source, and once both are closed readSome returns
      // false.
      sources[i]->close();
    }
  }
  return true;
}

}  // namespace testing_support
