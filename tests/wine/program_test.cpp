// Project1.exe end to end under Wine on the virtual display: reader-sim as
// COM1, a real click on the connect button, the polling cycle on the line,
// the card in the window read black-box by another Windows program through
// the window-text messages, and the ways Windows asks a program to end.
//
// A console's close and Ctrl+C reach only a program attached to a console,
// which Project1.exe, a GUI program, is not; win32_tests gives the
// application a console of its own and sends it Ctrl+C. A SIGTERM ends a
// Wine process outright, without any message reaching the program: there is
// nothing to test on the program's side.
#include <functional>
#include <string>
#include <vector>

#include "wine_support.h"

namespace {

using namespace wine_support;

constexpr const char* kTitle = "BRONTEVALIS";

class WineProgram : public ::testing::Test {
 protected:
  Scene scene;

  void SetUp() override {
    ASSERT_TRUE(scene.ready()) << "run by scripts/windows.sh, which sets up Wine";
  }

  // The program's X window, once it is shown.
  std::string waitWindow() {
    Child search(tool("xdotool"), {"search", "--sync", "--onlyvisible", "--name", kTitle},
                 ChildOptions{.stdinPipe = false});
    if (!search.waitExit(kWineMs)) return {};
    const std::string& out = search.output();
    return out.substr(0, out.find('\n'));
  }
  // A real click: the pointer moves there and the button goes down and up.
  void click(const std::string& window, int x, int y) {
    Child c(tool("xdotool"),
            {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"},
            ChildOptions{.stdinPipe = false});
    ASSERT_TRUE(c.waitExit(kWineMs));
  }
  // What the window shows, once `done` holds for it (bounded).
  std::vector<Shown> textsWhen(const std::function<bool(const std::vector<Shown>&)>& done) {
    std::vector<Shown> shown;
    const std::int64_t until = testing_support::nowMs() + kWineMs;
    do {
      shown = windowTexts(scene, kTitle);
      if (done(shown)) break;
    } while (testing_support::nowMs() < until);
    return shown;
  }
  Child startProgram(const std::string& exe) {
    return Child(tool("wine"), {exe}, ChildOptions{.stdinPipe = false, .stderrApart = true});
  }
  // What taskkill without /F does: WM_CLOSE to the program's windows.
  void closeByTaskkill() {
    const Ran r = runWine({"taskkill", "/IM", "Project1.exe"});
    EXPECT_TRUE(r.exitedWith(0)) << r.output << r.errors;
  }
};

// The connect button's middle, in the window's client area: the port group
// at (7, 14), the button at (86, 12) in it, 76 x 25.
constexpr int kConnectX = 7 + 86 + 38;
constexpr int kConnectY = 14 + 12 + 12;

TEST_F(WineProgram, ARealClickConnectsAndTheCardShowsInTheWindow) {
  Child sim = testing_support::startReaderSim(scene.ports, {"--as", "COM1"});
  ASSERT_NE(sim.waitFor("COM1 ->"), std::string::npos) << sim.output();
  Child program = startProgram(scene.exe("app/Project1.exe"));
  const std::string window = waitWindow();
  ASSERT_FALSE(window.empty()) << program.errors();

  // Right after start: not connected, nothing on the line.
  const std::vector<Shown> start = windowTexts(scene, kTitle);
  EXPECT_EQ(textAt(start, "msctls_statusbar32", 0, 409), "Program do testowania czytników KOR");
  EXPECT_EQ(textAt(start, "Edit", 272, 32), "NO TAG");

  click(window, kConnectX, kConnectY);
  std::size_t at = sim.waitFor("host -> sim  $1201*");
  ASSERT_NE(at, std::string::npos) << "the first frame after connecting\n" << sim.output();
  // The polling cycle, a whole pass with a card in the field.
  for (const char* frame : {"$04*", "$03*", "$13*", "$0A0802*", "$0508*"}) {
    at = sim.waitFor(std::string("host -> sim  ") + frame, at);
    ASSERT_NE(at, std::string::npos) << frame << "\n" << sim.output();
  }

  const std::vector<Shown> shown = textsWhen([](const std::vector<Shown>& s) {
    return textAt(s, "Edit", 376, 32) == "0x DEADBEEF" &&
           textAt(s, "Edit", 380, 88).find("BLOK: 08") != std::string::npos;
  });
  EXPECT_EQ(textAt(shown, "Edit", 272, 32), "08") << "the card type";
  EXPECT_EQ(textAt(shown, "Edit", 376, 32), "0x DEADBEEF") << "the UID";
  EXPECT_NE(
      textAt(shown, "Edit", 380, 88).find("BLOK: 08->    4252 4F4E 5445 5641 4C49 532D 3030 3031"),
      std::string::npos)
      << "the block view";
  EXPECT_EQ(textAt(shown, "msctls_statusbar32", 0, 409), "Połączony   -----<>-----  XXX");

  closeByTaskkill();
  ASSERT_TRUE(program.waitExit(kWineMs));
  EXPECT_TRUE(program.exitedWith(0)) << program.errors();
}

TEST_F(WineProgram, TheEndOfTheSessionEndsItAsTheCloseBoxDoes) {
  Child sim = testing_support::startReaderSim(scene.ports, {"--as", "COM1"});
  ASSERT_NE(sim.waitFor("COM1 ->"), std::string::npos) << sim.output();
  Child program = startProgram(scene.exe("app/Project1.exe"));
  const std::string window = waitWindow();
  ASSERT_FALSE(window.empty()) << program.errors();
  click(window, kConnectX, kConnectY);
  ASSERT_NE(sim.waitFor("host -> sim  $1201*"), std::string::npos) << sim.output();

  const Ran end = runWine({"wineboot", "--end-session"});
  EXPECT_TRUE(end.exitedWith(0)) << end.errors;
  ASSERT_TRUE(program.waitExit(kWineMs));
  EXPECT_TRUE(program.exitedWith(0)) << program.errors();
}

}  // namespace
