// How the program ends when the session ends it: by a signal, with the port
// open on a terminal that another program keeps alive.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "support.h"

namespace realstack {
namespace {

// SIGTERM from a logout or a session manager, SIGHUP from the terminal that
// started the program, SIGINT from Ctrl+C there: the program closes its
// window as the close box does and exits with 0, and the port is free for
// the next program although reader-sim (as socat or a relay would) keeps the
// terminal open all along.
TEST(ProgramEnd, ASignalClosesTheWindowAndFreesThePortForTheNextProgram) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempPortsDir dir;
    ASSERT_TRUE(dir.ok());
    ReaderSim sim(dir.path(), "COM1");
    ASSERT_TRUE(sim.waitReady()) << sim.log();
    ASSERT_TRUE(sim.ensureNotTakenByOthers());
    const auto program = [&] {
      return Child(QCoreApplication::applicationFilePath().toStdString(), {"--program", "COM1"},
                   {.env = {{"BRONTEVALIS_PORTS", dir.path()}, {"QT_QPA_PLATFORM", "offscreen"}},
                    .stdinPipe = false});
    };
    const auto polls = [&](std::size_t from) {
      const std::vector<std::string> frames = sim.framesReceived();
      return frames.size() > from &&
             std::count(frames.begin() + static_cast<long>(from), frames.end(), "$04*") >= 2;
    };

    Child first = program();
    ASSERT_NE(first.waitFor("connected\n", 0, 10000), std::string::npos)
        << first.output() << describePort(dir.path(), "COM1");
    ASSERT_TRUE(waitUntil([&] { return polls(0); }, 5000)) << sim.log();
    first.signal(sig);
    ASSERT_TRUE(first.waitExit(10000)) << first.output();
    EXPECT_TRUE(first.exitedWith(0)) << "wait status " << first.status() << "\n" << first.output();

    const std::size_t framesBefore = sim.framesReceived().size();
    Child second = program();
    EXPECT_NE(second.waitFor("connected\n", 0, 10000), std::string::npos)
        << second.output() << describePort(dir.path(), "COM1");
    EXPECT_TRUE(waitUntil([&] { return polls(framesBefore); }, 5000)) << sim.log();
    second.terminate();
    EXPECT_TRUE(second.waitExit(10000)) << second.output();
    EXPECT_TRUE(second.exitedWith(0)) << "wait status " << second.status();
  }
}

}  // namespace
}  // namespace realstack
