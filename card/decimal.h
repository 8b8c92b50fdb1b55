#pragma once
// Decimal text conversion with the regional decimal separator: our own
// parser and formatter, independent of the process's C locale.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace card {

struct FormatSettings {
  char DecimalSeparator = ',';
  // The separator of the user's regional settings (LC_ALL / LC_NUMERIC /
  // LANG, as the C library resolves them), without touching the process
  // locale; on Windows the decimal symbol of the user's regional settings.
  // Falls back to "." when the locale names a multi-byte separator or cannot
  // be loaded.
  static FormatSettings fromEnvironment();
};

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Spaces skipped before and after; optional sign; digits; optional
// separator and digits; optional exponent ("E"/"e", optional sign, digits).
// At least one digit or the separator; a lone separator converts to 0.
// Anything else throws EConvertError("'<text>' is not a valid floating point value").
double StrToFloat(const std::string& text, const FormatSettings& fs);
bool TryStrToFloat(const std::string& text, double& value, const FormatSettings& fs);

// At most 15 significant digits, shortest form: no trailing zeros, no
// separator for a whole number, no thousands separator; exponent form only
// outside the range a 15-digit fixed form can show.
std::string FloatToStr(double value, const FormatSettings& fs);

// Decimal integer text (optional sign, digits, surrounding spaces are not
// allowed) to a signed 32-bit value; throws EConvertError
// ("'<text>' is not a valid integer value").
std::int32_t StrToInt(const std::string& text);

// Upper-case hexadecimal, zero-padded on the left to at least `digits`.
std::string IntToHex(std::int32_t value, int digits);

}  // namespace card
