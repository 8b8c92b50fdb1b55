#include "card/price_list.h"

namespace card {

std::string encodePrice(const std::string& fieldText, const FormatSettings& fs) {
  const double price = StrToFloat(fieldText, fs);
  // Through the shortest decimal text rather than a cast: 0,29 × 100 is
  // 28.999… in binary, and its 15-digit text is the intended 29.
  const std::int32_t hundredths = StrToInt(FloatToStr(price * 100, fs));
  // A slot holds an unsigned 16-bit count; anything else would not fit the
  // four digits and would shift every later slot of the block.
  if (hundredths < 0 || hundredths > 0xFFFF) {
    throw EConvertError("'" + fieldText + "' is not a valid price value");
  }
  return IntToHex(hundredths, 4);
}

std::string encodePriceBlock(const std::array<std::string, 8>& fieldTexts,
                             const FormatSettings& fs) {
  std::string block;
  block.reserve(32);
  for (const std::string& text : fieldTexts) block += encodePrice(text, fs);
  return block;
}

std::string topUpText(const std::string& stored, const std::string& topUp,
                      const FormatSettings& fs) {
  const double storedValue = StrToFloat(stored, fs);
  const double topUpValue = StrToFloat(topUp, fs);
  return FloatToStr(storedValue + topUpValue, fs);
}

}  // namespace card
