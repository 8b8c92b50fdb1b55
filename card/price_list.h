#pragma once
// The price list block: eight prices in hundredths, four upper-case hex
// digits each, in slot order.
#include <array>
#include <string>

#include "card/decimal.h"

namespace card {

// text → number → ×100 → shortest text → integer → four hex digits.
// Throws EConvertError naming the text when it does not convert.
std::string encodePrice(const std::string& fieldText, const FormatSettings& fs);

// Slot order; stops at the first failing field (its error propagates).
std::string encodePriceBlock(const std::array<std::string, 8>& fieldTexts,
                             const FormatSettings& fs);

// The new amount after a top-up: stored converted first, then the top-up;
// the sum in the shortest form.
std::string topUpText(const std::string& stored, const std::string& topUp,
                      const FormatSettings& fs);

}  // namespace card
