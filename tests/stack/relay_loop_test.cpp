// reader-sim's relay loop and host port in this process: the loop is driven
// one bounded round at a time between two pseudo-terminals (the test holds
// the reader's master and opens the tool's side as the tool would), with
// pipes for the operator's commands and the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "serial/posix/port_files.h"
#include "sim/posix/host_port.h"
#include "sim/posix/relay.h"
#include "sim/posix/relay_loop.h"
#include "support/posix_helpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::Fd;
using testing_support::kWaitMs;
using testing_support::linkTarget;
using testing_support::nowMs;
using testing_support::openRawTerminal;
using testing_support::pointLink;
using testing_support::PtyPair;
using testing_support::TempDir;

struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = Fd(fds[0]);
      write = Fd(fds[1]);
    }
  }
};

// Takes what a descriptor has now, without waiting.
void takeAvailable(const Fd& fd, std::string& into) {
  if (fd.ok()) into += fd.receive(SIZE_MAX, 0);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RelayLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.ok() && reader_->ok());
    ASSERT_TRUE(input_.write.ok() && trace_.read.ok());
    window_ = openRawTerminal(host_.slavePath());
    ASSERT_TRUE(window_.ok());
    // The reader is named through a link, as /dev/serial/by-id names it.
    pointLink(byId_, reader_->slavePath());
  }

  void start(sim::RelayLoop::Setup setup = {}) {
    std::string error;
    setup.host = host_.master().fd();
    setup.devicePath = byId_;
    setup.device = sim::openReaderLine(byId_, error);
    ASSERT_GE(setup.device, 0) << error;
    setup.input = input_.read.fd();
    setup.trace = trace_.write.fd();
    relay_ = std::make_unique<sim::RelayLoop>(setup);
  }

  // Runs the loop a round at a time, taking what reaches the tool and the
  // trace, until `done` or the bound.
  bool runUntil(const std::function<bool()>& done) {
    const std::int64_t end = nowMs() + kWaitMs;
    while (!done()) {
      if (nowMs() >= end) return false;
      if (!relay_->step(10'000)) return false;
      takeAvailable(window_, atTool_);
      if (readTrace_) takeAvailable(trace_.read, trace);
    }
    return true;
  }
  bool traceShows(const std::string& text, std::size_t from = 0) {
    return runUntil([&] { return trace.find(text, from) != std::string::npos; });
  }
  bool toolGot(std::size_t n) {
    return runUntil([&] { return atTool_.size() >= n; });
  }
  std::string toolTakes(std::size_t n) {
    EXPECT_TRUE(toolGot(n)) << atTool_.size() << " of " << n << " bytes came";
    std::string got = atTool_.substr(0, n);
    atTool_.erase(0, std::min(n, atTool_.size()));
    return got;
  }
  std::string readerTakes(std::size_t n) {
    std::string got;
    runUntil([&] {
      takeAvailable(reader_->master(), got);
      return got.size() >= n;
    });
    return got;
  }

  TempDir tmp_{"relay-loop"};
  const std::string byId_ = tmp_.path() + "/usb-reader";
  PtyPair host_;
  std::unique_ptr<PtyPair> reader_ = std::make_unique<PtyPair>();
  Fd window_;
  Pipe input_, trace_;
  std::unique_ptr<sim::RelayLoop> relay_;
  std::string atTool_;
  bool readTrace_ = true;
  std::string trace;
};

TEST_F(RelayLoopTest, PassesBytesUnchangedAndTracesEachFrameOnceComplete) {
  start();
  window_.send("$03*");
  EXPECT_EQ(readerTakes(4), "$03*");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  reader_->master().send("$03DEAD");
  EXPECT_EQ(toolTakes(7), "$03DEAD");
  EXPECT_EQ(trace.find("reader -> host"), std::string::npos) << "half a frame is not traced";
  reader_->master().send("BEEF*" + all);
  EXPECT_EQ(toolTakes(5 + all.size()), "BEEF*" + all);
  window_.send(all);
  EXPECT_EQ(readerTakes(all.size()), all);

  ASSERT_TRUE(traceShows("reader -> host  UID             $03DEADBEEF*  +")) << trace;
  EXPECT_NE(trace.find(" ms after $03*\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("host -> reader  UID             $03*\n"), std::string::npos) << trace;
  EXPECT_TRUE(traceShows("host -> reader  noise           \\x00\\x01")) << trace;
  EXPECT_EQ(count(trace, "reader -> host  UID"), 1u) << trace;
}

TEST_F(RelayLoopTest, TakesQuitFromItsInputAndNothingElse) {
  start();
  input_.write.send("in\n\n  \nload card.bin\n");
  ASSERT_TRUE(traceShows("relay: 'load' is not taken in relay mode")) << trace;
  EXPECT_NE(trace.find("relay: 'in' is not taken in relay mode: the real reader holds the card; "
                       "quit stops\n"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(relay_->quitAsked());
  input_.write.send("qu");
  input_.write.send("it\n");
  ASSERT_TRUE(runUntil([&] { return relay_->quitAsked(); }));

  // run() returns at once once quit was asked, as it does on a stop signal.
  const volatile sig_atomic_t stop = 0;
  relay_->run(stop, nullptr);
  input_.write.close();
  EXPECT_TRUE(traceShows("relay: standard input closed; relaying until SIGINT or SIGTERM"));
}

// Nobody reads the trace while the reader talks a lot: the line keeps
// flowing, the trace keeps no more than its limit, and once read again it
// says how many lines it dropped and goes on.
TEST_F(RelayLoopTest, AnUnreadTraceIsBoundedAndSaysWhatItDropped) {
  ASSERT_GE(fcntl(trace_.write.fd(), F_SETPIPE_SZ, 4096), 4096);
  const std::size_t pipeSize = static_cast<std::size_t>(fcntl(trace_.write.fd(), F_GETPIPE_SZ));
  start({.traceLimit = 2048});
  readTrace_ = false;

  std::string sent;
  for (int i = 0; i < 400; ++i) sent += "$0408*";
  reader_->master().send(sent);
  EXPECT_EQ(toolTakes(sent.size()), sent) << "the line does not wait for the trace";

  readTrace_ = true;
  ASSERT_TRUE(traceShows(" trace lines dropped: standard output was not being read\n")) << trace;
  const std::size_t note = trace.find(" trace lines dropped");
  const std::size_t stamp = trace.rfind('\n', note) + 1;
  // Before the note: what the pipe held and what the relay kept.
  EXPECT_LE(stamp, pipeSize + 2048);
  const std::size_t dropped =
      std::stoul(trace.substr(trace.find("relay: ", stamp) + 7, note - stamp));
  EXPECT_EQ(count(trace, "reader -> host  card type       $0408*") + dropped, 400u) << trace;

  reader_->master().send("$01READY-MAN*");
  EXPECT_EQ(toolTakes(13), "$01READY-MAN*");
  EXPECT_TRUE(traceShows("reader -> host  status          $01READY-MAN*", note)) << trace;
}

TEST_F(RelayLoopTest, ATraceNoOneReadsAnyMoreIsLeftOffAndTheLineGoesOn) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
  start();
  trace_.read.close();
  for (int i = 0; i < 3; ++i) {
    reader_->master().send("$0408*");
    EXPECT_EQ(toolTakes(6), "$0408*");
    window_.send("$04*");
    EXPECT_EQ(readerTakes(4), "$04*");
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// Unplugged halfway through a reply and plugged in again under the same
// name: the half is shown, the port stays up, the tool's bytes meanwhile
// are counted, and each reason for a failed reopen is said once.
TEST_F(RelayLoopTest, KeepsThePortUpWhileTheReaderIsAwayAndResumes) {
  start({.retryOpenUs = 0});
  reader_->master().send("$01REA");
  EXPECT_EQ(toolTakes(6), "$01REA");
  fs::remove(byId_);
  reader_.reset();
  ASSERT_TRUE(traceShows(byId_ + ": hung up; the port stays up, trying again every second"))
      << trace;
  EXPECT_FALSE(relay_->readerPresent());
  EXPECT_NE(trace.find("reader -> host  noise           $01REA  (6 bytes, unfinished frame)"),
            std::string::npos)
      << trace;

  window_.send("$04*");
  ASSERT_TRUE(traceShows("relay: reader away: 4 bytes from the host lost")) << trace;
  // Many reopen attempts, one line.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(relay_->step(1000));
  takeAvailable(trace_.read, trace);
  EXPECT_EQ(count(trace, "cannot open " + byId_ + ": No such file or directory"), 1u) << trace;

  PtyPair again;
  ASSERT_TRUE(again.ok());
  pointLink(byId_, again.slavePath());
  ASSERT_TRUE(traceShows("relay: " + byId_ + " open again, relaying")) << trace;
  window_.send("$04*");
  std::string got;
  runUntil([&] {
    takeAvailable(again.master(), got);
    return got.size() >= 4;
  });
  EXPECT_EQ(got, "$04*");
}

// The tool stops reading while the reader goes on: the relay holds back
// instead of reading without bound, and at the end says what it could not
// deliver.
TEST_F(RelayLoopTest, AToolThatDoesNotReadHoldsTheReaderBackAndTheEndSaysWhatWasLeft) {
  start();
  // Written until a hundred rounds of the loop in a row take nothing more.
  std::string sent;
  int stalledRounds = 0;
  const std::int64_t end = nowMs() + kWaitMs;
  while (stalledRounds < 100 && nowMs() < end) {
    std::string chunk(512, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = static_cast<char>('a' + (sent.size() + i) % 26);
    }
    const ssize_t w = ::write(reader_->master().fd(), chunk.data(), chunk.size());
    if (w > 0) {
      sent.append(chunk, 0, static_cast<std::size_t>(w));
      stalledRounds = 0;
    } else {
      ++stalledRounds;
    }
    ASSERT_TRUE(relay_->step(1000));
    takeAvailable(trace_.read, trace);
  }
  ASSERT_EQ(stalledRounds, 100) << "the reader was never held back";
  relay_->finish();
  EXPECT_FALSE(relay_->readerPresent());
  relay_->endTrace("done");
  takeAvailable(trace_.read, trace);
  EXPECT_NE(trace.find(" bytes for the host not delivered\ndone\n"), std::string::npos) << trace;
  // What reached the tool is the start of what was sent, in order.
  takeAvailable(window_, atTool_);
  ASSERT_LE(atTool_.size(), sent.size());
  EXPECT_EQ(atTool_, sent.substr(0, atTool_.size()));
}

class HostPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("BRONTEVALIS_PORTS", ports_.c_str(), 1); }

  EnvGuard env_{"BRONTEVALIS_PORTS"};
  TempDir tmp_{"host-port"};
  const std::string ports_ = tmp_.path() + "/config/ports";
};

TEST_F(HostPortTest, LinksThePortReplacingAStaleLinkAndRemovesOnlyItsOwn) {
  ASSERT_TRUE(serial::posix::makeDirectories(ports_));
  ASSERT_TRUE(serial::posix::replaceLink(ports_ + "/COM2", "/nonexistent/pts"));
  sim::HostPort port;
  std::string error;
  ASSERT_TRUE(sim::openHostPort("COM2", port, error)) << error;
  EXPECT_EQ(port.link, ports_ + "/COM2");
  EXPECT_EQ(linkTarget(port.link), port.slavePath);
  {
    Fd tool = openRawTerminal(port.link);
    ASSERT_TRUE(tool.ok());
    tool.send("$04*");
    EXPECT_EQ(testing_support::readBytes(port.master, 4), "$04*");
  }
  // The tool closed its side; the master does not hang up.
  pollfd p{port.master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);

  // Another reader-sim took the name meanwhile: its link stays.
  pointLink(port.link, "/dev/pts/other");
  sim::closeHostPort(port);
  EXPECT_EQ(linkTarget(ports_ + "/COM2"), "/dev/pts/other");
  EXPECT_EQ(port.master, -1);

  ASSERT_TRUE(sim::openHostPort("COM2", port, error)) << error;
  sim::closeHostPort(port);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ports_ + "/COM2")));
}

TEST_F(HostPortTest, LeavesAFileThatIsNotALinkAloneAndMakesNothing) {
  std::string error;
  sim::HostPort port;
  ASSERT_TRUE(serial::posix::makeDirectories(ports_));
  { std::ofstream(ports_ + "/COM5") << "keep me"; }
  EXPECT_FALSE(sim::openHostPort("COM5", port, error));
  EXPECT_EQ(error, ports_ + "/COM5 exists and is not a link; leaving it alone");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ports_ + "/COM5")));
  EXPECT_EQ(port.master, -1);

  const std::string blocked = tmp_.path() + "/file";
  { std::ofstream(blocked) << "x"; }
  ::setenv("BRONTEVALIS_PORTS", (blocked + "/ports").c_str(), 1);
  EXPECT_FALSE(sim::openHostPort("COM1", port, error));
  EXPECT_EQ(error.rfind("cannot create the ports directory '" + blocked + "/ports': ", 0), 0u)
      << error;
}

}  // namespace
