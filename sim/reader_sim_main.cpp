// reader-sim: the simulated card reader on a pseudo-terminal, linked into the
// ports directory as COMn so the service tool opens it like a real port.
// Single-threaded: one ppoll loop serves the pty, the operator's commands on
// standard input and the reply delay.
//
// With --relay DEVICE the same pseudo-terminal leads to a real reader
// instead: bytes pass both ways unchanged while the trace shows the frames,
// for finding out in the field what a reader actually answers and when.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "serial/posix/port_names.h"
#include "sim/reader.h"
#include "sim/relay.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onStopSignal(int) {
  gStop = 1;
}

const char kUsage[] =
    "usage: reader-sim [--as COMn] [--delay MS] [--no-card] [--card FILE] [--id TEXT]\n"
    "       reader-sim --relay DEVICE [--as COMn]\n"
    "  --as COMn    link the reader as COM1 ... COM9 in the ports directory (default COM1)\n"
    "  --delay MS   reply delay in milliseconds, 0 to 10000 (default 20)\n"
    "  --no-card    start with the field empty\n"
    "  --card FILE  the card: a 1024-byte dump (default: the built-in card)\n"
    "  --id TEXT    identification answered to $02* (1 to 8 characters, default SIM00001)\n"
    "  --relay DEVICE  pass the bytes between COMn and a real reader on DEVICE (a serial\n"
    "               device such as /dev/ttyUSB0), tracing the frames\n"
    "Commands on standard input, one per line:\n"
    "  in | out | delay MS | load FILE | help | quit   (relay: quit)\n";

std::int64_t nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// ppoll for at most waitUs microseconds (for ever when negative), with the
// signals of waitMask let through while waiting.
int waitFor(pollfd* fds, nfds_t n, std::int64_t waitUs, const sigset_t& waitMask) {
  timespec ts{};
  if (waitUs >= 0) {
    ts.tv_sec = waitUs / 1'000'000;
    ts.tv_nsec = (waitUs % 1'000'000) * 1000;
  }
  return ppoll(fds, n, waitUs >= 0 ? &ts : nullptr, &waitMask);
}

// Commands on standard input, one per line, read without blocking.
class StdinLines {
 public:
  bool open() const { return open_; }
  // The lines completed by what can be read now. Input that ends (stdin at
  // /dev/null when started in the background, or ^D) closes it for good.
  std::vector<std::string> read() {
    std::vector<std::string> lines;
    char buf[1024];
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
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
    if (input_.size() > 4096) input_.clear();  // no line is that long
    return lines;
  }

 private:
  std::string input_;
  bool open_ = true;
};

class Trace {
 public:
  Trace() : startUs_(nowUs()) {}
  // The clock of the trace: microseconds since start.
  std::int64_t sinceStartUs() const { return nowUs() - startUs_; }
  void line(const std::string& what) const { lineAt(sinceStartUs(), what); }
  void lineAt(std::int64_t us, const std::string& what) const {
    std::printf("%s  %s\n", sim::formatTimestamp(us).c_str(), what.c_str());
    std::fflush(stdout);
  }

 private:
  std::int64_t startUs_;
};

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// A card from a dump file, or an explanation of why not.
std::optional<sim::Card> loadCard(const std::string& path, std::string& error) {
  const auto data = readFile(path);
  if (!data) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  auto card = sim::Card::fromDump(*data);
  if (!card) {
    error = path + " holds " + std::to_string(data->size()) +
            " bytes; a card dump is exactly 1024 bytes";
    return std::nullopt;
  }
  return card;
}

std::optional<int> parseMs(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 10000) return std::nullopt;
  return v;
}

bool validComName(const std::string& name) {
  return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '9';
}

