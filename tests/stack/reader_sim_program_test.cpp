// The reader-sim program itself: a pseudo-terminal linked into a temporary
// ports directory, answering frames, taking commands on standard input and
// cleaning up after itself. Every wait is a bounded poll.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
using testing_support::linkTarget;
using testing_support::openRawTerminal;
using testing_support::startReaderSim;
using testing_support::TempDir;

TEST(ReaderSimProgram, ServesThePortTakesCommandsAndCleansUp) {
  TempDir tmp("reader-sim-test");
  const std::string ports = tmp.path() + "/config/ports";  // created by the program
  Child sim = startReaderSim(ports, {"--as", "COM4", "--delay", "5"});
  ASSERT_TRUE(sim.started());

  const std::string banner = "reader-sim: COM4 -> ";
  std::size_t pos = sim.waitFor(banner);
  ASSERT_NE(pos, std::string::npos) << sim.output();
  const std::size_t eol = sim.waitFor("\n", pos);
  ASSERT_NE(eol, std::string::npos);
  const std::string pts = sim.output().substr(pos, eol - 1 - pos);
  const std::string link = ports + "/COM4";
  EXPECT_EQ(linkTarget(link), pts);

  {
    Fd port = openRawTerminal(link);
    ASSERT_TRUE(port.ok());
    port.send("$04*");
    EXPECT_EQ(port.receive(6, 3000), "$0408*");
    // The polling cycle's whole pass, arriving in one burst.
    port.send("$03*$13*$0A0802*$0508*");
    const std::string pass = "$03DEADBEEF*$1300*$0A0008*$0500080042524F4E544556414C49532D30303031*";
    EXPECT_EQ(port.receive(pass.size(), 3000), pass);
  }
  // The tool closed the port. The program must neither stop nor spin; it
  // answers again once the port is reopened.
  const std::size_t before = sim.outputSize();
  EXPECT_EQ(sim.waitFor("reader-sim: stopped", before, 1000), std::string::npos);
  {
    Fd port = openRawTerminal(link);
    ASSERT_TRUE(port.ok());
    port.send("$01*");
    EXPECT_EQ(port.receive(13, 3000), "$01READY-MAN*");

    sim.say("out");
    ASSERT_NE(sim.waitFor("sim: card out"), std::string::npos) << sim.output();
    port.send("$04*");
    EXPECT_EQ(port.receive(SIZE_MAX, 300), "") << "no card: the reader stays silent";

    const std::size_t mark = sim.outputSize();
    sim.say("in");
    ASSERT_NE(sim.waitFor("sim: card in", mark), std::string::npos) << sim.output();
    port.send("$04*");
    EXPECT_EQ(port.receive(6, 3000), "$0408*");
  }

  sim.say("quit");
  ASSERT_TRUE(sim.waitExit()) << sim.output();
  EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 0) << sim.status();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed on exit";
  // About two seconds of life, a second of it with the port closed: a loop
  // spinning on the hang-up would have burnt most of that.
  EXPECT_LT(sim.cpuMs(), 300) << "reader-sim kept the CPU busy while idle";
  // The trace shows both directions.
  EXPECT_NE(sim.output().find("host -> sim  $0508*"), std::string::npos) << sim.output();
  EXPECT_NE(sim.output().find("sim -> host  $1300*"), std::string::npos) << sim.output();
}

TEST(ReaderSimProgram, KeepsServingAfterStdinEndsAndStopsOnSigterm) {
  TempDir tmp("reader-sim-test");
  // A stale link from an earlier run is replaced.
  fs::create_directories(tmp.path());
  const std::string link = tmp.path() + "/COM2";
  fs::create_symlink("/nonexistent/pts", link);

  Child sim = startReaderSim(tmp.path(), {"--as=COM2", "--id", "RDR-0042", "--no-card"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.waitFor("reader-sim: COM2 -> "), std::string::npos) << sim.output();
  sim.closeStdin();
  ASSERT_NE(sim.waitFor("standard input closed"), std::string::npos) << sim.output();
  EXPECT_NE(linkTarget(link), "/nonexistent/pts");

  Fd port = openRawTerminal(link);
  ASSERT_TRUE(port.ok());
  port.send("$02*$03*$0508*");
  EXPECT_EQ(port.receive(22, 3000), "$02RDR-0042*$05FF08E1*");

  sim.terminate();
  ASSERT_TRUE(sim.waitExit()) << sim.output();
  EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 0) << sim.status();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(ReaderSimProgram, RefusesToReplaceAFileThatIsNotALinkAndBadOptions) {
  TempDir tmp("reader-sim-test");
  const std::string file = tmp.path() + "/COM5";
  { std::ofstream(file) << "keep me"; }
  {
    Child sim = startReaderSim(tmp.path(), {"--as", "COM5"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.waitExit());
    EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) != 0);
    EXPECT_NE(sim.output().find("is not a link"), std::string::npos) << sim.output();
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));

  const std::vector<std::vector<std::string>> bad = {{"--as", "COM10"},
                                                     {"--delay", "fast"},
                                                     {"--card", tmp.path() + "/COM5"},
                                                     {"--id", "123456789"},
                                                     {"--bogus"}};
  for (const auto& args : bad) {
    Child sim = startReaderSim(tmp.path() + "/other", args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.waitExit());
    EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) != 0) << args[0];
    EXPECT_FALSE(fs::exists(tmp.path() + "/other")) << args[0] << ": nothing is linked";
  }
}

}  // namespace
