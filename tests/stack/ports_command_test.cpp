// The brontevalis-ports program run as a child process against a temporary
// ports directory, with pseudo-terminals standing in for serial devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "serial/posix/port_names.h"
#include "support/posix_helpers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::EnvGuard;
using testing_support::linkTarget;
using testing_support::PtyPair;
using testing_support::TempDir;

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
  Child program(programPath(), args,
                {.env = env, .cwd = cwd, .stdinPipe = false, .stderrApart = true});
  Result r;
  if (program.waitExit(10'000)) {
    r.exitCode = WIFEXITED(program.status()) ? WEXITSTATUS(program.status()) : -1;
  }
  r.out = program.output();
  r.err = program.errors();
  return r;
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
    ASSERT_FALSE(pty_.slavePath().empty()) << "no pseudo-terminal";
    ports_ = tmp_.path() + "/config/ports";
  }
  Result ports(const std::vector<std::string>& args, const std::string& cwd = "/") {
    return run(args, {{"BRONTEVALIS_PORTS", ports_}}, cwd);
  }
  std::string entry(const std::string& com) const { return ports_ + "/" + com; }

  TempDir tmp_{"ports-test"};
  PtyPair pty_;
  std::string ports_;  // not created: link must make it
};

TEST_F(PortsCommandTest, LinkCreatesTheDirectoryAndTheDriverOpensThePty) {
  const Result r = ports({"link", "COM3", pty_.slavePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(linkTarget(entry("COM3")), pty_.slavePath());

  // The serial layer resolves COM3 through the same directory, and bytes
  // written there arrive at the pseudo-terminal.
  std::optional<std::string> path;
  {
    EnvGuard guard("BRONTEVALIS_PORTS");
    setenv("BRONTEVALIS_PORTS", ports_.c_str(), 1);
    path = serial::devicePathFor("COM3");
  }
  ASSERT_EQ(path, entry("COM3"));
  const int fd = open(path->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "$04*", 4), 4);
  close(fd);
  pollfd p{pty_.master().fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[16] = {};
  EXPECT_GT(read(pty_.master().fd(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf).substr(0, 4), "$04*");
}

TEST_F(PortsCommandTest, NamesOtherThanCom1ToCom9AreRefused) {
  for (const char* name : {"COM10", "com3", "COM0", "COM", "COM03", " COM3", "COM3 ", "COMX", ""}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    const Result linked = ports({"link", name, pty_.slavePath()});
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
  PtyPair second;
  ASSERT_FALSE(second.slavePath().empty());
  ASSERT_EQ(ports({"link", "COM3", pty_.slavePath()}).exitCode, 0);
  const Result replaced = ports({"link", "COM3", second.slavePath()});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(linkTarget(entry("COM3")), second.slavePath());
  // A dangling link (the device unplugged) is still ours to replace.
  ASSERT_EQ(unlink(entry("COM3").c_str()), 0);
  ASSERT_EQ(symlink("/dev/ttyUSB-gone", entry("COM3").c_str()), 0);
  ASSERT_EQ(ports({"link", "COM3", pty_.slavePath()}).exitCode, 0);
  EXPECT_EQ(linkTarget(entry("COM3")), pty_.slavePath());
  // No temporary names are left behind by the swap.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(ports_)) ++entries;
  EXPECT_EQ(entries, 1);

  // A file someone put in the directory is not ours: left as it was.
  std::ofstream(entry("COM4")) << "keep";
  const Result refused = ports({"link", "COM4", pty_.slavePath()});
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
  ASSERT_EQ(symlink(pty_.slavePath().c_str(), alias.c_str()), 0);
  ASSERT_EQ(ports({"link", "COM5", alias}).exitCode, 0);
  EXPECT_EQ(linkTarget(entry("COM5")), alias);

  // A relative name is taken from where the command ran; stored relative, it
  // would be read from the ports directory and point nowhere.
  const fs::path slave(pty_.slavePath());
  const Result r = ports({"link", "COM6", slave.filename().string()}, slave.parent_path().string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(linkTarget(entry("COM6")), pty_.slavePath());
}

TEST_F(PortsCommandTest, UnlinkRemovesOnlyLinks) {
  ASSERT_EQ(ports({"link", "COM3", pty_.slavePath()}).exitCode, 0);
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
  TempDir other("ports-test");
  const Result none = run({"unlink", "COM1"}, {{"BRONTEVALIS_PORTS", other.path() + "/absent"}});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(lineCount(none.err), 1) << none.err;
}

TEST_F(PortsCommandTest, ListShowsLinksAndDefaults) {
  ASSERT_EQ(ports({"link", "COM3", pty_.slavePath()}).exitCode, 0);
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
    EXPECT_EQ(byPort["COM3"], " -> " + pty_.slavePath() + " (link, character device)");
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
    const Result r = run({"link", "COM7", pty_.slavePath()},
                         {{"BRONTEVALIS_PORTS", unsetOrEmpty}, {"HOME", home}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(linkTarget(home + "/.config/brontevalis/ports/COM7"), pty_.slavePath());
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
