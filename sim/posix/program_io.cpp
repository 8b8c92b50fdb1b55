/*
 * Provides the monotonic microsecond clock, a ppoll wrapper that takes a microsecond timeout, a
 * non-blocking splitter that turns command input into lines, and a parser that accepts only
 * plain-digit delays.
 */
#include "sim/posix/program_io.h"

#include <time.h>

#include <cerrno>

namespace sim {

std::int64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

int waitForEvents(pollfd* fds, nfds_t n, std::int64_t waitUs, const sigset_t* waitMask) {
  timespec ts{};
  if (waitUs >= 0) {
    ts.tv_sec = waitUs / 1'000'000;
    // The value is split into whole seconds and leftover nanoseconds, so 1500000 us becomes 1 s
    // and 500000000 ns.
    ts.tv_nsec = (waitUs % 1'000'000) * 1000;
  }
  return ppoll(fds, n, waitUs >= 0 ? &ts : nullptr, waitMask);
}

std::vector<std::string> InputLines::read() {
  std::vector<std::string> lines;
  char buf[1024];
  const ssize_t got = ::read(fd_, buf, sizeof buf);
  // A read that would block or was interrupted leaves the input open; end of file or any other
  // error closes it.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return lines;
  if (got <= 0) {
    open_ = false;
    return lines;
  }
  input_.append(buf, static_cast<std::size_t>(got));
  std::size_t nl;
  while ((nl = input_.find('\n')) != std::string::npos) {
    lines.push_back(input_.substr(0, nl));
    input_.erase(0, nl + 1);
  }
  // Unterminated input past 4096 bytes is discarded.
  if (input_.size() > 4096) input_.clear();  // no line is that long
  return lines;
}

std::optional<int> parseDelayMs(std::string_view text) {
  // Allowing at most five digits keeps v at or below 99999, so it cannot overflow before the range
  // check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 10000) return std::nullopt;
  return v;
}

}  // namespace sim
