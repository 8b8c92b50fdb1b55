// reader-sim: the simulated card reader on a pseudo-terminal, linked into the
// ports directory as COMn so the service tool opens it like a real port.
// Single-threaded: one ppoll loop serves the pty, the operator's commands on
// standard input and the reply delay (sim/server.h).
//
// With --relay DEVICE the same pseudo-terminal leads to a real reader
// instead: bytes pass both ways unchanged while the trace shows the frames,
// for finding out in the field what a reader actually answers and when
// (sim/relay_loop.h).
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>

#include "serial/posix/port_files.h"
#include "sim/posix/host_port.h"
#include "sim/posix/program_io.h"
#include "sim/posix/relay.h"
#include "sim/posix/relay_loop.h"
#include "sim/posix/server.h"
#include "sim/reader.h"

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

struct Options {
  std::string com = "COM1";
  int delayMs = 20;
  bool noCard = false;
  std::string cardFile;
  std::string id;
  std::string relayDevice;          // relay mode when not empty
  std::string simulatorOnlyOption;  // the first option given that a relay has no use for
};

// Past every character, so no long option is taken for a short one.
enum OptionId { kAs = 256, kDelay, kNoCard, kCard, kId, kRelay };

// Parses the command line; returns an exit code when the program should stop
// right away (help or an error).
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
  static const option kLong[] = {
      {"as", required_argument, nullptr, kAs},    {"delay", required_argument, nullptr, kDelay},
      {"no-card", no_argument, nullptr, kNoCard}, {"card", required_argument, nullptr, kCard},
      {"id", required_argument, nullptr, kId},    {"relay", required_argument, nullptr, kRelay},
      {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0},
  };
  const auto nameOf = [](int id) {
    for (const option& o : kLong) {
      if (o.val == id) return std::string("--") + o.name;
    }
    return std::string("-") + static_cast<char>(id);
  };
  opterr = 0;  // our own messages, with the usage
  int c;
  // "+": stop at the first word that is no option; ":": a missing value is
  // told apart from an unknown option.
  while ((c = getopt_long(argc, argv, "+:h", kLong, nullptr)) != -1) {
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case ':':
        std::fprintf(stderr, "reader-sim: %s needs a value\n%s", nameOf(optopt).c_str(), kUsage);
        return 2;
      case '?': {
        const std::string given = optopt > 0 && optopt < kAs
                                      ? std::string("-") + static_cast<char>(optopt)
                                      : std::string(argv[optind - 1]);
        std::fprintf(stderr, "reader-sim: unknown option '%s'\n%s", given.c_str(), kUsage);
        return 2;
      }
      case kAs:
        if (!serial::posix::isComName(value)) {
          std::fprintf(stderr, "reader-sim: --as takes COM1 ... COM9, not '%s'\n", value.c_str());
          return 2;
        }
        o.com = value;
        break;
      case kDelay:
        if (const auto ms = sim::parseDelayMs(value)) {
          o.delayMs = *ms;
        } else {
          std::fprintf(stderr, "reader-sim: --delay takes 0 ... 10000 ms, not '%s'\n",
                       value.c_str());
          return 2;
        }
        break;
      case kNoCard:
        o.noCard = true;
        break;
      case kCard:
        o.cardFile = value;
        break;
      case kId:
        o.id = value;
        break;
      case kRelay:
        if (value.empty()) {
          std::fprintf(stderr, "reader-sim: --relay needs a device path\n");
          return 2;
        }
        o.relayDevice = value;
        break;
    }
    if ((c == kDelay || c == kNoCard || c == kCard || c == kId) && o.simulatorOnlyOption.empty()) {
      o.simulatorOnlyOption = nameOf(c);
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "reader-sim: unknown option '%s'\n%s", argv[optind], kUsage);
    return 2;
  }
  if (!o.relayDevice.empty() && !o.simulatorOnlyOption.empty()) {
    std::fprintf(stderr, "reader-sim: %s has no use with --relay (the real reader answers)\n",
                 o.simulatorOnlyOption.c_str());
    return 2;
  }
  return std::nullopt;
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

std::optional<sim::HostPort> openHostPortOrSay(const std::string& com) {
  sim::HostPort port;
  std::string error;
  if (!sim::openHostPort(com, port, error)) {
    std::fprintf(stderr, "reader-sim: %s\n", error.c_str());
    return std::nullopt;
  }
  return port;
}

int runRelay(const Options& opt) {
  // The reader first: if it can't be had there is nothing to link.
  std::string error;
  const int device = sim::openReaderLine(opt.relayDevice, error);
  if (device < 0) {
    std::fprintf(stderr, "reader-sim: %s\n", error.c_str());
    return 1;
  }
  auto port = openHostPortOrSay(opt.com);
  if (!port) {
    sim::closeReaderLine(device);
    return 1;
  }
  const sigset_t waitMask = installStopSignals();

  std::printf("reader-sim: %s -> %s\n", opt.com.c_str(), port->slavePath.c_str());
  std::printf("reader-sim: relaying %s to %s at 9600 8N1\n", opt.com.c_str(),
              opt.relayDevice.c_str());
  std::fflush(stdout);

  sim::RelayLoop relay({.host = port->master, .devicePath = opt.relayDevice, .device = device});
  relay.run(gStop, &waitMask);
  relay.finish();
  sim::closeHostPort(*port);
  relay.endTrace("reader-sim: stopped");
  return 0;
}

int runSimulator(const Options& opt) {
  if (!opt.id.empty() && !sim::Reader().setIdentification(opt.id)) {
    std::fprintf(stderr, "reader-sim: --id takes 1 to 8 printable characters other than $ and *\n");
    return 2;
  }
  sim::Card card = sim::Card::defaultCard();
  if (!opt.cardFile.empty()) {
    std::string error;
    const auto loaded = sim::loadCard(opt.cardFile, error);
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

  auto port = openHostPortOrSay(opt.com);
  if (!port) return 1;
  const sigset_t waitMask = installStopSignals();

  std::printf("reader-sim: %s -> %s\n", opt.com.c_str(), port->slavePath.c_str());
  std::fflush(stdout);

  sim::Server server(port->master, card, opt.delayMs);
  if (!opt.id.empty()) server.reader().setIdentification(opt.id);
  if (!opt.noCard) server.insert(false);
  server.run(gStop, &waitMask);

  sim::closeHostPort(*port);
  std::printf("reader-sim: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const auto stop = parseOptions(argc, argv, opt)) return *stop;
  return opt.relayDevice.empty() ? runSimulator(opt) : runRelay(opt);
}
