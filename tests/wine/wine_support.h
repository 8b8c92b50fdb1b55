#pragma once
// Driving the Windows build under Wine from a Linux test: where things are,
// running Windows programs, and their interactive helpers. scripts/windows.sh
// sets the scene: the prefix (WINEPREFIX, with COM1 … COM9 mapped to the
// ports folder BV_WINE_PORTS), the cross build (BV_BUILD_WIN), a virtual
// display with a window manager's stand-in (DISPLAY), a running wine server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/posix_helpers.h"

namespace wine_support {

using testing_support::Child;
using testing_support::ChildOptions;

// Windows programs start in well under a second with a running wine server;
// this bounds a broken one.
constexpr int kWineMs = 30000;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// A program of the system by its name, found on PATH as a shell would.
inline std::string tool(const std::string& name) {
  std::istringstream path(env("PATH"));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

struct Scene {
  std::string buildWin = env("BV_BUILD_WIN");
  std::string ports = env("BV_WINE_PORTS");
  std::string prefix = env("WINEPREFIX");
  std::string display = env("DISPLAY");

  bool ready() const {
    return !buildWin.empty() && !ports.empty() && !prefix.empty() && !display.empty();
  }
  std::string exe(const std::string& relative) const { return buildWin + "/" + relative; }
};

// A Windows program under Wine, collected to its end.
struct Ran {
  int status = -1;
  std::string output;
  std::string errors;
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

inline Ran runWine(const std::vector<std::string>& args, int timeoutMs = kWineMs) {
  Child c(tool("wine"), args, ChildOptions{.stdinPipe = false, .stderrApart = true});
  Ran r;
  if (!c.waitExit(timeoutMs)) {
    c.terminate();
    r.errors = "(still running after the bound)";
    return r;
  }
  r.status = c.status();
  r.output = c.output();
  r.errors = c.errors();
  return r;
}

// The line that starts with `prefix` at or after `from` in a child's output
// (without its line break); empty when none came within the bound.
inline std::string lineAfter(Child& c, const std::string& prefix, std::size_t& from,
                             int timeoutMs = kWineMs) {
  const std::size_t at = c.waitFor(prefix, from, timeoutMs);
  if (at == std::string::npos) return {};
  const std::size_t start = at - prefix.size();
  const std::size_t eol = c.waitFor("\n", start, timeoutMs);
  if (eol == std::string::npos) return {};
  from = eol;
  return c.output().substr(start, eol - 1 - start);
}

// The COM helper (tests/wine/win/com_probe.cpp): one command, one answer.
class ComProbe {
 public:
  explicit ComProbe(const Scene& scene)
      : child_(tool("wine"), {scene.exe("tests/com_probe.exe")},
               ChildOptions{.stderrApart = true}) {}
  std::string ask(const std::string& command) {
    child_.say(command);
    const std::string word = command.substr(0, command.find(' '));
    return lineAfter(child_, word + " ", from_);
  }
  bool quit() {
    child_.say("quit");
    return child_.waitExit(kWineMs) && child_.exitedWith(0);
  }
  Child& child() { return child_; }

 private:
  Child child_;
  std::size_t from_ = 0;
};

// One control of another program's window, read black-box by the texts
// helper (tests/wine/win/window_texts.cpp).
struct Shown {
  std::string cls;
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = false;
  std::string text;
};

inline std::vector<Shown> windowTexts(const Scene& scene, const std::string& title) {
  const Ran r = runWine({scene.exe("tests/window_texts.exe"), title});
  std::vector<Shown> out;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Shown s;
    int visible = 0;
    if (!(fields >> s.cls >> s.left >> s.top >> s.width >> s.height >> visible)) continue;
    s.visible = visible != 0;
    std::getline(fields, s.text);
    if (!s.text.empty() && s.text.front() == ' ') s.text.erase(0, 1);
    out.push_back(s);
  }
  return out;
}

// The text of the control of class `cls` at (left, top) in the window's
// client area; "(none)" when there is none.
inline std::string textAt(const std::vector<Shown>& shown, const std::string& cls, int left,
                          int top) {
  for (const Shown& s : shown) {
    if (s.cls == cls && s.left == left && s.top == top) return s.text;
  }
  return "(none)";
}

}  // namespace wine_support
