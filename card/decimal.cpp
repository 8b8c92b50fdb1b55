#include "card/decimal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "protocol/hex.h"

namespace card {

FormatSettings FormatSettings::fromEnvironment() {
  FormatSettings fs;
  fs.DecimalSeparator = '.';
#ifdef _WIN32
  // The user's regional settings as the user left them: a decimal symbol
  // changed in the control panel counts, not only the locale's default.
  wchar_t symbol[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, symbol, 8) == 2 &&
      symbol[0] > L' ' && symbol[0] < 0x80) {
    fs.DecimalSeparator = static_cast<char>(symbol[0]);
  }
  return fs;
#else
  // A private locale object: the process locale (and so every other
  // conversion in the program) stays as it is.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return fs;
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  if (radix != nullptr && std::strlen(radix) == 1) fs.DecimalSeparator = radix[0];
  freelocale(loc);
  return fs;
#endif
}

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// An exponent this large decides the result whatever the digits (no text
// has that many); clamping keeps the arithmetic in range for absurd inputs.
constexpr long long kExponentClamp = 1000000000000000LL;

}  // namespace

bool TryStrToFloat(const std::string& text, double& value, const FormatSettings& fs) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // Significant digits without leading zeros, and the power of ten that
  // scales them: value = digits × 10^exp10.
  std::string digits;
  long long exp10 = 0;
  bool sawMantissa = false;
  for (; i < n && isDigit(text[i]); ++i) {
    sawMantissa = true;
    if (digits.empty() && text[i] == '0') continue;
    digits.push_back(text[i]);
  }
  if (i < n && text[i] == fs.DecimalSeparator) {
    sawMantissa = true;
    ++i;
    for (; i < n && isDigit(text[i]); ++i) {
      --exp10;
      if (digits.empty() && text[i] == '0') continue;
      digits.push_back(text[i]);
    }
  }
  if (!sawMantissa) return false;

  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    if (i >= n || !isDigit(text[i])) return false;
    long long e = 0;
    for (; i < n && isDigit(text[i]); ++i) {
      if (e < kExponentClamp) e = e * 10 + (text[i] - '0');
    }
    exp10 += expNegative ? -e : e;
  }

  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;

  double magnitude = 0.0;
  if (!digits.empty()) {
    // Decimal position of the leading digit: far outside the double range
    // the answer is known without converting.
    const long long leading = exp10 + static_cast<long long>(digits.size()) - 1;
    if (leading > 400) return false;  // overflows: not a value we can hold
    if (leading >= -400) {
      std::string canonical = digits;
      canonical.push_back('e');
      canonical += std::to_string(exp10);
      const char* first = canonical.data();
      const char* last = first + canonical.size();
      auto [ptr, ec] = std::from_chars(first, last, magnitude, std::chars_format::scientific);
      if (ec == std::errc::result_out_of_range) {
        if (leading > 0) return false;
        magnitude = 0.0;  // below the smallest subnormal
      } else if (ec != std::errc() || ptr != last) {
        return false;
      }
      if (std::isinf(magnitude)) return false;
    }
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

double StrToFloat(const std::string& text, const FormatSettings& fs) {
  double value = 0.0;
  if (!TryStrToFloat(text, value, fs)) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
  }
  return value;
}

std::string FloatToStr(double value, const FormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0.0) return "0";  // negative zero included

  // Fifteen significant digits, correctly rounded and locale-free:
  // "d.dddddddddddddde±x".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  if (ec != std::errc()) return "0";  // cannot happen with this buffer
  const std::string sci(buf, end);

  std::size_t pos = 0;
  std::string sign;
  if (sci[pos] == '-') {
    sign = "-";
    ++pos;
  }
  const std::size_t ePos = sci.find('e', pos);
  std::string digits;
  for (std::size_t k = pos; k < ePos; ++k) {
    if (isDigit(sci[k])) digits.push_back(sci[k]);
  }
  const int exponent = std::stoi(sci.substr(ePos + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const std::string sep(1, fs.DecimalSeparator);
  std::string out = sign;
  if (exponent >= 15 || exponent < -5) {
    // Outside what a 15-digit fixed form shows: the classic general form,
    // mantissa "E" exponent, with a "-" only for negative exponents and no
    // padding ("1E15", "1,5E-10"). Amounts and prices never come here.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += sep + digits.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  if (exponent >= 0) {
    const auto intLen = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + sep + digits.substr(intLen);
    }
  } else {
    out += "0" + sep + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::int32_t StrToInt(const std::string& text) {
  const auto fail = [&text]() -> std::int32_t {
    throw EConvertError("'" + text + "' is not a valid integer value");
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return fail();
  // Accumulate as a negative number so that the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t acc = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return fail();
    acc = acc * 10 - (text[i] - '0');
    if (acc < kMin) return fail();
  }
  if (!negative) {
    acc = -acc;
    if (acc > std::numeric_limits<std::int32_t>::max()) return fail();
  }
  return static_cast<std::int32_t>(acc);
}

std::string IntToHex(std::int32_t value, int digits) {
  // Negative values show their 32-bit two's complement, as a register would.
  auto u = static_cast<std::uint32_t>(value);
  std::string out;
  do {
    out.insert(out.begin(), protocol::hexDigit(u));
    u >>= 4;
  } while (u != 0);
  if (static_cast<int>(out.size()) < digits) {
    out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
  }
  return out;
}

}  // namespace card
