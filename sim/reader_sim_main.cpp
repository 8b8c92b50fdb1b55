// reader-sim: the simulated card reader on a pseudo-terminal, linked into the
// ports directory as COMn so the service tool opens it like a real port.
// Single-threaded: one ppoll loop serves the pty, the operator's commands on
// standard input and the reply delay.
#include <errno.h>
#include <fcntl.h>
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

#include "serial/port_names.h"
#include "sim/reader.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onStopSignal(int) {
  gStop = 1;
}

const char kUsage[] =
    "usage: reader-sim [--as COMn] [--delay MS] [--no-card] [--card FILE] [--id TEXT]\n"
    "  --as COMn    link the reader as COM1 ... COM9 in the ports directory (default COM1)\n"
    "  --delay MS   reply delay in milliseconds, 0 to 10000 (default 20)\n"
    "  --no-card    start with the field empty\n"
    "  --card FILE  the card: a 1024-byte dump (default: the built-in card)\n"
    "  --id TEXT    identification answered to $02* (1 to 8 characters, default SIM00001)\n"
    "Commands on standard input, one per line:\n"
    "  in | out | delay MS | load FILE | help | quit\n";

std::int64_t nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

class Trace {
 public:
  Trace() : startUs_(nowUs()) {}
  void line(const std::string& what) const {
    std::printf("%10.3f ms  %s\n", static_cast<double>(nowUs() - startUs_) / 1000.0, what.c_str());
    std::fflush(stdout);
  }
  // A frame as text, with anything unprintable shown as \xNN.
  static std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
    }
    return out;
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
    } else if (arg == "--as" || arg == "--delay" || arg == "--card" || arg == "--id") {
      if (!takeValue()) {
        std::fprintf(stderr, "reader-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        return 2;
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
      } else {
        o.id = value;
      }
    } else {
      std::fprintf(stderr, "reader-sim: unknown option '%s'\n%s", argv[i], kUsage);
      return 2;
    }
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
      if (stdinOpen_) {
        stdinIndex = static_cast<int>(n);
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      std::int64_t waitUs = -1;
      if (!pending_.empty()) waitUs = std::max<std::int64_t>(0, pending_.front().dueUs - now);
      if (masterPaused) {
        const std::int64_t untilResume = masterPausedUntilUs_ - now;
        waitUs = waitUs < 0 ? untilResume : std::min(waitUs, untilResume);
      }
      timespec ts{};
      if (waitUs >= 0) {
        ts.tv_sec = waitUs / 1'000'000;
        ts.tv_nsec = (waitUs % 1'000'000) * 1000;
      }
      const int r = ppoll(fds, n, waitUs >= 0 ? &ts : nullptr, &waitMask);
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
        trace_.line("host -> sim  " + Trace::printable(e.request));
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
        trace_.line("sim -> host  " + Trace::printable(bytes));
      } else {
        trace_.line("sim: port input queue full, dropped " + Trace::printable(bytes));
      }
    }
  }

  void readStdin() {
    char buf[1024];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      // Started in the background with stdin at /dev/null, or the operator
      // pressed ^D: keep serving, the port is what matters.
      stdinOpen_ = false;
      trace_.line("sim: standard input closed; serving until SIGINT or SIGTERM");
      return;
    }
    input_.append(buf, static_cast<std::size_t>(got));
    std::size_t nl;
    while ((nl = input_.find('\n')) != std::string::npos) {
      std::string line = input_.substr(0, nl);
      input_.erase(0, nl + 1);
      command(line);
    }
    if (input_.size() > 4096) input_.clear();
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
  std::string input_;
  bool stdinOpen_ = true;
  bool quit_ = false;
  std::int64_t masterPausedUntilUs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const auto stop = parseOptions(argc, argv, opt)) return *stop;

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

  const std::string dir = serial::portsDirectory();
  if (dir.empty() || !makeDirectories(dir)) {
    std::fprintf(stderr, "reader-sim: cannot create the ports directory '%s'\n", dir.c_str());
    return 1;
  }
  const std::string link = dir + "/" + opt.com;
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
  const std::string tmpLink = dir + "/." + opt.com + ".reader-sim." + std::to_string(getpid());
  unlink(tmpLink.c_str());
  if (symlink(slavePath.c_str(), tmpLink.c_str()) != 0 ||
      rename(tmpLink.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "reader-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
    unlink(tmpLink.c_str());
    return 1;
  }

  signal(SIGPIPE, SIG_IGN);
  // Started with "&" from a shell, reading the terminal would stop us; the
  // read fails instead and counts as the end of standard input.
  signal(SIGTTIN, SIG_IGN);
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked except inside ppoll, so a signal can't slip in between the
  // check of the flag and the wait.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::printf("reader-sim: %s -> %s\n", opt.com.c_str(), slavePath.c_str());
  std::fflush(stdout);

  Server server(master, card, opt.delayMs);
  if (!opt.id.empty()) server.reader().setIdentification(opt.id);
  if (!opt.noCard) server.insert(false);
  server.run(waitMask);

  // Remove the link only if it is still ours: another reader-sim may have
  // taken the name over meanwhile.
  char target[4096];
  const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
  if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == slavePath) {
    unlink(link.c_str());
  }
  close(slave);
  close(master);
  std::printf("reader-sim: stopped\n");
  return 0;
}
