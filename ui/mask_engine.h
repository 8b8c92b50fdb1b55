#pragma once
// The rules of a masked number field, free of any toolkit: layout, overwrite
// typing, the fixed ",", Delete/Backspace, Escape, the check on leaving, and
// reading/setting the text. Both the Qt widget and the headless control drive
// one of these.
//
// Mask syntax used here: "!900,00;1;_" — "9" a digit position that may stay
// empty, "0" a digit position that must be filled, any other character before
// the first ";" a fixed literal; ";1" keeps literals in the text read; ";_"
// names the character displayed for an empty position. "!" is accepted and
// changes nothing we read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class MaskEngine {
 public:
  enum class Slot { Optional, Required, Literal };

  explicit MaskEngine(std::string_view mask);

  // Layout.
  int length() const { return static_cast<int>(slots_.size()); }
  Slot slot(int pos) const { return slots_.at(static_cast<std::size_t>(pos)); }
  char blankChar() const { return blank_; }

  // Full layout; every empty digit position reads as a space.
  std::string text() const;
  // What is displayed: empty digit positions show the blank character.
  std::string displayText() const;
  // A text in the same layout; a space (or the blank character, or anything
  // not a digit) in a digit position makes it empty. Literal positions keep
  // their literal. Shorter texts leave the remaining positions empty.
  void setText(std::string_view text);

  // Cursor and selection, in character positions 0..length().
  int cursor() const { return cursor_; }
  int selectionStart() const { return selStart_; }
  int selectionLength() const { return selLength_; }
  void setCursor(int pos);
  void setSelection(int start, int length);

  // Focus and edit tracking.
  void focusIn();  // remembers the text; the field counts as unedited
  bool edited() const { return edited_; }

  // Keys. Each returns false when the key is refused (the caller beeps).
  bool typeChar(char32_t c);
  bool deleteKey();
  bool backspaceKey();
  // Escape: reverts to the text at focusIn if edited since. Returns whether
  // anything was reverted.
  bool escape();

  // The check on leaving or Enter. Returns the first empty must-fill position
  // (and puts the cursor there) when the field was edited and is incomplete;
  // nullopt when the field may be left.
  std::optional<int> check();

 private:
  bool isDigitSlot(int pos) const { return slot(pos) != Slot::Literal; }
  int nextDigitSlot(int from) const;  // first digit slot >= from, or length()
  void clearRange(int start, int length);

  std::vector<Slot> slots_;
  std::vector<char> literal_;  // literal character for Literal slots
  std::vector<char> chars_;    // '\0' for an empty digit position
  char blank_ = '_';
  int cursor_ = 0;
  int selStart_ = 0;
  int selLength_ = 0;
  bool edited_ = false;
  std::string savedText_;
};

inline constexpr const char* kAmountMask = "!900,00;1;_";
inline constexpr const char* kPriceMask = "!90,00;1;_";
inline constexpr const char* kInvalidInputMessage =
    "Invalid input value.  Use escape key to abandon changes";

}  // namespace ui
