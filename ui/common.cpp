/*
 * Helpers for the window layer: readable names for colours, the program's title taken from its
 * executable path, and the error path that shows an exception escaping an event handler as an
 * error box titled with that title.
 */
#include <unistd.h>

#include <array>
#include <cctype>
#include <exception>

#include "ui/error.h"
#include "ui/form_def.h"
#include "ui/system.h"
#include "ui/types.h"

namespace ui {

// Each listed colour maps to its enumerator's spelling; any other value, such as an integer cast
// to Color, gives "?".
const char* colorName(Color c) {
  switch (c) {
    case Color::Default:
      return "Default";
    case Color::clRed:
      return "clRed";
    case Color::clMenu:
      return "clMenu";
    case Color::clBlack:
      return "clBlack";
    case Color::clSilver:
      return "clSilver";
    case Color::clLime:
      return "clLime";
    case Color::clYellow:
      return "clYellow";
    case Color::clBlue:
      return "clBlue";
    case Color::cl3DLight:
      return "cl3DLight";
    case Color::clBackground:
      return "clBackground";
    case Color::clWindowText:
      return "clWindowText";
    case Color::clWindow:
      return "clWindow";
    case Color::clBtnFace:
      return "clBtnFace";
  }
  return "?";
}

// Keeps what follows the last slash, cuts at the first dot, then lowercases all but the first
// character: "/opt/x/MyApp.Bin.exe" gives "Myapp".
std::string titleFromExecutablePath(const std::string& path) {
  std::string name = path;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  if (auto dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  for (std::size_t i = 1; i < name.size(); ++i) {
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  }
  return name;
}

std::string currentApplicationTitle() {
  std::array<char, 4096> buf{};
  // readlink writes no terminator, so n bounds the string; on failure or an empty result the title
  // is "Project1".
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "Project1";
  return titleFromExecutablePath(std::string(buf.data(), static_cast<std::size_t>(n)));
}

const ControlDef* FormDef::find(const std::string& controlName) const {
  for (const auto& c : controls) {
    if (c.name == controlName) return &c;
  }
  return nullptr;
}

std::string errorBoxText(const std::string& message) {
  // A period is added only when the last byte sorts above '.', as letters, digits and UTF-8 bytes
  // do: "Wrong input" becomes "Wrong input."; "Done." and an empty message stay as they are.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void showError(System& system, const std::string& message) {
  MessageBoxRequest box;
  box.text = errorBoxText(message);
  box.title = system.applicationTitle();
  box.icon = MsgIcon::Error;
  system.messageBox(box);
}

// An empty handler does nothing; a std::exception escaping the handler becomes an error box, and
// any other exception passes on.
void dispatch(System& system, const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    showError(system, e.what());
  }
}

}  // namespace ui
