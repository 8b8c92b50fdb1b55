#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ui {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Named colours the window uses. System colours are resolved by each backend
// (see ARCHITECTURE.md for the Linux choices).
enum class Color : std::uint8_t {
  Default,  // the control kind's own default
  clRed,
  clMenu,  // system menu colour: idle card fields
  clBlack,
  clSilver,
  clLime,
  clYellow,
  clBlue,
  cl3DLight,     // system 3-D light colour
  clBackground,  // system desktop colour
  clWindowText,
  clWindow,
  clBtnFace,
};

const char* colorName(Color c);

struct Font {
  std::string name;  // empty: the window's default font
  int height = 0;    // character height in pixels; 0: the window's default
  Color color = Color::Default;
  bool bold = false;
};

enum class MsgIcon : std::uint8_t { None, Error, Warning, Information };

// What a modal message box shows. Every box of this program has one OK button.
struct MessageBoxRequest {
  std::string text;
  std::string title;
  MsgIcon icon = MsgIcon::None;
  bool centredOnScreen = false;
};

}  // namespace ui