bool makeDirectories(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

struct Options {
  std::string com = "COM1";
  int delayMs = 20;
  bool noCard = false;
  std::string cardFile;
  std::string id;
  std::string relayDevice;          // relay mode when not empty
  std::string simulatorOnlyOption;  // the first option given that a relay has no use for
};

// Parses the command line; returns an exit code when the program should stop
// right away (help or an error).
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-card") {
      o.noCard = true;
      if (o.simulatorOnlyOption.empty()) o.simulatorOnlyOption = arg;
    } else if (arg == "--as" || arg == "--delay" || arg == "--card" || arg == "--id" ||
               arg == "--relay") {
      if (!takeValue()) {
        std::fprintf(stderr, "reader-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        return 2;
      }
      if (arg != "--as" && arg != "--relay" && o.simulatorOnlyOption.empty()) {
        o.simulatorOnlyOption = arg;
      }
      if (arg == "--as") {
        if (!validComName(value)) {
          std::fprintf(stderr, "reader-sim: --as takes COM1 ... COM9, not '%s'\n", value.c_str());
          return 2;
        }
        o.com = value;
      } else if (arg == "--delay") {
        const auto ms = parseMs(value);
        if (!ms) {
          std::fprintf(stderr, "reader-sim: --delay takes 0 ... 10000 ms, not '%s'\n",
                       value.c_str());
          return 2;
        }
        o.delayMs = *ms;
      } else if (arg == "--card") {
        o.cardFile = value;
      } else if (arg == "--relay") {
        if (value.empty()) {
          std::fprintf(stderr, "reader-sim: --relay needs a device path\n");
          return 2;
        }
        o.relayDevice = value;
      } else {
        o.id = value;
      }
    } else {
      std::fprintf(stderr, "reader-sim: unknown option '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (!o.relayDevice.empty() && !o.simulatorOnlyOption.empty()) {
    std::fprintf(stderr, "reader-sim: %s has no use with --relay (the real reader answers)\n",
                 o.simulatorOnlyOption.c_str());
    return 2;
  }
  return std::nullopt;
}

class Server {
 public:
  Server(int master, sim::Card card, int delayMs)
      : master_(master), card_(card), delayMs_(delayMs) {}

  sim::Reader& reader() { return reader_; }

  // Runs until "quit", SIGINT or SIGTERM.
  void run(const sigset_t& waitMask) {
    while (!gStop && !quit_) {
      pollfd fds[2];
      nfds_t n = 0;
      const std::int64_t now = nowUs();
      const bool masterPaused = now < masterPausedUntilUs_;
      int masterIndex = -1, stdinIndex = -1;
      if (!masterPaused) {
        masterIndex = static_cast<int>(n);
        fds[n++] = {master_, POLLIN, 0};
      }
      if (stdin_.open()) {
        stdinIndex = static_cast<int>(n);
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      std::int64_t waitUs = -1;
      if (!pending_.empty()) waitUs = std::max<std::int64_t>(0, pending_.front().dueUs - now);
      if (masterPaused) {
        const std::int64_t untilResume = masterPausedUntilUs_ - now;
        waitUs = waitUs < 0 ? untilResume : std::min(waitUs, untilResume);
      }
      const int r = waitFor(fds, n, waitUs, waitMask);
      if (r < 0 && errno != EINTR) {
        std::perror("reader-sim: ppoll");
        return;
      }
      if (r > 0 && masterIndex >= 0 && fds[masterIndex].revents != 0) {
        readMaster(fds[masterIndex].revents);
      }
      if (r > 0 && stdinIndex >= 0 && fds[stdinIndex].revents != 0) readStdin();
      sendDue();
    }
  }

  void insert(bool announce) {
    const std::string announcement = reader_.insertCard(card_);
    trace_.line("sim: card in, UID " + card_.uidHex());
    if (announce && !announcement.empty()) queue(announcement, nowUs());
  }

 private:
  struct Pending {
    std::int64_t dueUs;
    std::string bytes;
  };

  void queue(const std::string& frames, std::int64_t dueUs) {
    // Replies leave in the order their commands came, whatever the delay
    // did in between.
    if (!pending_.empty()) dueUs = std::max(dueUs, pending_.back().dueUs);
    // One entry per frame, so the trace shows each as it goes out.
    std::size_t start = 0;
    while (start < frames.size()) {
      std::size_t end = frames.find('*', start);
      end = end == std::string::npos ? frames.size() : end + 1;
      pending_.push_back({dueUs, frames.substr(start, end - start)});
      start = end;
    }
  }

  void readMaster(short revents) {
    char buf[4096];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
      const std::int64_t at = nowUs();
      for (const auto& e : reader_.feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
        trace_.line("host -> sim  " + sim::escapeBytes(e.request));
        if (e.reply.empty()) {
          trace_.line("sim: no card, no reply");
        } else {
          queue(e.reply, at + std::int64_t{delayMs_} * 1000);
        }
      }
      return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Hang-up with no slave open (we hold one, so this should not happen) or
    // a read error: look again a little later instead of spinning on it.
    (void)revents;
    masterPausedUntilUs_ = nowUs() + 100'000;
  }

  void sendDue() {
    const std::int64_t now = nowUs();
    while (!pending_.empty() && pending_.front().dueUs <= now) {
      const std::string bytes = std::move(pending_.front().bytes);
      pending_.pop_front();
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
          done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // nobody reads the port and its queue is full
        }
      }
      if (done == bytes.size()) {
        trace_.line("sim -> host  " + sim::escapeBytes(bytes));
      } else {
        trace_.line("sim: port input queue full, dropped " + sim::escapeBytes(bytes));
      }
    }
  }

  void readStdin() {
    for (const std::string& line : stdin_.read()) command(line);
    if (!stdin_.open()) {
      // Started in the background with stdin at /dev/null, or the operator
      // pressed ^D: keep serving, the port is what matters.
      trace_.line("sim: standard input closed; serving until SIGINT or SIGTERM");
    }
  }

  void command(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (word.empty()) return;
    if (word == "quit") {
      quit_ = true;
    } else if (word == "in") {
      if (reader_.cardPresent()) {
        trace_.line("sim: the card is already in the field");
      } else {
        insert(true);
      }
    } else if (word == "out") {
      if (auto card = reader_.removeCard()) {
        card_ = *card;  // keeps what the host wrote to it
        trace_.line("sim: card out");
      } else {
        trace_.line("sim: no card in the field");
      }
    } else if (word == "delay") {
      const auto ms = parseMs(rest);
      if (!ms) {
        trace_.line("sim: delay takes 0 ... 10000 ms");
      } else {
        delayMs_ = *ms;
        trace_.line("sim: reply delay " + std::to_string(delayMs_) + " ms");
      }
    } else if (word == "load") {
      std::string error;
      if (rest.empty()) {
        trace_.line("sim: load takes a file name");
      } else if (auto card = loadCard(rest, error)) {
        const bool wasIn = reader_.cardPresent();
        reader_.removeCard();
        card_ = *card;
        trace_.line("sim: loaded " + rest + ", UID " + card_.uidHex() +
                    (card_.bccValid() ? "" : " (BCC does not match the UID)"));
        if (wasIn) insert(true);
      } else {
        trace_.line("sim: " + error);
      }
    } else if (word == "help") {
      trace_.line("sim: commands: in, out, delay MS, load FILE, help, quit");
    } else {
      trace_.line("sim: unknown command '" + word + "' (in, out, delay MS, load FILE, help, quit)");
    }
  }

  int master_;
  sim::Reader reader_;
  sim::Card card_;  // the card, in the field or in the operator's hand
  int delayMs_;
  Trace trace_;
  std::deque<Pending> pending_;
  StdinLines stdin_;
  bool quit_ = false;
  std::int64_t masterPausedUntilUs_ = 0;
};

