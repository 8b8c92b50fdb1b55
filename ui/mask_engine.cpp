#include "ui/mask_engine.h"

#include <algorithm>

namespace ui {

namespace {

bool isDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

}  // namespace

MaskEngine::MaskEngine(std::string_view mask) {
  // Only the layout part and the blank character matter: literals are always
  // kept in the text read, so the "save literals" field is not consulted.
  const std::size_t firstSemi = mask.find(';');
  const std::string_view layout = mask.substr(0, firstSemi);
  for (char c : layout) {
    switch (c) {
      case '!':
        break;
      case '9':
        slots_.push_back(Slot::Optional);
        literal_.push_back('\0');
        break;
      case '0':
        slots_.push_back(Slot::Required);
        literal_.push_back('\0');
        break;
      default:
        slots_.push_back(Slot::Literal);
        literal_.push_back(c);
        break;
    }
  }
  if (firstSemi != std::string_view::npos) {
    const std::size_t secondSemi = mask.find(';', firstSemi + 1);
    if (secondSemi != std::string_view::npos && secondSemi + 1 < mask.size()) {
      blank_ = mask[secondSemi + 1];
    }
  }
  chars_.assign(slots_.size(), '\0');
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == Slot::Literal) chars_[i] = literal_[i];
  }
  savedText_ = text();
}

std::string MaskEngine::text() const {
  std::string out;
  out.reserve(chars_.size());
  for (char c : chars_) out.push_back(c == '\0' ? ' ' : c);
  return out;
}

std::string MaskEngine::displayText() const {
  std::string out;
  out.reserve(chars_.size());
  for (char c : chars_) out.push_back(c == '\0' ? blank_ : c);
  return out;
}

void MaskEngine::setText(std::string_view text) {
  for (int i = 0; i < length(); ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (!isDigitSlot(i)) continue;
    const char c = u < text.size() ? text[u] : ' ';
    chars_[u] = (c >= '0' && c <= '9') ? c : '\0';
  }
  // A text set by the program is the new baseline, as after a fresh focus:
  // it is not an edit by the operator and Escape does not undo it.
  savedText_ = this->text();
  edited_ = false;
  setCursor(cursor_);
}

void MaskEngine::setCursor(int pos) {
  cursor_ = std::clamp(pos, 0, length());
  selStart_ = cursor_;
  selLength_ = 0;
}

void MaskEngine::setSelection(int start, int length) {
  // Wide arithmetic: a selection may come from anywhere, and extreme values
  // must clamp rather than overflow.
  long long from = start;
  long long count = length;
  if (count < 0) {
    from += count;
    count = -count;
  }
  const int begin = static_cast<int>(std::clamp<long long>(from, 0, this->length()));
  const int end = static_cast<int>(std::clamp<long long>(from + count, begin, this->length()));
  selStart_ = begin;
  selLength_ = end - begin;
  // Typing and the "," rule act from the selection's start.
  cursor_ = begin;
}

void MaskEngine::focusIn() {
  savedText_ = text();
  edited_ = false;
}

int MaskEngine::nextDigitSlot(int from) const {
  for (int i = std::max(from, 0); i < length(); ++i) {
    if (isDigitSlot(i)) return i;
  }
  return length();
}

void MaskEngine::clearRange(int start, int length) {
  const int end = std::min(start + length, this->length());
  for (int i = std::max(start, 0); i < end; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (isDigitSlot(i) && chars_[u] != '\0') {
      chars_[u] = '\0';
      edited_ = true;
    }
  }
}

bool MaskEngine::typeChar(char32_t c) {
  const int from = cursor_;
  if (isDigit(c)) {
    const int pos = nextDigitSlot(from);
    if (pos >= length()) return false;  // nothing left to overwrite
    clearRange(selStart_, selLength_);
    chars_[static_cast<std::size_t>(pos)] = static_cast<char>(c);
    edited_ = true;
    setCursor(nextDigitSlot(pos + 1));
    return true;
  }
  // A literal typed ahead of its place jumps over it; digits between stay.
  for (int i = from; i < length(); ++i) {
    const auto lit = static_cast<unsigned char>(literal_[static_cast<std::size_t>(i)]);
    if (slot(i) == Slot::Literal && static_cast<char32_t>(lit) == c) {
      clearRange(selStart_, selLength_);
      setCursor(i + 1);
      return true;
    }
  }
  return false;
}

bool MaskEngine::deleteKey() {
  if (selLength_ > 0) {
    const int start = selStart_;
    clearRange(selStart_, selLength_);
    setCursor(start);
    return true;
  }
  if (cursor_ >= length()) return false;
  // On the fixed "," there is nothing to empty; the cursor stays.
  clearRange(cursor_, 1);
  return true;
}

bool MaskEngine::backspaceKey() {
  if (selLength_ > 0) {
    const int start = selStart_;
    clearRange(selStart_, selLength_);
    setCursor(start);
    return true;
  }
  // Step back over the fixed "," to the digit before it.
  int pos = cursor_ - 1;
  while (pos >= 0 && !isDigitSlot(pos)) --pos;
  if (pos < 0) return false;
  clearRange(pos, 1);
  setCursor(pos);
  return true;
}

bool MaskEngine::escape() {
  if (!edited_) return false;
  const int keep = cursor_;
  setText(savedText_);
  setCursor(keep);
  return true;
}

std::optional<int> MaskEngine::check() {
  if (!edited_) return std::nullopt;
  for (int i = 0; i < length(); ++i) {
    if (slot(i) == Slot::Required && chars_[static_cast<std::size_t>(i)] == '\0') {
      setCursor(i);
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace ui
