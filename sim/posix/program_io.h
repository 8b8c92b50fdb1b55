#pragma once
// What both loops of reader-sim (the simulated reader and the relay) share:
// one clock, one wait, and the operator's command lines.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Microseconds on the monotonic clock.
std::int64_t monotonicUs();

// Microseconds since this was made: the clock of a trace.
class TraceClock {
 public:
  TraceClock() : startUs_(monotonicUs()) {}
  std::int64_t sinceStartUs() const { return monotonicUs() - startUs_; }

 private:
  std::int64_t startUs_;
};

// ppoll for at most waitUs microseconds (for ever when negative). With a
// mask, the signals it leaves open get through only while waiting, so a
// stop signal cannot slip in between a loop's check of its flag and the wait.
int waitForEvents(pollfd* fds, nfds_t n, std::int64_t waitUs, const sigset_t* waitMask);

// Commands, one per line, read without blocking.
class InputLines {
 public:
  explicit InputLines(int fd = STDIN_FILENO) : fd_(fd) {}
  int fd() const { return fd_; }
  bool open() const { return open_; }
  // The lines completed by what can be read now. Input that ends (stdin at
  // /dev/null when started in the background, or ^D) closes it for good.
  std::vector<std::string> read();

 private:
  int fd_;
  std::string input_;
  bool open_ = true;
};

// A reply delay in milliseconds, 0 to 10000, in plain digits.
std::optional<int> parseDelayMs(std::string_view text);

}  // namespace sim
