#include "sim/posix/relay_loop.h"

#include <limits.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

namespace sim {

namespace {

// A pipe with room takes this much without blocking.
constexpr std::size_t kTraceChunk = PIPE_BUF;
constexpr std::size_t kPendingLimit = 4096;
constexpr std::int64_t kStalledRetryUs = 10'000;
constexpr std::int64_t kHostPauseUs = 100'000;

}  // namespace

BoundedTrace::BoundedTrace(int fd, std::size_t limit, const TraceClock& clock)
    : fd_(fd), limit_(limit), clock_(clock) {}

void BoundedTrace::add(const std::string& line, bool beyondLimit) {
  if (gone_) return;
  noteDropped(beyondLimit);
  if (dropped_ > 0 || (!beyondLimit && waiting() + line.size() + 1 > limit_)) {
    ++dropped_;
    return;
  }
  text_ += line;
  text_ += '\n';
}

// Says how many lines were lost, once there is room to say it.
void BoundedTrace::noteDropped(bool beyondLimit) {
  if (dropped_ == 0) return;
  const std::string note = formatTimestamp(clock_.sinceStartUs()) +
                           "  relay: " + std::to_string(dropped_) +
                           " trace lines dropped: standard output was not being read\n";
  // Half the room, so that lines flow again after the note.
  if (!beyondLimit && waiting() + note.size() > limit_ / 2) return;
  text_ += note;
  dropped_ = 0;
}

void BoundedTrace::write() {
  if (waiting() == 0) return;
  const ssize_t w = ::write(fd_, text_.data() + done_, std::min(waiting(), kTraceChunk));
  if (w > 0) {
    done_ += static_cast<std::size_t>(w);
    // Written text goes in large steps, not a move of the rest per write.
    if (done_ == text_.size() || done_ >= limit_ / 4) {
      text_.erase(0, done_);
      done_ = 0;
    }
    noteDropped(false);
  } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
    // No one is left to read the trace (EPIPE): relay without it.
    gone_ = true;
    text_.clear();
    done_ = 0;
  }
}

void BoundedTrace::drain(int waitMs) {
  while (waiting() > 0) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    write();
  }
}

RelayLoop::RelayLoop(Setup setup)
    : host_(setup.host),
      devicePath_(std::move(setup.devicePath)),
      device_(setup.device),
      retryOpenUs_(setup.retryOpenUs),
      trace_(setup.trace, setup.traceLimit, clock_),
      input_(setup.input) {}

RelayLoop::~RelayLoop() {
  closeReaderLine(device_);
}

void RelayLoop::run(const volatile sig_atomic_t& stop, const sigset_t* waitMask) {
  while (!stop && !quit_) {
    if (!step(-1, waitMask)) {
      std::perror("reader-sim: ppoll");
      return;
    }
  }
}

bool RelayLoop::step(std::int64_t maxWaitUs, const sigset_t* waitMask) {
  pollfd fds[4];
  nfds_t n = 0;
  int hostIndex = -1, deviceIndex = -1, inputIndex = -1, traceIndex = -1;
  const std::int64_t now = clock_.sinceStartUs();
  std::int64_t waitUs = maxWaitUs;
  const auto wakeIn = [&waitUs](std::int64_t us) {
    us = std::max<std::int64_t>(0, us);
    waitUs = waitUs < 0 ? us : std::min(waitUs, us);
  };
  const auto want = [&wakeIn](const Outbound& out, short& events) {
    if (out.bytes.empty()) return;
    if (out.stalled) {
      wakeIn(kStalledRetryUs);
    } else {
      events |= POLLOUT;
    }
  };

  if (now >= hostPausedUntilUs_) {
    short events = 0;
    // With the reader away the tool's bytes are read (and counted as lost)
    // so its sends do not stall on a full queue.
    if (device_ < 0 || toReader_.bytes.size() < kPendingLimit) events |= POLLIN;
    want(toHost_, events);
    hostIndex = static_cast<int>(n);
    fds[n++] = {host_, events, 0};
  } else {
    wakeIn(hostPausedUntilUs_ - now);
  }
  if (device_ >= 0) {
    short events = 0;
    if (toHost_.bytes.size() < kPendingLimit) events |= POLLIN;
    want(toReader_, events);
    deviceIndex = static_cast<int>(n);
    fds[n++] = {device_, events, 0};
  } else {
    wakeIn(retryAtUs_ - now);
  }
  if (input_.open()) {
    inputIndex = static_cast<int>(n);
    fds[n++] = {input_.fd(), POLLIN, 0};
  }
  if (trace_.waiting() > 0) {
    traceIndex = static_cast<int>(n);
    fds[n++] = {trace_.fd(), POLLOUT, 0};
  }

  const int r = waitForEvents(fds, n, waitUs, waitMask);
  if (r < 0 && errno != EINTR) return false;
  const auto revents = [&](int index) -> short {
    return r > 0 && index >= 0 ? fds[index].revents : 0;
  };
  if (revents(deviceIndex) != 0) readDevice();
  if ((revents(hostIndex) & ~POLLOUT) != 0) readHost();
  if (revents(inputIndex) != 0) readInput();
  sendToHost((revents(hostIndex) & POLLOUT) != 0);
  if (device_ >= 0) sendToReader((revents(deviceIndex) & POLLOUT) != 0);
  if (device_ < 0 && clock_.sinceStartUs() >= retryAtUs_) reopen();
  if (revents(traceIndex) != 0) trace_.write();
  return true;
}

