// The reader-sim program itself: a pseudo-terminal linked into a temporary
// ports directory, answering frames, taking commands on standard input and
// cleaning up after itself. Every wait is a bounded poll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef READER_SIM_PATH
#error "READER_SIM_PATH must name the reader-sim program"
#endif

namespace {

namespace fs = std::filesystem;

std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/reader-sim-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// reader-sim run as a child with pipes on its standard input and output.
class SimProcess {
 public:
  SimProcess(const std::string& portsDir, std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      setenv("BRONTEVALIS_PORTS", portsDir.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("reader-sim"));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(READER_SIM_PATH, argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }

  bool started() const { return pid_ > 0; }

  void say(const std::string& line) {
    const std::string s = line + "\n";
    ASSERT_EQ(write(stdin_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void closeStdin() {
    close(stdin_);
    stdin_ = -1;
  }

  // Reads the program's output until `text` appears after `from` (an offset
  // into everything read so far); returns the offset just past it, or npos.
  std::size_t waitFor(const std::string& text, std::size_t from = 0, int timeoutMs = 5000) {
    const std::int64_t end = nowMs() + timeoutMs;
    for (;;) {
      if (const auto at = output_.find(text, from); at != std::string::npos) {
        return at + text.size();
      }
      const std::int64_t left = end - nowMs();
      if (left <= 0 || !readSome(static_cast<int>(left))) return std::string::npos;
    }
  }

  // Waits for the program to end; false if it does not within the time.
  bool waitExit(int timeoutMs = 5000) {
    const std::int64_t end = nowMs() + timeoutMs;
    while (readSome(static_cast<int>(std::max<std::int64_t>(0, end - nowMs())))) {
    }
    if (!eof_) return false;
    rusage usage{};
    if (wait4(pid_, &status_, 0, &usage) != pid_) return false;
    cpuMs_ = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    exited_ = true;
    return true;
  }

  void terminate() { kill(pid_, SIGTERM); }
  int status() const { return status_; }
  std::int64_t cpuMs() const { return cpuMs_; }
  const std::string& output() const { return output_; }
  std::size_t outputSize() const { return output_.size(); }

 private:
  // One poll and read of the output; false on time-out or end of output.
  bool readSome(int timeoutMs) {
    if (eof_) return false;
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t got = read(stdout_, buf, sizeof buf);
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string output_;
  bool eof_ = false;
  bool exited_ = false;
  int status_ = -1;
  std::int64_t cpuMs_ = 0;
};

// The service tool's end of the port: the linked pty, raw.
class Port {
 public:
  explicit Port(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  void send(const std::string& s) {
    ASSERT_EQ(write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Collects what arrives until `expected` is complete or `timeoutMs` passes.
  std::string receive(std::size_t expected, int timeoutMs) {
    std::string got;
    const std::int64_t end = nowMs() + timeoutMs;
    while (got.size() < expected) {
      const std::int64_t left = end - nowMs();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Everything that arrives within `ms`.
  std::string receiveFor(int ms) { return receive(SIZE_MAX, ms); }

 private:
  int fd_ = -1;
};

std::string linkTarget(const std::string& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

TEST(ReaderSimProgram, ServesThePortTakesCommandsAndCleansUp) {
  TempDir tmp;
  const std::string ports = tmp.path() + "/config/ports";  // created by the program
  SimProcess sim(ports, {"--as", "COM4", "--delay", "5"});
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
    Port port(link);
    ASSERT_TRUE(port.isOpen());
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
    Port port(link);
    ASSERT_TRUE(port.isOpen());
    port.send("$01*");
    EXPECT_EQ(port.receive(13, 3000), "$01READY-MAN*");

    sim.say("out");
    ASSERT_NE(sim.waitFor("sim: card out"), std::string::npos) << sim.output();
    port.send("$04*");
    EXPECT_EQ(port.receiveFor(300), "") << "no card: the reader stays silent";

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
  TempDir tmp;
  // A stale link from an earlier run is replaced.
  fs::create_directories(tmp.path());
  const std::string link = tmp.path() + "/COM2";
  fs::create_symlink("/nonexistent/pts", link);

  SimProcess sim(tmp.path(), {"--as=COM2", "--id", "RDR-0042", "--no-card"});
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.waitFor("reader-sim: COM2 -> "), std::string::npos) << sim.output();
  sim.closeStdin();
  ASSERT_NE(sim.waitFor("standard input closed"), std::string::npos) << sim.output();
  EXPECT_NE(linkTarget(link), "/nonexistent/pts");

  Port port(link);
  ASSERT_TRUE(port.isOpen());
  port.send("$02*$03*$0508*");
  EXPECT_EQ(port.receive(22, 3000), "$02RDR-0042*$05FF08E1*");

  sim.terminate();
  ASSERT_TRUE(sim.waitExit()) << sim.output();
  EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) == 0) << sim.status();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(ReaderSimProgram, RefusesToReplaceAFileThatIsNotALinkAndBadOptions) {
  TempDir tmp;
  const std::string file = tmp.path() + "/COM5";
  { std::ofstream(file) << "keep me"; }
  {
    SimProcess sim(tmp.path(), {"--as", "COM5"});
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
    SimProcess sim(tmp.path() + "/other", args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.waitExit());
    EXPECT_TRUE(WIFEXITED(sim.status()) && WEXITSTATUS(sim.status()) != 0) << args[0];
    EXPECT_FALSE(fs::exists(tmp.path() + "/other")) << args[0] << ": nothing is linked";
  }
}

}  // namespace
