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

struct Font {
  std::string name;  // empty: the window's default font
  int height = 0;    // character height in pixels; 0: the window's default
  Color color = Color::Default;
  bool bold = false;
};

}  // namespace ui
