// Fuzz target for the masked number fields: random key sequences on the
// amount and the price layout. The first byte picks the mask; then each
// operation is one byte (its kind) and its arguments. After every step the
// field must still read as its full layout with the "," in place, and the
// keys must keep the promises the window relies on (Escape restores the text
// at focus, the check points at an empty must-fill position, a letter never
// changes the text).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/mask_engine.h"

namespace {

// Writes the broken property and the step at which it broke to stderr, then aborts, so the fuzzer
// keeps the input that led there as a crash.
[[noreturn]] void fail(const char* what, std::size_t step) {
  std::fprintf(stderr, "mask_fuzz: %s (step %zu)\n", what, step);
  std::abort();
}

// Step 0 means the freshly built field, checked before any operation has run.
void check(bool ok, const char* what, std::size_t step) {
  if (!ok) fail(what, step);
}

// Hands out the fuzz bytes front to back. Past the end, every read yields zero rather than
// failing, so an operation cut short by the end of the input still runs, with zeros for its
// missing arguments.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Big-endian assembly: bytes 01 02 03 04 give 0x01020304. With only 01 02 left, the two missing
  // bytes read as zero and the result is 0x01020000.
  std::uint32_t word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // The memcpy reuses the bit pattern, so 0xFFFFFFFF becomes -1 without a signed overflow. This is
  // how negative cursor and selection arguments reach the engine.
  std::int32_t int32() {
    const std::uint32_t u = word();
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
  // Stops after n bytes or at the end of the input, so the string can be shorter than n. Bytes go
  // in as they are, zero bytes and non-digits included.
  std::string text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && !empty(); ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Counts ASCII digits only. The Delete, Backspace and ',' cases compare this count before and
// after, so blanks and the comma do not matter.
int filledDigits(const std::string& text) {
  int n = 0;
  for (char c : text) n += (c >= '0' && c <= '9') ? 1 : 0;
  return n;
}

// Checks the invariants that hold after every step. Text and display are both the full layout. The
// ',' stays at its index. Every other position holds either a space in the text, shown as '_', or
// a digit shown as itself. The cursor and the selection stay inside the field.
void checkLayout(const ui::MaskEngine& m, int length, int comma, std::size_t step) {
  check(m.length() == length, "layout length changed", step);
  const std::string text = m.text();
  const std::string shown = m.displayText();
  check(static_cast<int>(text.size()) == length, "text is not the full layout", step);
  check(static_cast<int>(shown.size()) == length, "display is not the full layout", step);
  check(text.find('_') == std::string::npos, "text holds the blank character", step);
  for (int i = 0; i < length; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (i == comma) {
      check(text[u] == ',' && shown[u] == ',', "the ',' left its place", step);
      continue;
    }
    const char c = text[u];
    check(c == ' ' || (c >= '0' && c <= '9'), "a digit position holds something else", step);
    // Blanks must match in both directions. For example, the text " 0,06" must display as "_0,06",
    // and a '_' must never show over a digit.
    check((shown[u] == '_') == (c == ' '), "blank shown where the text has none or vice versa",
          step);
    if (c != ' ') check(shown[u] == c, "display differs from text", step);
  }
  // The cursor may equal the length, meaning the place after the last position.
  check(m.cursor() >= 0 && m.cursor() <= length, "cursor outside the field", step);
  check(m.selectionStart() >= 0 && m.selectionLength() >= 0 &&
            m.selectionStart() + m.selectionLength() <= length,
        "selection outside the field", step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Only the low bit of the first byte counts: even picks the amount mask, odd the price mask. An
  // empty input reads 0 and so tests the amount field with no operations.
  const bool amount = (in.byte() & 1) == 0;
  ui::MaskEngine m(amount ? ui::kAmountMask : ui::kPriceMask);
  const int length = amount ? 6 : 5;  // "999,99" / "99,99"
  // The index of the ',' in each layout, which checkLayout and the setText case both skip.
  const int comma = amount ? 3 : 2;

  // What Escape must bring back: the text at the last focus or set.
  std::string baseline = m.text();
  checkLayout(m, length, comma, 0);

  // Each pass takes one kind byte and that operation's arguments, and the loop ends when the input
  // runs out.
  for (std::size_t step = 1; !in.empty(); ++step) {
    const std::string before = m.text();
    // Captured before the operation, because Escape and the check are judged by the state the
    // field was in when they started.
    const bool editedBefore = m.edited();
    // Any byte maps onto the ten kinds; for example, 13 gives 3 (Backspace).
    switch (in.byte() % 10) {
      case 0:
      case 1: {
        // A byte as typed, or any code point at all.
        const char32_t c = (in.byte() & 1) ? static_cast<char32_t>(in.byte()) : in.word();
        const bool accepted = m.typeChar(c);
        const bool digit = c >= U'0' && c <= U'9';
        // Digits and ',' may or may not change the text, depending on the cursor and the
        // selection. Anything else must be refused and leave the text as it was.
        if (!digit && c != U',') {
          check(m.text() == before, "a non-digit changed the text", step);
          check(!accepted, "a non-digit other than ',' was accepted", step);
        }
        // The "," typed over a selection empties it, as any typed key does.
        if (c == U',')
          check(filledDigits(m.text()) <= filledDigits(before), "',' added a digit", step);
        // The edited flag decides whether Escape restores the text and whether the check runs, so
        // every change made by a key must set it.
        if (m.text() != before) check(m.edited(), "typing changed the text unnoticed", step);
        break;
      }
      case 2:
        m.deleteKey();
        check(filledDigits(m.text()) <= filledDigits(before), "Delete added a digit", step);
        if (m.text() != before) check(m.edited(), "Delete changed the text unnoticed", step);
        break;
      case 3:
        m.backspaceKey();
        check(filledDigits(m.text()) <= filledDigits(before), "Backspace added a digit", step);
        if (m.text() != before) check(m.edited(), "Backspace changed the text unnoticed", step);
        break;
      case 4: {
        // Escape must report true exactly when the field was edited. In that case it brings back
        // the baseline taken at the last focusIn or setText; otherwise it leaves the text alone.
        const bool reverted = m.escape();
        check(reverted == editedBefore, "Escape answered other than whether it was edited", step);
        if (reverted) check(m.text() == baseline, "Escape did not restore the text at focus", step);
        if (!reverted) check(m.text() == before, "Escape changed an unedited field", step);
        check(!m.edited(), "still edited after Escape", step);
        break;
      }
      case 5: {
        // The check returns the first required position that is still empty, or nothing. It must
        // not touch the text, and it may only stop a field that was edited.
        const std::optional<int> empty = m.check();
        check(m.text() == before, "the check changed the text", step);
        if (empty) {
          check(editedBefore, "the check stopped an unedited field", step);
          check(*empty >= 0 && *empty < length, "the check points outside the field", step);
          check(m.slot(*empty) == ui::MaskEngine::Slot::Required,
                "the check points at a position that may stay empty", step);
          check(m.text()[static_cast<std::size_t>(*empty)] == ' ',
                "the check points at a filled position", step);
          check(m.cursor() == *empty, "the cursor is not where the check points", step);
        } else if (editedBefore) {
          for (int i = 0; i < length; ++i) {
            if (m.slot(i) == ui::MaskEngine::Slot::Required) {
              check(m.text()[static_cast<std::size_t>(i)] != ' ',
                    "the check let an incomplete field go", step);
            }
          }
        }
        break;
      }
      case 6:
        // Any int32, negative or huge, may arrive here; checkLayout afterwards requires the engine
        // to have kept the cursor inside the field.
        m.setCursor(in.int32());
        check(m.text() == before, "moving the cursor changed the text", step);
        break;
      case 7: {
        // Start and count are independent, arbitrary values; the selection the engine keeps from
        // them must still fit the field.
        const std::int32_t start = in.int32();
        const std::int32_t count = in.int32();
        m.setSelection(start, count);
        check(m.text() == before, "selecting changed the text", step);
        break;
      }
      case 8:
        // Gaining the focus sets the text that a later Escape restores.
        m.focusIn();
        baseline = m.text();
        check(!m.edited(), "edited right after focus", step);
        break;
      case 9: {
        // The requested length is 0..11, and it can come out shorter at the end of the input.
        const std::string t = in.text(in.byte() % 12);
        m.setText(t);
        // The expected text starts from the engine's own text, so the comma position stays as the
        // engine keeps it. Every other index i takes t[i] if it is a digit and a blank otherwise.
        // For the price layout, t = "1a,3" gives '1', ' ', the comma, '3', and then ' ' because t
        // ends, so the result is "1 ,3 ".
        std::string expected = m.text();
        for (int i = 0; i < length; ++i) {
          if (i == comma) continue;
          const auto u = static_cast<std::size_t>(i);
          const char c = u < t.size() ? t[u] : ' ';
          expected[u] = (c >= '0' && c <= '9') ? c : ' ';
        }
        check(m.text() == expected, "setText did not take the text position by position", step);
        // A text set by the program also becomes the new Escape target.
        check(!m.edited(), "a text set by the program counts as an edit", step);
        baseline = m.text();
        break;
      }
    }
    // This also checks the layout after operations that made no assertion about the text
    // themselves.
    checkLayout(m, length, comma, step);
  }
  return 0;
}
