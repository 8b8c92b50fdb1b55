// The brontevalis-ports program run as a child process against a temporary
// ports directory, with pseudo-terminals standing in for serial devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "serial/port_names.h"

namespace {

namespace fs = std::filesystem;

std::string programPath() {
#ifdef BRONTEVALIS_PORTS_PATH
  return BRONTEVALIS_PORTS_PATH;
#else
  // Without the path from the build: the build tree puts the program at
  // app/ports/ and this test binary at tests/.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "app" / "ports" / "brontevalis-ports").string();
#endif
}

std::int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ports-test-XXXXXX";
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

// A pseudo-terminal: its slave is a character device like a serial port.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = ptsname(master_);
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with `env` applied (an empty optional unsets the
// variable) in `cwd`, collecting both output streams; bounded by a generous
// deadline so a hang fails the test instead of blocking the suite.
Result run(const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env,
           const std::string& cwd = "/") {
  Result r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  const std::string program = programPath();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>("brontevalis-ports")};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  const std::int64_t deadline = nowMs() + 10'000;
  while (open > 0 && nowMs() < deadline) {
    if (poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::optional<std::string> linkText(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  return fs::read_symlink(path, ec).string();
}

bool entryExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

int lineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class PortsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(programPath().c_str(), X_OK), 0) << "not built: " << programPath();
    ASSERT_FALSE(pty_.slave().empty()) << "no pseudo-terminal";
    ports_ = tmp_.path() + "/config/ports";
  }
  Result ports(const std::vector<std::string>& args, const std::string& cwd = "/") {
    return run(args, {{"BRONTEVALIS_PORTS", ports_}}, cwd);
  }
  std::string entry(const std::string& com) const { return ports_ + "/" + com; }

  TempDir tmp_;
  Pty pty_;
  std::string ports_;  // not created: link must make it
};

TEST_F(PortsCommandTest, LinkCreatesTheDirectoryAndTheDriverOpensThePty) {
  const Result r = ports({"link", "COM3", pty_.slave()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(linkText(entry("COM3")), pty_.slave());

  // The serial layer resolves COM3 through the same directory, and bytes
  // written there arrive at the pseudo-terminal.
  const char* old = getenv("BRONTEVALIS_PORTS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("BRONTEVALIS_PORTS", ports_.c_str(), 1);
  const std::optional<std::string> path = serial::devicePathFor("COM3");
  if (saved) {
    setenv("BRONTEVALIS_PORTS", saved->c_str(), 1);
  } else {
    unsetenv("BRONTEVALIS_PORTS");
  }
  ASSERT_EQ(path, entry("COM3"));
  const int fd = open(path->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "$04*", 4), 4);
  close(fd);
  pollfd p{pty_.master(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[16] = {};
  EXPECT_GT(read(pty_.master(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf).substr(0, 4), "$04*");
}

TEST_F(PortsCommandTest, NamesOtherThanCom1ToCom9AreRefused) {
  for (const char* name : {"COM10", "com3", "COM0", "COM", "COM03", " COM3", "COM3 ", "COMX", ""}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    const Result linked = ports({"link", name, pty_.slave()});
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_EQ(lineCount(linked.err), 1) << linked.err;
    const Result unlinked = ports({"unlink", name});
    EXPECT_EQ(unlinked.exitCode, 1);
    EXPECT_EQ(lineCount(unlinked.err), 1) << unlinked.err;
  }
  EXPECT_FALSE(fs::exists(ports_)) << "a refused name must leave nothing behind";
}

TEST_F(PortsCommandTest, TargetsThatAreNotCharacterDevicesAreRefused) {
  const std::string file = tmp_.path() + "/file";
  std::ofstream(file) << "not a device";
  const std::string dangling = tmp_.path() + "/dangling";
  ASSERT_EQ(symlink((tmp_.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  const std::string fifo = tmp_.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string linkToFile = tmp_.path() + "/link-to-file";
  ASSERT_EQ(symlink(file.c_str(), linkToFile.c_str()), 0);

  for (const std::string& target :
       {file, tmp_.path(), tmp_.path() + "/missing", dangling, fifo, linkToFile, std::string()}) {
    SCOPED_TRACE("target '" + target + "'");
    const Result r = ports({"link", "COM2", target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_FALSE(entryExists(entry("COM2")));
  }
}

TEST_F(PortsCommandTest, ReplacesALinkButNeverAnythingElse) {
  Pty second;
  ASSERT_FALSE(second.slave().empty());
  ASSERT_EQ(ports({"link", "COM3", pty_.slave()}).exitCode, 0);
  const Result replaced = ports({"link", "COM3", second.slave()});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(linkText(entry("COM3")), second.slave());
  // A dangling link (the device unplugged) is still ours to replace.
  ASSERT_EQ(unlink(entry("COM3").c_str()), 0);
  ASSERT_EQ(symlink("/dev/ttyUSB-gone", entry("COM3").c_str()), 0);
  ASSERT_EQ(ports({"link", "COM3", pty_.slave()}).exitCode, 0);
  EXPECT_EQ(linkText(entry("COM3")), pty_.slave());
  // No temporary names are left behind by the swap.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ports_)) ++entries;
  EXPECT_EQ(entries, 1);

  // A file someone put in the directory is not ours: left as it was.
  std::ofstream(entry("COM4")) << "keep";
  const Result refused = ports({"link", "COM4", pty_.slave()});
  EXPECT_EQ(refused.exitCode, 1);
  // Checked without following: read through a wrongly made link, the pty
  // would block the test.
  std::error_code ec;
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(entry("COM4"), ec)));
  std::ifstream in(entry("COM4"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(PortsCommandTest, TargetIsKeptAsGivenButMadeAbsolute) {
  // A stable alias (as under /dev/serial/by-id) is stored, not the device it
  // points to now, so the link follows a re-plugged adapter.
  const std::string alias = tmp_.path() + "/by-id-reader";
  ASSERT_EQ(symlink(pty_.slave().c_str(), alias.c_str()), 0);
  ASSERT_EQ(ports({"link", "COM5", alias}).exitCode, 0);
  EXPECT_EQ(linkText(entry("COM5")), alias);

  // A relative name is taken from where the command ran; stored relative, it
  // would be read from the ports directory and point nowhere.
  const fs::path slave(pty_.slave());
  const Result r = ports({"link", "COM6", slave.filename().string()}, slave.parent_path().string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(linkText(entry("COM6")), pty_.slave());
}

TEST_F(PortsCommandTest, UnlinkRemovesOnlyLinks) {
  ASSERT_EQ(ports({"link", "COM3", pty_.slave()}).exitCode, 0);
  const Result removed = ports({"unlink", "COM3"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_FALSE(entryExists(entry("COM3")));

  const Result again = ports({"unlink", "COM3"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(lineCount(again.err), 1) << again.err;

  std::ofstream(entry("COM4")) << "keep";
  EXPECT_EQ(ports({"unlink", "COM4"}).exitCode, 1);
  EXPECT_TRUE(fs::is_regular_file(entry("COM4")));

  // No directory at all is the same "nothing to remove", not a crash.
  TempDir other;
  const Result none = run({"unlink", "COM1"}, {{"BRONTEVALIS_PORTS", other.path() + "/absent"}});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(lineCount(none.err), 1) << none.err;
}

TEST_F(PortsCommandTest, ListShowsLinksAndDefaults) {
  ASSERT_EQ(ports({"link", "COM3", pty_.slave()}).exitCode, 0);
  ASSERT_TRUE(fs::create_directories(ports_) || fs::is_directory(ports_));
  ASSERT_EQ(symlink("/dev/ttyUSB-gone", entry("COM8").c_str()), 0);

  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"list"}}) {
    const Result r = ports(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> byPort;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const auto pos = line.find("COM");
      if (line.rfind("  COM", 0) == 0 && pos == 2) byPort[line.substr(2, 4)] = line.substr(6);
    }
    ASSERT_EQ(byPort.size(), 9u) << r.out;
    EXPECT_EQ(byPort["COM3"], " -> " + pty_.slave() + " (link, character device)");
    EXPECT_EQ(byPort["COM1"].rfind(" -> /dev/ttyS0 (default", 0), 0u) << byPort["COM1"];
    EXPECT_EQ(byPort["COM9"].rfind(" -> /dev/ttyS8 (default", 0), 0u) << byPort["COM9"];
    EXPECT_EQ(byPort["COM8"], " -> /dev/ttyUSB-gone (link, target missing)");
    EXPECT_NE(r.out.find(ports_), std::string::npos);
  }
}

TEST_F(PortsCommandTest, WithoutTheVariableTheDirectoryIsUnderHome) {
  const std::string home = tmp_.path() + "/home";
  for (const std::optional<std::string>& unsetOrEmpty :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const Result r =
        run({"link", "COM7", pty_.slave()}, {{"BRONTEVALIS_PORTS", unsetOrEmpty}, {"HOME", home}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linkText(home + "/.config/brontevalis/ports/COM7"), pty_.slave());
  }
}

TEST_F(PortsCommandTest, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--help"}, 0},         {{"-h"}, 0},
      {{"link", "--help"}, 0}, {{"link"}, 2},
      {{"link", "COM3"}, 2},   {{"link", "COM3", "/dev/null", "x"}, 2},
      {{"unlink"}, 2},         {{"unlink", "COM3", "COM4"}, 2},
      {{"list", "COM3"}, 2},   {{"frobnicate"}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = ports(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_NE(r.out.find("usage: brontevalis-ports"), std::string::npos);
      EXPECT_TRUE(r.err.empty());
    } else {
      EXPECT_EQ(lineCount(r.err), 1) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(ports_));
}

}  // namespace
