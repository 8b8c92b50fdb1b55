#pragma once
// Errors raised by operations: they abandon the operation and are shown in a
// modal box; the program carries on.
#include <functional>
#include <stdexcept>
#include <string>

#include "loop/system.h"

namespace loop {

// "." is appended when the text's last character sorts after ".".
std::string errorBoxText(const std::string& message);

void showError(System& system, const std::string& message);

// Runs an event handler the way the window system does: an error it raises
// ends it and is shown; nothing propagates into the event loop.
void dispatch(System& system, const std::function<void()>& handler);

}  // namespace loop
