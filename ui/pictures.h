#pragma once
// The window's pictures as plain pixels, so every backend shows the same
// ones: the two telephone glyphs of the connect/disconnect buttons and the
// chip icon of the window.
#include <cstdint>
#include <vector>

#include "ui/form_def.h"

namespace ui {

// 0xAARRGGBB, not premultiplied.
using Argb = std::uint32_t;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Argb> pixels;  // row by row, top row first

  Argb at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  void set(int x, int y, Argb c) {
    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x)] = c;
  }
};

// The olive of a glyph's bottom-left pixel: every pixel of that colour is
// transparent.
inline constexpr Argb kGlyphTransparent = 0xff808000;

// A button glyph as the button stores it: 32 x 16, opaque, two 16 x 16
// images side by side, the normal look then the disabled look, on olive.
Picture glyphPicture(Glyph glyph);

// One half of a glyph (0 normal, 1 disabled) as a button shows it: every
// pixel of the colour of the glyph's bottom-left pixel becomes fully
// transparent (0), the others stay opaque.
Picture glyphHalf(const Picture& glyph, int half);

// 32 x 32: a dark integrated-circuit body with yellow pins, on transparency.
Picture chipIconPicture();

// The picture at another size, every target pixel the average of the source
// area it covers (colours weighted by their opacity). Whole multiples up are
// plain pixel repeats, so the pixel art stays sharp.
Picture resized(const Picture& picture, int width, int height);

}  // namespace ui
