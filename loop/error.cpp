/*
 * Shows a std::exception escaping an event handler as a modal error box titled with the
 * application title.
 */
#include "loop/error.h"

#include <exception>

namespace loop {

std::string errorBoxText(const std::string& message) {
  // Compared as unsigned, so "Port busy" gains "." while text ending in ".", "!" or "," stays as
  // is.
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

void dispatch(System& system, const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    showError(system, e.what());
  }
}

}  // namespace loop
