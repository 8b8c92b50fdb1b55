#pragma once
// reader-sim's simulated reader: the reader engine served on the host
// port's pseudo-terminal, with the operator's commands ("in", "out",
// "delay MS", "load FILE", "help", "quit") on an input descriptor and every
// frame traced on standard output. One ppoll loop serves the port, the
// commands and the reply delay.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sim/posix/program_io.h"
#include "sim/reader.h"

namespace sim {

// A card from a dump file, or an explanation of why not.
std::optional<Card> loadCard(const std::string& path, std::string& error);

class Server {
 public:
  // `host` is the master of the host port, non-blocking.
  Server(int host, Card card, int delayMs, int input = STDIN_FILENO);

  Reader& reader() { return reader_; }

  // Runs until "quit" or until `stop` is set; waitMask as for waitForEvents.
  void run(const volatile sig_atomic_t& stop, const sigset_t* waitMask);

  // The card goes into the field; with `announce`, what automatic mode
  // says about it goes out at once.
  void insert(bool announce);

 private:
  struct Pending {
    std::int64_t dueUs;
    std::string bytes;
  };

  void line(const std::string& what) const;
  void queue(const std::string& frames, std::int64_t dueUs);
  void readHost();
  void sendDue();
  void readInput();
  void command(std::string line);

  int host_;
  Reader reader_;
  Card card_;  // the card, in the field or in the operator's hand
  int delayMs_;
  TraceClock clock_;
  std::deque<Pending> pending_;
  InputLines input_;
  bool quit_ = false;
  std::int64_t hostPausedUntilUs_ = 0;
};

}  // namespace sim
