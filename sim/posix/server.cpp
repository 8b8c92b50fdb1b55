/*
 * Serves a simulated Reader on the host port's non-blocking pseudo-terminal master and takes
 * operator command lines from an input descriptor, all in one wait loop. Bytes from the host go
 * through Reader::feed. Each reply is split into frames and queued in pending_, due at arrival
 * plus the current delay, and sendDue writes the frames whose time has come. Operator commands
 * move the card between the reader and card_, change the delay or load a dump, and each action is
 * traced with a timestamp.
 */
#include "sim/posix/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "sim/posix/relay.h"

namespace sim {

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

std::optional<Card> loadCard(const std::string& path, std::string& error) {
  const auto data = readFile(path);
  if (!data) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Only the size is checked here; a 1000-byte file, for example, yields "... holds 1000 bytes;
  // ..." and no card.
  auto card = Card::fromDump(*data);
  if (!card) {
    error = path + " holds " + std::to_string(data->size()) +
            " bytes; a card dump is exactly 1024 bytes";
    return std::nullopt;
  }
  return card;
}

Server::Server(int host, Card card, int delayMs, int input)
    : host_(host), card_(card), delayMs_(delayMs), input_(input) {}

void Server::run(const volatile sig_atomic_t& stop, const sigset_t* waitMask) {
  while (!stop && !quit_) {
    pollfd fds[2];
    nfds_t n = 0;
    const std::int64_t now = monotonicUs();
    const bool hostPaused = now < hostPausedUntilUs_;
    int hostIndex = -1, inputIndex = -1;
    if (!hostPaused) {
      hostIndex = static_cast<int>(n);
      fds[n++] = {host_, POLLIN, 0};
    }
    if (input_.open()) {
      inputIndex = static_cast<int>(n);
      fds[n++] = {input_.fd(), POLLIN, 0};
    }
    std::int64_t waitUs = -1;
    // The wait ends at the earliest due reply or at the end of the pause. With a reply due in 15
    // ms and a pause ending in 40 ms it is 15000 us; -1 waits until a descriptor or a signal wakes
    // it.
    if (!pending_.empty()) waitUs = std::max<std::int64_t>(0, pending_.front().dueUs - now);
    if (hostPaused) {
      const std::int64_t untilResume = hostPausedUntilUs_ - now;
      waitUs = waitUs < 0 ? untilResume : std::min(waitUs, untilResume);
    }
    const int r = waitForEvents(fds, n, waitUs, waitMask);
    // EINTR, as from a stop signal let through by waitMask, falls through so the loop test sees
    // `stop`. sendDue runs every round, which is how a timeout delivers replies.
    if (r < 0 && errno != EINTR) {
      std::perror("reader-sim: ppoll");
      return;
    }
    if (r > 0 && hostIndex >= 0 && fds[hostIndex].revents != 0) readHost();
    if (r > 0 && inputIndex >= 0 && fds[inputIndex].revents != 0) readInput();
    sendDue();
  }
}

void Server::insert(bool announce) {
  const std::string announcement = reader_.insertCard(card_);
  line("sim: card in, UID " + card_.uidHex());
  if (announce && !announcement.empty()) queue(announcement, monotonicUs());
}

void Server::line(const std::string& what) const {
  std::printf("%s  %s\n", formatTimestamp(clock_.sinceStartUs()).c_str(), what.c_str());
  std::fflush(stdout);
}

void Server::queue(const std::string& frames, std::int64_t dueUs) {
  // Replies leave in the order their commands came, whatever the delay
  // did in between.
  if (!pending_.empty()) dueUs = std::max(dueUs, pending_.back().dueUs);
  // One entry per frame, so the trace shows each as it goes out.
  std::size_t start = 0;
  // Example: "$0408*$03...*" becomes two entries with the same due time; bytes after the last '*'
  // form a final entry of their own.
  while (start < frames.size()) {
    std::size_t end = frames.find('*', start);
    end = end == std::string::npos ? frames.size() : end + 1;
    pending_.push_back({dueUs, frames.substr(start, end - start)});
    start = end;
  }
}

void Server::readHost() {
  char buf[4096];
  const ssize_t got = ::read(host_, buf, sizeof buf);
  if (got > 0) {
    const std::int64_t at = monotonicUs();
    for (const auto& e : reader_.feed(std::string_view(buf, static_cast<std::size_t>(got)))) {
      line("host -> sim  " + escapeBytes(e.request));
      // handle returns an empty reply only for the 03 and 04 queries with no card in the field,
      // which is what this trace line reports.
      if (e.reply.empty()) {
        line("sim: no card, no reply");
      } else {
        queue(e.reply, at + std::int64_t{delayMs_} * 1000);
      }
    }
    return;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Hang-up with no slave open (we hold one, so this should not happen) or
  // a read error: look again a little later instead of spinning on it.
  hostPausedUntilUs_ = monotonicUs() + 100'000;
}

void Server::sendDue() {
  const std::int64_t now = monotonicUs();
  // Each entry is popped before it is written, so a frame the port will not take is reported as
  // dropped and never retried. A write of 0, or any error but EINTR (EAGAIN on the full
  // non-blocking master), ends that frame.
  while (!pending_.empty() && pending_.front().dueUs <= now) {
    const std::string bytes = std::move(pending_.front().bytes);
    pending_.pop_front();
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(host_, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // nobody reads the port and its queue is full
      }
    }
    if (done == bytes.size()) {
      line("sim -> host  " + escapeBytes(bytes));
    } else {
      line("sim: port input queue full, dropped " + escapeBytes(bytes));
    }
  }
}

void Server::readInput() {
  // Commands run in the order their lines arrived; once input closes, run stops polling it because
  // input_.open() turns false.
  for (const std::string& text : input_.read()) command(text);
  if (!input_.open()) {
    // Started in the background with stdin at /dev/null, or the operator
    // pressed ^D: keep serving, the port is what matters.
    line("sim: standard input closed; serving until SIGINT or SIGTERM");
  }
}

void Server::command(std::string text) {
  // Trailing CR, spaces and tabs are cut so CRLF lines match. The first word is the command and
  // rest is what follows its blanks, so "load  card.bin" gives rest "card.bin".
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  std::istringstream in(text);
  std::string word;
  in >> word;
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (word.empty()) return;
  if (word == "quit") {
    quit_ = true;
  } else if (word == "in") {
    if (reader_.cardPresent()) {
      line("sim: the card is already in the field");
    } else {
      insert(true);
    }
  } else if (word == "out") {
    if (auto card = reader_.removeCard()) {
      card_ = *card;  // keeps what the host wrote to it
      line("sim: card out");
    } else {
      line("sim: no card in the field");
    }
  } else if (word == "delay") {
    const auto ms = parseDelayMs(rest);
    if (!ms) {
      line("sim: delay takes 0 ... 10000 ms");
    } else {
      delayMs_ = *ms;
      line("sim: reply delay " + std::to_string(delayMs_) + " ms");
    }
  } else if (word == "load") {
    std::string error;
    if (rest.empty()) {
      line("sim: load takes a file name");
    } else if (auto card = loadCard(rest, error)) {
      // A card in the field is taken out and discarded with whatever the host wrote to it. The
      // loaded card goes back into the field, announced, only if one was there; otherwise it waits
      // in card_ for "in".
      const bool wasIn = reader_.cardPresent();
      reader_.removeCard();
      card_ = *card;
      line("sim: loaded " + rest + ", UID " + card_.uidHex() +
           (card_.bccValid() ? "" : " (BCC does not match the UID)"));
      if (wasIn) insert(true);
    } else {
      line("sim: " + error);
    }
  } else if (word == "help") {
    line("sim: commands: in, out, delay MS, load FILE, help, quit");
  } else {
    line("sim: unknown command '" + word + "' (in, out, delay MS, load FILE, help, quit)");
  }
}

}  // namespace sim