// Passes bytes between the service tool's pseudo-terminal and a real reader,
// unchanged and at once, and traces the frames. Nothing is dropped or
// reordered: what a side will not take yet waits in a small buffer, and
// while that is full the other side is not read, so the kernel's queues hold
// the rest as they would on a direct line.
//
// The trace never holds up the line: it is written to standard output only
// when poll says it can take more, so a pipe no one reads (a paused pager, a
// test harness busy elsewhere) cannot stop the relay in a blocking write.
// What it cannot take yet waits, up to a limit past which lines are dropped
// and counted.
class Relay {
 public:
  Relay(int master, std::string devicePath, int device)
      : master_(master), devicePath_(std::move(devicePath)), device_(device) {}

  // Runs until "quit", SIGINT or SIGTERM.
  void run(const sigset_t& waitMask) {
    while (!gStop && !quit_) {
      pollfd fds[4];
      nfds_t n = 0;
      int hostIndex = -1, deviceIndex = -1, stdinIndex = -1;
      const std::int64_t now = trace_.sinceStartUs();
      std::int64_t waitUs = -1;
      const auto wakeIn = [&waitUs](std::int64_t us) {
        us = std::max<std::int64_t>(0, us);
        waitUs = waitUs < 0 ? us : std::min(waitUs, us);
      };

      if (now >= hostPausedUntilUs_) {
        short events = 0;
        // With the reader away the tool's bytes are read (and counted as
        // lost) so its sends do not stall on a full queue.
        if (device_ < 0 || toReader_.bytes.size() < kPendingLimit) events |= POLLIN;
        want(toHost_, events, wakeIn);
        hostIndex = static_cast<int>(n);
        fds[n++] = {master_, events, 0};
      } else {
        wakeIn(hostPausedUntilUs_ - now);
      }
      if (device_ >= 0) {
        short events = 0;
        if (toHost_.bytes.size() < kPendingLimit) events |= POLLIN;
        want(toReader_, events, wakeIn);
        deviceIndex = static_cast<int>(n);
        fds[n++] = {device_, events, 0};
      } else {
        wakeIn(retryAtUs_ - now);
      }
      if (stdin_.open()) {
        stdinIndex = static_cast<int>(n);
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      int stdoutIndex = -1;
      if (traceWaiting() > 0) {
        stdoutIndex = static_cast<int>(n);
        fds[n++] = {STDOUT_FILENO, POLLOUT, 0};
      }

      const int r = waitFor(fds, n, waitUs, waitMask);
      if (r < 0 && errno != EINTR) {
        std::perror("reader-sim: ppoll");
        return;
      }
      const auto revents = [&](int index) -> short {
        return r > 0 && index >= 0 ? fds[index].revents : 0;
      };
      if (revents(deviceIndex) != 0) readDevice();
      if ((revents(hostIndex) & ~POLLOUT) != 0) readHost();
      if (revents(stdinIndex) != 0) readStdin();
      sendToHost((revents(hostIndex) & POLLOUT) != 0);
      if (device_ >= 0) sendToReader((revents(deviceIndex) & POLLOUT) != 0);
      if (device_ < 0 && trace_.sinceStartUs() >= retryAtUs_) reopen();
      if (revents(stdoutIndex) != 0) writeTrace();
    }
  }

  // Last attempt to deliver what waits, then the trace of anything
  // unfinished, and the reader's line is let go.
  void finish() {
    sendToHost(false);
    if (device_ >= 0) sendToReader(false);
    const std::int64_t now = trace_.sinceStartUs();
    print(tracer_.flush(sim::Direction::kHostToReader, now));
    print(tracer_.flush(sim::Direction::kReaderToHost, now));
    if (!toReader_.bytes.empty()) {
      event(std::to_string(toReader_.bytes.size()) + " bytes for the reader not delivered");
    }
    if (!toHost_.bytes.empty()) {
      event(std::to_string(toHost_.bytes.size()) + " bytes for the host not delivered");
    }
    sim::closeReaderLine(device_);
    device_ = -1;
  }

  // The trace's last line; now that nothing else waits, the trace may take
  // its time, as long as someone reads it.
  void endTrace(const std::string& lastLine) {
    emit(lastLine, true);
    while (traceWaiting() > 0) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, kLastTraceWaitMs) <= 0) break;
      writeTrace();
    }
  }

 private:
  // Bytes read from one side that the other has not taken yet.
  struct Outbound {
    std::string bytes;
    // poll said the side could take bytes, and it took none: a pseudo-
    // terminal may say so while its peer's queue is full. Retried on a
    // timer then, so the loop does not spin on it.
    bool stalled = false;
  };

  static constexpr std::size_t kPendingLimit = 4096;
  static constexpr std::int64_t kRetryOpenUs = 1'000'000;
  static constexpr std::int64_t kStalledRetryUs = 10'000;
  static constexpr std::int64_t kHostPauseUs = 100'000;
  static constexpr std::size_t kTraceLimit = 1 << 20;
  // A pipe with room takes this much without blocking.
  static constexpr std::size_t kTraceChunk = PIPE_BUF;
  static constexpr int kLastTraceWaitMs = 1000;

  template <typename WakeIn>
  static void want(const Outbound& out, short& events, const WakeIn& wakeIn) {
    if (out.bytes.empty()) return;
    if (out.stalled) {
      wakeIn(kStalledRetryUs);
    } else {
      events |= POLLOUT;
    }
  }

  // Writes what it can without waiting; false on a failure of the side.
  static bool drain(Outbound& out, int fd, bool pollSaidWritable) {
    while (!out.bytes.empty()) {
      const ssize_t w = write(fd, out.bytes.data(), out.bytes.size());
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

  void sendToHost(bool pollSaidWritable) {
    if (!drain(toHost_, master_, pollSaidWritable)) {
      // We hold the terminal's other end ourselves, so this should not
      // happen; say so rather than keep bytes no one can take.
      event("cannot pass " + std::to_string(toHost_.bytes.size()) +
            " bytes to the host: " + std::strerror(errno));
      toHost_ = Outbound{};
    }
  }

  void sendToReader(bool pollSaidWritable) {
    if (!drain(toReader_, device_, pollSaidWritable)) hangUp(std::strerror(errno));
  }

  void readHost() {
    char buf[4096];
    const ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
      const std::int64_t at = trace_.sinceStartUs();
      const std::string_view bytes(buf, static_cast<std::size_t>(got));
      if (device_ < 0) {
        lostWhileAway_ += bytes.size();
        return;
      }
      // Out first, trace second: the trace must not delay the line.
      toReader_.bytes.append(bytes);
      const bool ok = drain(toReader_, device_, false);
      const int error = errno;
      print(tracer_.feed(sim::Direction::kHostToReader, bytes, at));
      if (!ok) hangUp(std::strerror(error));
      return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // We hold the terminal's other end, so no hang-up is expected here;
    // should one come, look again a little later instead of spinning on it.
    hostPausedUntilUs_ = trace_.sinceStartUs() + kHostPauseUs;
  }

  void readDevice() {
    char buf[4096];
    const ssize_t got = read(device_, buf, sizeof buf);
    if (got > 0) {
      const std::int64_t at = trace_.sinceStartUs();
      const std::string_view bytes(buf, static_cast<std::size_t>(got));
      toHost_.bytes.append(bytes);
      sendToHost(false);
      print(tracer_.feed(sim::Direction::kReaderToHost, bytes, at));
      return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A terminal that lost its device (USB adapter pulled, the far end of a
    // pseudo-terminal closed) reads as end of file or EIO.
    hangUp(got == 0 ? "hung up" : std::strerror(errno));
  }

  void hangUp(const std::string& why) {
    const std::int64_t now = trace_.sinceStartUs();
    // Frames cut by the unplugging are shown as they were; the tool's bytes
    // are not traced while the reader is away, so its side starts afresh too.
    print(tracer_.flush(sim::Direction::kHostToReader, now));
    print(tracer_.flush(sim::Direction::kReaderToHost, now));
    sim::closeReaderLine(device_);
    device_ = -1;
    std::string what = devicePath_ + ": " + why + "; the port stays up, trying again every second";
    if (!toReader_.bytes.empty()) {
      what += " (" + std::to_string(toReader_.bytes.size()) + " bytes for the reader lost)";
    }
    toReader_ = Outbound{};
    event(what);
    retryAtUs_ = now + kRetryOpenUs;
    lastOpenError_.clear();
  }

  void reopen() {
    if (lostWhileAway_ > 0) {
      event("reader away: " + std::to_string(lostWhileAway_) + " bytes from the host lost");
      lostWhileAway_ = 0;
    }
    std::string error;
    const int fd = sim::openReaderLine(devicePath_, error);
    if (fd >= 0) {
      device_ = fd;
      event(devicePath_ + " open again, relaying");
      return;
    }
    // Once per reason, not once a second.
    if (error != lastOpenError_) event(error);
    lastOpenError_ = error;
    retryAtUs_ = trace_.sinceStartUs() + kRetryOpenUs;
  }

  void readStdin() {
    for (const std::string& text : stdin_.read()) {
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
    if (!stdin_.open()) event("standard input closed; relaying until SIGINT or SIGTERM");
  }

  void print(const std::vector<sim::TraceLine>& lines) {
    for (const auto& l : lines) emit(sim::formatTimestamp(l.atUs) + "  " + l.text);
  }
  void event(const std::string& what) {
    emit(sim::formatTimestamp(trace_.sinceStartUs()) + "  relay: " + what);
  }

  void emit(const std::string& line, bool beyondLimit = false) {
    if (stdoutGone_) return;
    noteDropped(beyondLimit);
    if (dropped_ > 0 || (!beyondLimit && traceWaiting() + line.size() + 1 > kTraceLimit)) {
      ++dropped_;
      return;
    }
    traceOut_ += line;
    traceOut_ += '\n';
  }

  // Says how many lines were lost, once there is room to say it.
  void noteDropped(bool beyondLimit) {
    if (dropped_ == 0) return;
    const std::string note = sim::formatTimestamp(trace_.sinceStartUs()) +
                             "  relay: " + std::to_string(dropped_) +
                             " trace lines dropped: standard output was not being read\n";
    // Half the room, so that lines flow again after the note.
    if (!beyondLimit && traceWaiting() + note.size() > kTraceLimit / 2) return;
    traceOut_ += note;
    dropped_ = 0;
  }

  std::size_t traceWaiting() const { return traceOut_.size() - traceDone_; }

  // One write, after poll said standard output can take more.
  void writeTrace() {
    const ssize_t w =
        write(STDOUT_FILENO, traceOut_.data() + traceDone_, std::min(traceWaiting(), kTraceChunk));
    if (w > 0) {
      traceDone_ += static_cast<std::size_t>(w);
      // Written text goes in large steps, not a move of the rest per write.
      if (traceDone_ == traceOut_.size() || traceDone_ >= kTraceLimit / 4) {
        traceOut_.erase(0, traceDone_);
        traceDone_ = 0;
      }
      noteDropped(false);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      // No one is left to read the trace (EPIPE): relay without it.
      stdoutGone_ = true;
      traceOut_.clear();
      traceDone_ = 0;
    }
  }

  int master_;
  std::string devicePath_;
  int device_;  // -1 while the reader is away
  Trace trace_;
  sim::FrameTracer tracer_;
  Outbound toReader_;
  Outbound toHost_;
  StdinLines stdin_;
  bool quit_ = false;
  std::int64_t retryAtUs_ = 0;
  std::int64_t hostPausedUntilUs_ = 0;
  std::size_t lostWhileAway_ = 0;
  std::string lastOpenError_;
  std::string traceOut_;  // trace text from traceDone_ on waits for standard output
  std::size_t traceDone_ = 0;
  std::size_t dropped_ = 0;
  bool stdoutGone_ = false;
};

// The pseudo-terminal the service tool opens as COMn.
struct HostPort {
  int master = -1;
  int slave = -1;
  std::string slavePath;
  std::string link;
};

// Creates the pseudo-terminal and links it into the ports directory; an exit
// code if that fails.
std::optional<int> openHostPort(const std::string& com, HostPort& port) {
  const std::string dir = serial::portsDirectory();
  if (dir.empty() || !makeDirectories(dir)) {
    std::fprintf(stderr, "reader-sim: cannot create the ports directory '%s'\n", dir.c_str());
    return 1;
  }
  const std::string link = dir + "/" + com;
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "reader-sim: %s exists and is not a link; leaving it alone\n",
                 link.c_str());
    return 1;
  }

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("reader-sim: pseudo-terminal");
    return 1;
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    std::perror("reader-sim: ptsname");
    return 1;
  }
  const std::string slavePath = name;
  // Holding the slave open ourselves keeps the master from reporting
  // hang-up whenever the service tool closes the port.
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("reader-sim: opening the slave side");
    return 1;
  }
  makeRaw(master);
  makeRaw(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // Link under a temporary name, then rename over COMn: a stale link from an
  // earlier run is replaced in one step.
  const std::string tmpLink = dir + "/." + com + ".reader-sim." + std::to_string(getpid());
  unlink(tmpLink.c_str());
  if (symlink(slavePath.c_str(), tmpLink.c_str()) != 0 ||
      rename(tmpLink.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "reader-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    unlink(tmpLink.c_str());
    return 1;
  }
  port = HostPort{master, slave, slavePath, link};
  return std::nullopt;
}

void closeHostPort(const HostPort& port) {
  // Remove the link only if it is still ours: another reader-sim may have
  // taken the name over meanwhile.
  char target[4096];
  const ssize_t len = readlink(port.link.c_str(), target, sizeof target - 1);
  if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == port.slavePath) {
    unlink(port.link.c_str());
  }
  close(port.slave);
  close(port.master);
}

// SIGINT and SIGTERM set gStop. Returns the mask to wait with: they are
// blocked except inside ppoll, so a signal can't slip in between the check
// of the flag and the wait.
sigset_t installStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  // Started with "&" from a shell, reading the terminal would stop us; the
  // read fails instead and counts as the end of standard input.
  signal(SIGTTIN, SIG_IGN);
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return waitMask;
}

