// Fuzz target for the decimal text conversion of amounts and prices. The
// first byte picks the decimal separator ("," or ".") and how the rest is
// read: as raw text, as text over the masked fields' alphabet (digits, space,
// ","), or as a full amount or price field layout. Every text must convert or
// fail cleanly, StrToFloat must agree with TryStrToFloat, every value must
// survive FloatToStr and back, and texts a masked field can hold must convert
// exactly as a plain reading of their digits says.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "card/decimal.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "decimal_fuzz: %s (text '%s')\n", what, text.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& text) {
  if (!ok) fail(what, text);
}

// What a masked-field text converts to with separator `sep`, read plainly:
// spaces around, digits, at most one ","; nullopt if it does not convert.
// Only for texts over "0123456789 ,".
std::optional<double> plainReading(const std::string& text, char sep) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::nullopt;  // no digit and no separator
  const std::size_t e = text.find_last_not_of(' ') + 1;
  const std::string core = text.substr(b, e - b);
  std::string intPart, fracPart;
  bool sawSep = false;
  for (char c : core) {
    if (c >= '0' && c <= '9') {
      (sawSep ? fracPart : intPart).push_back(c);
    } else if (c == ',' && sep == ',' && !sawSep) {
      sawSep = true;
    } else {
      return std::nullopt;  // a space inside, a second ",", or "," not the separator
    }
  }
  const std::string plain =
      (intPart.empty() ? "0" : intPart) + "." + (fracPart.empty() ? "0" : fracPart);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  if (ec != std::errc() || ptr != plain.data() + plain.size()) return std::nullopt;
  return v;
}

void checkFormatted(const std::string& s, double v, char sep, const std::string& input) {
  check(!s.empty(), "empty text for a number", input);
  check(s[0] != '+', "a '+' in front", input);
  const char other = sep == ',' ? '.' : ',';
  check(s.find(other) == std::string::npos, "the other separator in the text", input);
  check(s.find(' ') == std::string::npos, "a space in the text", input);
  for (char c : s) {
    check((c >= '0' && c <= '9') || c == '-' || c == 'E' || c == sep,
          "a character other than digits, sign, exponent and separator", input);
  }
  const std::size_t ePos = s.find('E');
  const std::string mantissa = s.substr(0, ePos);
  check(mantissa.back() != sep, "the separator ends the number", input);
  if (mantissa.find(sep) != std::string::npos) {
    check(mantissa.back() != '0', "trailing zeros after the separator", input);
  }
  const double a = std::fabs(v);
  // The values this system shows (amounts and prices) never take an exponent.
  if (a >= 0.01 && a < 1e9)
    check(ePos == std::string::npos, "an exponent for a plain value", input);
}

void run(const std::string& text, char sep, bool maskedAlphabet) {
  const card::FormatSettings fs{sep};
  double v = 12345.0;
  const bool ok = card::TryStrToFloat(text, v, fs);

  // StrToFloat: the same answer, or the system's error text.
  try {
    const double w = card::StrToFloat(text, fs);
    check(ok, "StrToFloat took a text TryStrToFloat refused", text);
    check(w == v || (std::isnan(w) && std::isnan(v)), "StrToFloat gave another value", text);
  } catch (const card::EConvertError& e) {
    check(!ok, "StrToFloat refused a text TryStrToFloat took", text);
    // what() is a C string: a NUL in the text ends the message there.
    const std::string message = "'" + text + "' is not a valid floating point value";
    check(std::string(e.what()) == message.substr(0, message.find('\0')), "wrong error text", text);
  }

  if (maskedAlphabet) {
    const std::optional<double> expected = plainReading(text, sep);
    check(ok == expected.has_value(), "a field text converts other than its plain reading", text);
    if (ok) check(v == *expected, "a field text converts to another value", text);
  }
  if (!ok) return;
  check(std::isfinite(v), "a converted value is not finite", text);

  const std::string s = card::FloatToStr(v, fs);
  checkFormatted(s, v, sep, text);
  double back = 0;
  if (!card::TryStrToFloat(s, back, fs)) {
    // Fifteen digits round the very largest doubles up past the largest
    // double; such a text then no longer converts. Nothing else may fail.
    const std::string top = std::string("1") + sep + "79769313486232E308";
    const std::string mag = (!s.empty() && s[0] == '-') ? s.substr(1) : s;
    check(mag == top, "a formatted value does not convert back", text);
    return;
  }
  if (v == 0) {
    check(back == 0, "zero came back as something else", text);
  } else {
    check(std::fabs(back - v) <= 1e-9 * std::fabs(v), "the value did not survive the round trip",
          text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t head = data[0];
  const char sep = (head & 0x04) ? '.' : ',';
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  static const char kAlphabet[] = "0123456789 ,";
  static const char kDigitPositions[] = "0123456789 ";

  std::string text;
  switch (head % 3) {
    case 0:  // raw text
      text.assign(reinterpret_cast<const char*>(rest), n);
      run(text, sep, false);
      break;
    case 1:  // over the masked fields' alphabet
      for (std::size_t i = 0; i < n; ++i) text.push_back(kAlphabet[rest[i] % 12]);
      run(text, sep, true);
      break;
    default: {  // a full field: "999,99" for an amount, "99,99" for a price
      const bool amount = (head & 0x08) == 0;
      const std::string layout = amount ? "999,99" : "99,99";
      std::size_t k = 0;
      for (char c : layout) {
        if (c == ',') {
          text.push_back(',');
        } else {
          text.push_back(k < n ? kDigitPositions[rest[k] % 11] : ' ');
          ++k;
        }
      }
      run(text, sep, true);
      break;
    }
  }
  return 0;
}