void RelayLoop::finish() {
  sendToHost(false);
  if (device_ >= 0) sendToReader(false);
  const std::int64_t now = clock_.sinceStartUs();
  print(tracer_.flush(Direction::kHostToReader, now));
  print(tracer_.flush(Direction::kReaderToHost, now));
  if (!toReader_.bytes.empty()) {
    event(std::to_string(toReader_.bytes.size()) + " bytes for the reader not delivered");
  }
  if (!toHost_.bytes.empty()) {
    event(std::to_string(toHost_.bytes.size()) + " bytes for the host not delivered");
  }
  closeReaderLine(device_);
  device_ = -1;
}

void RelayLoop::endTrace(const std::string& lastLine) {
  static constexpr int kLastTraceWaitMs = 1000;
  trace_.add(lastLine, true);
  trace_.drain(kLastTraceWaitMs);
}

// Writes what it can without waiting; false on a failure of the side.
bool RelayLoop::drain(Outbound& out, int fd, bool pollSaidWritable) {
  while (!out.bytes.empty()) {
    const ssize_t w = ::write(fd, out.bytes.data(), out.bytes.size());
    if (w > 0) {
      out.bytes.erase(0, static_cast<std::size_t>(w));
      out.stalled = false;
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (pollSaidWritable) out.stalled = true;
      return true;
    } else {
      return false;
    }
  }
  return true;
}

void RelayLoop::sendToHost(bool pollSaidWritable) {
  if (!drain(toHost_, host_, pollSaidWritable)) {
    // We hold the terminal's other end ourselves, so this should not
    // happen; say so rather than keep bytes no one can take.
    event("cannot pass " + std::to_string(toHost_.bytes.size()) +
          " bytes to the host: " + std::strerror(errno));
    toHost_ = Outbound{};
  }
}

void RelayLoop::sendToReader(bool pollSaidWritable) {
  if (!drain(toReader_, device_, pollSaidWritable)) hangUp(std::strerror(errno));
}

void RelayLoop::readHost() {
  char buf[4096];
  const ssize_t got = ::read(host_, buf, sizeof buf);
  if (got > 0) {
    const std::int64_t at = clock_.sinceStartUs();
    const std::string_view bytes(buf, static_cast<std::size_t>(got));
    if (device_ < 0) {
      lostWhileAway_ += bytes.size();
      return;
    }
    // Out first, trace second: the trace must not delay the line.
    toReader_.bytes.append(bytes);
    const bool ok = drain(toReader_, device_, false);
    const int error = errno;
    print(tracer_.feed(Direction::kHostToReader, bytes, at));
    if (!ok) hangUp(std::strerror(error));
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // We hold the terminal's other end, so no hang-up is expected here;
  // should one come, look again a little later instead of spinning on it.
  hostPausedUntilUs_ = clock_.sinceStartUs() + kHostPauseUs;
}

void RelayLoop::readDevice() {
  char buf[4096];
  const ssize_t got = ::read(device_, buf, sizeof buf);
  if (got > 0) {
    const std::int64_t at = clock_.sinceStartUs();
    const std::string_view bytes(buf, static_cast<std::size_t>(got));
    toHost_.bytes.append(bytes);
    sendToHost(false);
    print(tracer_.feed(Direction::kReaderToHost, bytes, at));
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // A terminal that lost its device (USB adapter pulled, the far end of a
  // pseudo-terminal closed) reads as end of file or EIO.
  hangUp(got == 0 ? "hung up" : std::strerror(errno));
}

void RelayLoop::hangUp(const std::string& why) {
  const std::int64_t now = clock_.sinceStartUs();
  // Frames cut by the unplugging are shown as they were; the tool's bytes
  // are not traced while the reader is away, so its side starts afresh too.
  print(tracer_.flush(Direction::kHostToReader, now));
  print(tracer_.flush(Direction::kReaderToHost, now));
  closeReaderLine(device_);
  device_ = -1;
  std::string what = devicePath_ + ": " + why + "; the port stays up, trying again every second";
  if (!toReader_.bytes.empty()) {
    what += " (" + std::to_string(toReader_.bytes.size()) + " bytes for the reader lost)";
  }
  toReader_ = Outbound{};
  event(what);
  retryAtUs_ = now + retryOpenUs_;
  lastOpenError_.clear();
}

void RelayLoop::reopen() {
  if (lostWhileAway_ > 0) {
    event("reader away: " + std::to_string(lostWhileAway_) + " bytes from the host lost");
    lostWhileAway_ = 0;
  }
  std::string error;
  const int fd = openReaderLine(devicePath_, error);
  if (fd >= 0) {
    device_ = fd;
    event(devicePath_ + " open again, relaying");
    return;
  }
  // Once per reason, not once a second.
  if (error != lastOpenError_) event(error);
  lastOpenError_ = error;
  retryAtUs_ = clock_.sinceStartUs() + retryOpenUs_;
}

void RelayLoop::readInput() {
  for (const std::string& text : input_.read()) {
    std::istringstream line(text);
    std::string word;
    line >> word;
    if (word.empty()) continue;
    if (word == "quit") {
      quit_ = true;
    } else {
      event("'" + word +
            "' is not taken in relay mode: the real reader holds the card; quit stops");
    }
  }
  if (!input_.open()) event("standard input closed; relaying until SIGINT or SIGTERM");
}

void RelayLoop::print(const std::vector<TraceLine>& lines) {
  for (const auto& l : lines) trace_.add(formatTimestamp(l.atUs) + "  " + l.text);
}

void RelayLoop::event(const std::string& what) {
  trace_.add(formatTimestamp(clock_.sinceStartUs()) + "  relay: " + what);
}

}  // namespace sim
