#pragma once
#include <optional>
#include <string>

#include "card/decimal.h"

namespace testing_support {

// The message a failed conversion carries, or nothing when it converted.
template <typename F>
std::optional<std::string> errorOf(F&& f) {
  try {
    f();
  } catch (const card::EConvertError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace testing_support
