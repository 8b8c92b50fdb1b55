// The files behind the port names: the name check, the exclusive open with
// its reasons, the ports directory and the link swap, on real files and
// pseudo-terminals in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/posix/port_files.h"
#include "support/posix_helpers.h"

namespace {

namespace fs = std::filesystem;
using serial::posix::closeExclusive;
using serial::posix::isComName;
using serial::posix::makeDirectories;
using serial::posix::openExclusive;
using serial::posix::removeLinkTo;
using serial::posix::replaceLink;
using testing_support::linkTarget;
using testing_support::PtyPair;
using testing_support::TempDir;

// Names are sorted because directory_iterator gives no fixed order, so the result can be compared
// with a literal vector. This overload throws if the directory cannot be read.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only COM1 to COM9 pass. The rejected names each differ from a valid one in a single way: empty,
// no digit, zero, two digits, a leading zero, lower or mixed case, padding, a non-digit, or
// another prefix.
TEST(PortFiles, OnlyCom1ToCom9AreComNames) {
  for (char n = '1'; n <= '9'; ++n) EXPECT_TRUE(isComName(std::string("COM") + n));
  for (const char* name : {"", "COM", "COM0", "COM10", "COM01", "com1", "Com1", "COM1 ", " COM1",
                           "COMa", "COM:", "LPT1"}) {
    EXPECT_FALSE(isComName(name)) << "'" << name << "'";
  }
}

TEST(PortFiles, AnExclusiveOpenSaysWhyItCannotBeHad) {
  TempDir tmp("port-files");
  const std::string plain = tmp.path() + "/plain";
  { std::ofstream(plain) << "x"; }
  PtyPair busy;
  ASSERT_TRUE(busy.ok());
  // While `holder` keeps the pseudo-terminal held, the last case meets a device that is already
  // taken.
  const int holder = openExclusive(busy.slavePath());
  ASSERT_GE(holder, 0);

  // Each reason is matched as a substring, so the system's error text may follow the expected
  // part. For the busy device only the path is required, because the wording depends on which
  // check refused the open.
  const struct {
    std::string path;
    std::string says;
  } kCases[] = {
      {tmp.path() + "/missing", "cannot open " + tmp.path() + "/missing: No such file"},
      {plain, plain + " is not a serial device"},
      {tmp.path(), "cannot open " + tmp.path() + ": Is a directory"},
      // Without privileges TIOCEXCL refuses the open itself; root gets
      // through that, but not past the lock.
      {busy.slavePath(), busy.slavePath()},
  };
  for (const auto& c : kCases) {
    std::string why;
    EXPECT_EQ(openExclusive(c.path, &why), -1) << c.path;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
  // Opening again after the close shows that the device was released, not just the descriptor.
  closeExclusive(holder);
  const int again = openExclusive(busy.slavePath());
  EXPECT_GE(again, 0) << "closing let go of both locks";
  closeExclusive(again);
  closeExclusive(-1);  // nothing to do, and no harm
}

TEST(PortFiles, ARefusedOpenLeavesAnotherProgramsMarkInPlace) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // This open sets the exclusive mark directly, as a program outside this code would, without
  // openExclusive.
  const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);

  std::string why;
  EXPECT_EQ(openExclusive(pty.slavePath(), &why), -1);
  EXPECT_NE(why.find(pty.slavePath()), std::string::npos) << why;
  int exclusive = 0;
  // TIOCGEXCL, read back on the other program's descriptor, shows that the refused open did not
  // clear that program's mark.
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0);

  // A program that locks without the mark is refused as well.
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  // With only an flock held and the mark cleared, the refusal must come from the lock check, and
  // it gives the exact "in use" wording.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(openExclusive(pty.slavePath(), &why), -1);
  EXPECT_EQ(why, pty.slavePath() + " is in use by another program");
  ::close(other);
}

TEST(PortFiles, DirectoriesAreMadeForTheOwnerToWriteOnly) {
  TempDir tmp("port-files");
  const std::string deep = tmp.path() + "/config/brontevalis/ports";
  // A zero umask means the 0755 below comes from makeDirectories itself and not from the test
  // process's mask. The mask is restored before the ASSERT, so a failure cannot leave it changed.
  const mode_t oldMask = umask(0);
  const bool made = makeDirectories(deep);
  umask(oldMask);
  ASSERT_TRUE(made);
  for (const std::string& dir : {tmp.path() + "/config", deep}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  EXPECT_TRUE(makeDirectories(deep + "/")) << "an existing directory is fine";

  const std::string file = tmp.path() + "/file";
  { std::ofstream(file) << "x"; }
  std::string why;
  EXPECT_FALSE(makeDirectories(file, &why));
  EXPECT_EQ(why, file + " is not a directory");
  EXPECT_FALSE(makeDirectories(file + "/below", &why));
  // Only the prefix is fixed; the system's error text follows it.
  EXPECT_EQ(why.rfind("cannot create " + file + "/below: ", 0), 0u) << why;
  EXPECT_FALSE(makeDirectories("", &why));
}

TEST(PortFiles, ALinkIsSwappedInOneStepAndRemovedOnlyByItsOwner) {
  TempDir tmp("port-files");
  const std::string link = tmp.path() + "/COM3";
  ASSERT_TRUE(replaceLink(link, "/dev/pts/first"));
  EXPECT_EQ(linkTarget(link), "/dev/pts/first");
  ASSERT_TRUE(replaceLink(link, "relative/target")) << "kept as given";
  EXPECT_EQ(linkTarget(link), "relative/target");
  // After two swaps the directory holds only COM3, so the swap left no temporary name behind.
  EXPECT_EQ(entriesOf(tmp.path()), std::vector<std::string>{"COM3"}) << "nothing left beside it";

  std::string why;
  EXPECT_FALSE(replaceLink(tmp.path() + "/missing/COM4", "/dev/null", &why));
  EXPECT_EQ(why.rfind("cannot create a link in " + tmp.path() + "/missing: ", 0), 0u) << why;
  fs::create_directory(tmp.path() + "/COM5");
  EXPECT_FALSE(replaceLink(tmp.path() + "/COM5", "/dev/null", &why));
  EXPECT_EQ(why.rfind("cannot replace " + tmp.path() + "/COM5: ", 0), 0u) << why;
  EXPECT_EQ(entriesOf(tmp.path()), (std::vector<std::string>{"COM3", "COM5"}))
      << "a failed swap leaves nothing behind";

  // removeLinkTo compares the link's current target with the one given. Here the link now points
  // to "relative/target", so the removal is refused and the link stays.
  EXPECT_FALSE(removeLinkTo(link, "/dev/pts/first")) << "taken over meanwhile";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(removeLinkTo(link, "relative/target"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(removeLinkTo(tmp.path() + "/COM5", "")) << "a directory is no link";
}

}  // namespace