int runRelay(const Options& opt) {
  // The reader first: if it can't be had there is nothing to link.
  std::string error;
  const int device = sim::openReaderLine(opt.relayDevice, error);
  if (device < 0) {
    std::fprintf(stderr, "reader-sim: %s\n", error.c_str());
    return 1;
  }
  HostPort port;
  if (const auto failed = openHostPort(opt.com, port)) {
    sim::closeReaderLine(device);
    return *failed;
  }
  const sigset_t waitMask = installStopSignals();

  std::printf("reader-sim: %s -> %s\n", opt.com.c_str(), port.slavePath.c_str());
  std::printf("reader-sim: relaying %s to %s at 9600 8N1\n", opt.com.c_str(),
              opt.relayDevice.c_str());
  std::fflush(stdout);

  Relay relay(port.master, opt.relayDevice, device);
  relay.run(waitMask);
  relay.finish();
  closeHostPort(port);
  relay.endTrace("reader-sim: stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const auto stop = parseOptions(argc, argv, opt)) return *stop;
  if (!opt.relayDevice.empty()) return runRelay(opt);

  if (!opt.id.empty() && !sim::Reader().setIdentification(opt.id)) {
    std::fprintf(stderr, "reader-sim: --id takes 1 to 8 printable characters other than $ and *\n");
    return 2;
  }

  sim::Card card = sim::Card::defaultCard();
  if (!opt.cardFile.empty()) {
    std::string error;
    const auto loaded = loadCard(opt.cardFile, error);
    if (!loaded) {
      std::fprintf(stderr, "reader-sim: %s\n", error.c_str());
      return 1;
    }
    card = *loaded;
    if (!card.bccValid()) {
      std::fprintf(stderr, "reader-sim: warning: BCC in %s does not match the UID\n",
                   opt.cardFile.c_str());
    }
  }

  HostPort port;
  if (const auto failed = openHostPort(opt.com, port)) return *failed;
  const sigset_t waitMask = installStopSignals();

  std::printf("reader-sim: %s -> %s\n", opt.com.c_str(), port.slavePath.c_str());
  std::fflush(stdout);

  Server server(port.master, card, opt.delayMs);
  if (!opt.id.empty()) server.reader().setIdentification(opt.id);
  if (!opt.noCard) server.insert(false);
  server.run(waitMask);

  closeHostPort(port);
  std::printf("reader-sim: stopped\n");
  return 0;
}
