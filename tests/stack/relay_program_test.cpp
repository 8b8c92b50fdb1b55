// reader-sim --relay between two pseudo-terminals: one stands in for the
// real reader (the test holds its master and hands the relay its slave as
// the device), the other is the relay's own port, opened as the service tool
// would open COMn. Every wait is a bounded poll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/posix_helpers.h"

#ifndef READER_SIM_PATH
#error "READER_SIM_PATH must name the reader-sim program"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::Fd;
using testing_support::nowMs;
using testing_support::openRawTerminal;
using testing_support::pointLink;
using testing_support::PtyPair;
using testing_support::startReaderSim;
using testing_support::TempDir;

std::string allByteValues() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  return all;
}

TEST(RelayProgram, PassesEveryByteBothWaysAndTracesTheFrames) {
  TempDir tmp("relay-test");
  PtyPair reader;
  ASSERT_GE(reader.master().fd(), 0);
  Child relay = startReaderSim(tmp.path(), {"--relay", reader.slavePath(), "--as", "COM4"});
  ASSERT_TRUE(relay.started());
  ASSERT_NE(relay.waitFor("reader-sim: relaying COM4 to " + reader.slavePath()), std::string::npos)
      << relay.output();
  const std::string link = tmp.path() + "/COM4";
  Fd window = openRawTerminal(link);
  ASSERT_GE(window.fd(), 0);

  // Host to reader: a command, then every byte value.
  window.send("$03*");
  EXPECT_EQ(reader.master().receive(4), "$03*");
  const std::string all = allByteValues();
  window.send(all);
  EXPECT_EQ(reader.master().receive(all.size()), all);

  // Reader to host: a reply split across two writes, the second only after
  // the first has come through, so the relay certainly reads it in two.
  reader.master().send("$03DEAD");
  EXPECT_EQ(window.receive(7), "$03DEAD");
  reader.master().send("BEEF*");
  EXPECT_EQ(window.receive(5), "BEEF*");
  reader.master().send(all);
  EXPECT_EQ(window.receive(all.size()), all);
  // A whole polling pass in one burst keeps its order.
  const std::string pass = "$0408*$03DEADBEEF*$1300*$0A0008*";
  reader.master().send(pass);
  EXPECT_EQ(window.receive(pass.size()), pass);

  // The trace has the split reply reassembled and timed, and the stray bytes
  // as noise; the frame hidden among the byte values ("$%&'()*") as a frame.
  EXPECT_NE(relay.waitFor("host -> reader  UID             $03*\n"), std::string::npos)
      << relay.output();
  const std::size_t reply = relay.waitFor("reader -> host  UID             $03DEADBEEF*  +");
  ASSERT_NE(reply, std::string::npos) << relay.output();
  EXPECT_NE(relay.waitFor(" ms after $03*\n", reply), std::string::npos) << relay.output();
  EXPECT_NE(relay.waitFor("reader -> host  noise           \\x00\\x01\\x02"), std::string::npos)
      << relay.output();
  EXPECT_NE(relay.waitFor("reader -> host  unknown         $%&'()*  +"), std::string::npos)
      << relay.output();
  EXPECT_NE(relay.waitFor("reader -> host  authenticate    $0A0008*"), std::string::npos)
      << relay.output();

  relay.say("in");
  EXPECT_NE(relay.waitFor("'in' is not taken in relay mode"), std::string::npos) << relay.output();
  relay.say("quit");
  ASSERT_TRUE(relay.waitExit()) << relay.output();
  EXPECT_TRUE(relay.exitedWith(0)) << relay.output();
  EXPECT_NE(relay.output().find("reader-sim: stopped"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed on exit";
}

std::string randomBytes(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// The tool does not read for a while (its port closed, or busy in a modal
// box) while the reader keeps sending: the relay holds back instead of
// dropping, and the tool later gets every byte in order. Then no one reads
// the trace while a lot goes through: the line must not wait for it.
TEST(RelayProgram, NeitherASlowToolNorAnUnreadTraceLosesOrHoldsUpBytes) {
  TempDir tmp("relay-test");
  PtyPair reader;
  ASSERT_GE(reader.master().fd(), 0);
  Child relay = startReaderSim(tmp.path(), {"--relay", reader.slavePath(), "--as", "COM3"});
  ASSERT_TRUE(relay.started());
  ASSERT_NE(relay.waitFor("reader-sim: relaying COM3"), std::string::npos) << relay.output();
  Fd window = openRawTerminal(tmp.path() + "/COM3");
  ASSERT_GE(window.fd(), 0);

  // Write until every queue on the way is full: nothing taken for 300 ms.
  std::string sent;
  const std::string pattern = randomBytes(1 << 20, 7);
  const std::int64_t deadline = nowMs() + 20000;
  std::int64_t lastProgress = nowMs();
  while (nowMs() - lastProgress < 300 && nowMs() < deadline && sent.size() < pattern.size()) {
    const ssize_t w = write(reader.master().fd(), pattern.data() + sent.size(),
                            std::min<std::size_t>(1024, pattern.size() - sent.size()));
    if (w > 0) {
      sent.append(pattern, sent.size(), static_cast<std::size_t>(w));
      lastProgress = nowMs();
    } else {
      pollfd p{reader.master().fd(), POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
  ASSERT_LT(nowMs(), deadline) << "the queues never filled";
  EXPECT_GT(sent.size(), 8192u) << "more than the relay's own buffer";
  const std::string got = window.receive(sent.size(), 10000);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "bytes changed or reordered";
  EXPECT_EQ(window.receive(1, 200), "") << "nothing extra";

  // Some 300 KiB of noise make far more trace than the relay keeps for a
  // standard output that is not read; the tool reads along meanwhile.
  const std::string flood = randomBytes(300 * 1024, 11);
  std::size_t written = 0;
  std::string arrived;
  while (arrived.size() < flood.size() && nowMs() < deadline + 20000) {
    if (written < flood.size()) {
      const ssize_t w = write(reader.master().fd(), flood.data() + written,
                              std::min<std::size_t>(4096, flood.size() - written));
      if (w > 0) written += static_cast<std::size_t>(w);
    }
    pollfd p{window.fd(), POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[8192];
      const ssize_t got = read(window.fd(), buf, sizeof buf);
      if (got > 0) arrived.append(buf, static_cast<std::size_t>(got));
    }
  }
  EXPECT_EQ(arrived.size(), flood.size());
  EXPECT_TRUE(arrived == flood) << "bytes changed or reordered";

  relay.say("quit");
  ASSERT_TRUE(relay.waitExit(10000));
  EXPECT_TRUE(relay.exitedWith(0));
  EXPECT_NE(relay.output().find("trace lines dropped: standard output was not being read"),
            std::string::npos);
  EXPECT_NE(relay.output().find("reader-sim: stopped"), std::string::npos);
}

TEST(RelayProgram, KeepsThePortUpWhileTheReaderIsUnpluggedAndResumesWhenItIsBack) {
  TempDir tmp("relay-test");
  // The device is named through a link, as /dev/serial/by-id/… names it.
  const std::string byId = tmp.path() + "/usb-reader";
  auto first = std::make_unique<PtyPair>();
  ASSERT_GE(first->master().fd(), 0);
  pointLink(byId, first->slavePath());
  Child relay = startReaderSim(tmp.path(), {"--relay", byId, "--as", "COM2"});
  ASSERT_TRUE(relay.started());
  ASSERT_NE(relay.waitFor("reader-sim: relaying COM2"), std::string::npos) << relay.output();
  const std::string link = tmp.path() + "/COM2";
  Fd window = openRawTerminal(link);
  ASSERT_GE(window.fd(), 0);
  window.send("$01*");
  EXPECT_EQ(first->master().receive(4), "$01*");

  // Unplugged halfway through a reply: the half is shown, the port stays.
  first->master().send("$01REA");
  EXPECT_EQ(window.receive(6), "$01REA");
  // Unplugging takes the by-id link away with the device, so the number of
  // the old terminal, which anyone may get next, is never tried again.
  fs::remove(byId);
  first.reset();
  const std::size_t gone = relay.waitFor("the port stays up");
  ASSERT_NE(gone, std::string::npos) << relay.output();
  EXPECT_NE(relay.output().find("reader -> host  noise           $01REA  (6 bytes, unfinished"),
            std::string::npos)
      << relay.output();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  window.send("$04*");
  EXPECT_NE(relay.waitFor("4 bytes from the host lost", gone), std::string::npos) << relay.output();
  EXPECT_NE(relay.waitFor("No such file or directory", gone), std::string::npos) << relay.output();

  // Plugged in again, under the same by-id name.
  PtyPair second;
  ASSERT_GE(second.master().fd(), 0);
  pointLink(byId, second.slavePath());
  ASSERT_NE(relay.waitFor(byId + " open again, relaying", gone), std::string::npos)
      << relay.output();
  window.send("$04*");
  EXPECT_EQ(second.master().receive(4), "$04*") << relay.output();
  second.master().send("$0408*");
  EXPECT_EQ(window.receive(6), "$0408*");

  relay.terminate();
  ASSERT_TRUE(relay.waitExit()) << relay.output();
  EXPECT_TRUE(relay.exitedWith(0)) << relay.output();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // A few seconds of life, one of them with the reader away: a loop spinning
  // on the hang-up or the retry would have burnt most of that.
  EXPECT_LT(relay.cpuMs(), 300) << "the relay kept the CPU busy";
}

TEST(RelayProgram, SaysWhyTheDeviceCannotBeHadAndLinksNothing) {
  TempDir tmp("relay-test");
  const std::string plainFile = tmp.path() + "/not-a-tty";
  { std::ofstream(plainFile) << "x"; }
  PtyPair busy;
  ASSERT_GE(busy.master().fd(), 0);
  // Another program holds the reader's line.
  const int holder = open(busy.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } kCases[] = {
      {{"--relay", tmp.path() + "/missing"}, 1, "No such file or directory"},
      {{"--relay", plainFile}, 1, "is not a serial device"},
      {{"--relay", busy.slavePath()}, 1, "is in use by another program"},
      {{"--relay", busy.slavePath(), "--delay", "5"}, 2, "--delay has no use with --relay"},
      {{"--no-card", "--relay", busy.slavePath()}, 2, "--no-card has no use with --relay"},
      {{"--relay"}, 2, "--relay needs a value"},
  };
  const std::string ports = tmp.path() + "/ports";
  for (const auto& c : kCases) {
    Child relay = startReaderSim(ports, c.args);
    ASSERT_TRUE(relay.started());
    ASSERT_TRUE(relay.waitExit()) << c.says;
    EXPECT_TRUE(relay.exitedWith(c.exitCode)) << c.says << ": " << relay.output();
    EXPECT_NE(relay.output().find(c.says), std::string::npos) << relay.output();
    EXPECT_FALSE(fs::exists(ports)) << c.says << ": nothing is linked";
  }
  close(holder);
}

}  // namespace
