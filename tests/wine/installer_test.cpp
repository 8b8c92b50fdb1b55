// The installer's round trip under Wine: a silent install per machine, the
// files, the Start-menu shortcut and the entry in the list of installed
// programs; the program starts from there; a silent uninstall leaves nothing
// behind. And the portable zip runs where it is unpacked.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "wine_support.h"

namespace {

using namespace wine_support;

const std::string kKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BrontevalisServiceTool";

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Text as it lies in a shortcut: UTF-16, little end first.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class WineInstaller : public ::testing::Test {
 protected:
  Scene scene;
  std::string programFiles;
  std::string shortcut;

  void SetUp() override {
    ASSERT_TRUE(scene.ready()) << "run by scripts/windows.sh, which sets up Wine";
    programFiles = scene.prefix + "/drive_c/Program Files/Brontevalis service tool";
    shortcut = scene.prefix +
               "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/"
               "Brontevalis service tool.lnk";
  }
  std::string registryValue(const std::string& name) {
    const Ran r = runWine({"reg", "query", kKey, "/v", name});
    if (!r.exitedWith(0)) return "(none)";
    const std::size_t at = r.output.find("REG_");
    if (at == std::string::npos) return "(none)";
    const std::size_t value = r.output.find_first_not_of(' ', r.output.find(' ', at));
    std::string v = r.output.substr(value);
    return v.substr(0, v.find_first_of("\r\n"));
  }
  // Starts a Windows program, waits for its window, closes it as taskkill
  // without /F does, and gives its exit status.
  bool startsAndCloses(const std::string& exe, std::string& why) {
    Child program(tool("wine"), {exe}, ChildOptions{.stdinPipe = false, .stderrApart = true});
    Child search(tool("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "BRONTEVALIS"},
                 ChildOptions{.stdinPipe = false});
    if (!search.waitExit(kWineMs) || search.output().empty()) {
      why = "no window: " + program.errors();
      return false;
    }
    const Ran kill = runWine({"taskkill", "/IM", "Project1.exe"});
    if (!program.waitExit(kWineMs) || !program.exitedWith(0)) {
      why = "did not end with 0: " + kill.output + program.errors();
      return false;
    }
    return true;
  }
};

TEST_F(WineInstaller, ASilentInstallAndUninstallRoundTrip) {
  ASSERT_FALSE(exists(programFiles)) << "installed before the test";
  const Ran install = runWine({scene.exe("brontevalis-tool-1.1-setup.exe"), "/S"});
  ASSERT_TRUE(install.exitedWith(0)) << install.errors;

  EXPECT_TRUE(exists(programFiles + "/Project1.exe"));
  EXPECT_TRUE(exists(programFiles + "/Uninstall.exe"));
  ASSERT_TRUE(exists(shortcut));
  EXPECT_NE(fileBytes(shortcut).find(utf16("Project1.exe")), std::string::npos)
      << "the shortcut leads to the program";
  EXPECT_EQ(registryValue("DisplayName"), "Brontevalis service tool");
  EXPECT_EQ(registryValue("DisplayVersion"), "1.1");
  EXPECT_EQ(registryValue("Publisher"), "The Brontevalis service tool developers");
  EXPECT_EQ(registryValue("UninstallString"),
            "\"C:\\Program Files\\Brontevalis service tool\\Uninstall.exe\"");

  std::string why;
  EXPECT_TRUE(startsAndCloses("C:\\Program Files\\Brontevalis service tool\\Project1.exe", why))
      << why;

  const Ran uninstall =
      runWine({"C:\\Program Files\\Brontevalis service tool\\Uninstall.exe", "/S"});
  EXPECT_TRUE(uninstall.exitedWith(0)) << uninstall.errors;
  // The uninstaller runs on from a copy of itself and returns at once.
  const std::int64_t until = testing_support::nowMs() + kWineMs;
  while (exists(programFiles) && testing_support::nowMs() < until) {
    Child pause(tool("sleep"), {"0.2"}, ChildOptions{.stdinPipe = false});
    pause.waitExit();
  }
  EXPECT_FALSE(exists(programFiles)) << "the program's folder";
  EXPECT_FALSE(exists(shortcut)) << "the shortcut";
  EXPECT_EQ(registryValue("DisplayName"), "(none)") << "the entry in installed programs";
}

TEST_F(WineInstaller, ThePortableZipRunsWhereItIsUnpacked) {
  testing_support::TempDir dir("bv-portable");
  ASSERT_TRUE(dir.ok());
  Child unzip(tool("unzip"),
              {"-q", scene.exe("brontevalis-tool-1.1-portable.zip"), "-d", dir.path()},
              ChildOptions{.stdinPipe = false});
  ASSERT_TRUE(unzip.waitExit() && unzip.exitedWith(0)) << unzip.output();
  const std::string exe = dir.path() + "/brontevalis-tool-1.1/Project1.exe";
  ASSERT_TRUE(exists(exe));
  std::string why;
  EXPECT_TRUE(startsAndCloses(exe, why)) << why;
}

}  // namespace
