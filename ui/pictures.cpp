/*
 * Builds the window's pictures from character art: each art cell maps through a colour function to
 * an ARGB pixel written into a Picture that blank prefilled. glyphPicture puts the telephone art
 * in the left 16 columns and an embossed disabled rendering of the same art in the right 16, all
 * on the olive key colour. glyphHalf then cuts out one half and turns the key colour transparent.
 * chipIconPicture maps its 32 x 32 art the same way, and resized scales any picture by area
 * averaging weighted by alpha.
 */
#include "ui/pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ui {

namespace {

// 16 x 16 pixel art; '.' is the transparent olive.
//   k dark red outline, R red, W white dial, Y yellow burst, o orange burst
using GlyphArt = std::array<const char*, 16>;

// Row y, character x is pixel (x, y); glyphPicture uses this art for every glyph other than
// Glyph::PhoneLifted and Glyph::None.
constexpr GlyphArt kPhoneOnCradle = {
    "................",  //
    "................",  //
    "..kkkkkkkkkkkk..",  //
    ".kRRRRRRRRRRRRk.",  //
    ".kRRkkkkkkkkRRk.",  //
    ".kRk.kRRRRk.kRk.",  //
    "..k.kRRRRRRk.k..",  //
    "...kRRkkkkRRk...",  //
    "..kRRkWWWWkRRk..",  //
    "..kRRkWkkWkRRk..",  //
    ".kRRRkWWWWkRRRk.",  //
    ".kRRRRkkkkRRRRk.",  //
    ".kRRRRRRRRRRRRk.",  //
    ".kkkkkkkkkkkkkk.",  //
    "................",  //
    "................",  //
};

constexpr GlyphArt kPhoneLifted = {
    ".....Y....Y.....",  //
    ".Y...YY..YY...Y.",  //
    "..YYoYkkkkYoYY..",  //
    "...YkRRRRRRkY...",  //
    "YYokRRkkkkRRkoYY",  //
    ".YokRk.oo.kRkoY.",  //
    "..oYkYooooYkYo..",  //
    ".YYYoYkkkkYoYYY.",  //
    "..YokkRRRRkkoY..",  //
    "..kRRkWWWWkRRk..",  //
    ".kRRRkWkkWkRRRk.",  //
    ".kRRRkWWWWkRRRk.",  //
    ".kRRRRkkkkRRRRk.",  //
    ".kRRRRRRRRRRRRk.",  //
    "..kkkkkkkkkkkk..",  //
    "...Y........Y...",  //
};

// Sets the alpha byte to 0xff over a 0xRRGGBB value, so opaque(0xff0000) is 0xffff0000.
constexpr Argb opaque(std::uint32_t rgb) {
  return 0xff000000u | rgb;
}

// Every character the legend does not list, '.' included, gives kGlyphTransparent, so it becomes
// transparent once glyphHalf keys the olive out.
Argb glyphColour(char c) {
  switch (c) {
    case 'k':
      return opaque(0x800000);
    case 'R':
      return opaque(0xff0000);
    case 'W':
      return opaque(0xffffff);
    case 'Y':
      return opaque(0xffff00);
    case 'o':
      return opaque(0xffa000);
    default:
      return kGlyphTransparent;
  }
}

int grey(Argb c) {
  // The usual luminance weights (11/16/5 of 32), as toolkits compute grey.
  const int r = static_cast<int>((c >> 16) & 0xff);
  const int g = static_cast<int>((c >> 8) & 0xff);
  const int b = static_cast<int>(c & 0xff);
  // Integer division truncates; for the art colours this puts the outline at 44 and red at 87,
  // while white gives 255, yellow 215 and orange 167.
  return (r * 11 + g * 16 + b * 5) / 32;
}

// The disabled look the classic way: the dark parts of the picture embossed
// in the button shadow colour over a highlight offset by one pixel; light
// parts vanish.
void drawDisabled(Picture& picture, const GlyphArt& art, int left) {
  // Cells outside the 16 x 16 art count as not dark, so the up-left test never reads outside the
  // strings. With the cut at 160, the outline and red are dark; white, yellow and orange are not.
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x > 15 || y > 15) return false;
    const Argb c = glyphColour(art[static_cast<std::size_t>(y)][x]);
    return c != kGlyphTransparent && grey(c) < 160;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // A dark cell takes the shadow grey even when its up-left neighbour is dark too. Only a
      // light cell one step down-right of a dark one gets the white, and every other cell keeps
      // the olive already there.
      if (dark(x, y)) {
        picture.set(left + x, y, opaque(0x808080));
      } else if (dark(x - 1, y - 1)) {
        picture.set(left + x, y, opaque(0xffffff));
      }
    }
  }
}

// 32 x 32 pixel art; '.' is transparent.
//   k body outline, B body, h body's top highlight, d pin-1 dot,
//   Y pin, y pin's lower edge
constexpr std::array<const char*, 32> kChip = {
    "..............kkkk..............",  //
    "......kkkkkkkkkkkkkkkkkkkk......",  //
    "......khhhhhhkkkkkkhhhhhhk......",  //
    "......kBBBBBBkkkkkkBBBBBBk......",  //
    ".YYYYYkBBBBBBBkkkkBBBBBBBkYYYYY.",  //
    ".yyyyykBBddBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBddBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    "......kBBBBBBBBBBBBBBBBBBk......",  //
    ".YYYYYkBBBBBBBBBBBBBBBBBBkYYYYY.",  //
    ".yyyyykBBBBBBBBBBBBBBBBBBkyyyyy.",  //
    "......kkkkkkkkkkkkkkkkkkkk......",  //
    "................................",  //
};

Argb chipColour(char c) {
  switch (c) {
    case 'k':
      return opaque(0x101010);
    case 'B':
      return opaque(0x383838);
    case 'h':
      return opaque(0x606060);
    case 'd':
      return opaque(0xb0b0b0);
    case 'Y':
      return opaque(0xffff00);
    case 'y':
      return opaque(0xc8a000);
    default:
      return 0;
  }
}

Picture blank(int width, int height, Argb fill) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  return p;
}

}  // namespace

// The whole 32 x 16 field starts olive, so both halves share the key colour; Glyph::None returns
// that field alone, which glyphHalf turns fully transparent.
Picture glyphPicture(Glyph glyph) {
  Picture picture = blank(32, 16, kGlyphTransparent);
  if (glyph == Glyph::None) return picture;
  const GlyphArt& art = glyph == Glyph::PhoneLifted ? kPhoneLifted : kPhoneOnCradle;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      picture.set(x, y, glyphColour(art[static_cast<std::size_t>(y)][x]));
  }
  drawDisabled(picture, art, 16);
  return picture;
}

// For half 1 of a 32-wide glyph, width is 16 and columns 16 to 31 are read. The key and each pixel
// both get alpha 0xff before comparing, so only the colour decides; an odd width drops the last
// column.
Picture glyphHalf(const Picture& glyph, int half) {
  const int width = glyph.width / 2;
  Picture out = blank(width, glyph.height, 0);
  if (glyph.width <= 0 || glyph.height <= 0) return out;
  const Argb key = glyph.at(0, glyph.height - 1) | 0xff000000u;
  for (int y = 0; y < glyph.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Argb c = glyph.at(half * width + x, y) | 0xff000000u;
      out.set(x, y, c == key ? 0 : c);
    }
  }
  return out;
}

// Characters outside the legend, '.' included, give 0 here, so the icon's background is fully
// transparent rather than keyed.
Picture chipIconPicture() {
  Picture picture = blank(32, 32, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x)
      picture.set(x, y, chipColour(kChip[static_cast<std::size_t>(y)][x]));
  }
  return picture;
}

// Worked: from 32 wide to 64, target column 1 spans units 32..64 and source column 0 spans 0..64,
// so one source pixel covers it and is copied. From 32 down to 16, target column 0 spans 0..32 and
// takes source columns 0 and 1 at 16 units each.
Picture resized(const Picture& picture, int width, int height) {
  Picture out = blank(width, height, 0);
  if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) return out;
  // In units where one target pixel is picture.width x picture.height and
  // one source pixel is width x height, both grids are whole numbers.
  for (int ty = 0; ty < height; ++ty) {
    for (int tx = 0; tx < width; ++tx) {
      // Colours are summed weighted by coverage times alpha and then divided by the weighted
      // alpha, so transparent source pixels add no dark fringe; output alpha is the covered alpha
      // over the whole area.
      double a = 0, r = 0, g = 0, b = 0, area = 0;
      const long x0 = static_cast<long>(tx) * picture.width;
      const long x1 = x0 + picture.width;
      const long y0 = static_cast<long>(ty) * picture.height;
      const long y1 = y0 + picture.height;
      for (int sy = static_cast<int>(y0 / height); sy * static_cast<long>(height) < y1; ++sy) {
        const long oy =
            std::min<long>(y1, (sy + 1L) * height) - std::max<long>(y0, sy * 1L * height);
        for (int sx = static_cast<int>(x0 / width); sx * static_cast<long>(width) < x1; ++sx) {
          const long ox =
              std::min<long>(x1, (sx + 1L) * width) - std::max<long>(x0, sx * 1L * width);
          const double w = static_cast<double>(ox) * static_cast<double>(oy);
          const Argb c = picture.at(sx, sy);
          const double alpha = static_cast<double>(c >> 24) / 255.0;
          a += w * alpha;
          r += w * alpha * static_cast<double>((c >> 16) & 0xff);
          g += w * alpha * static_cast<double>((c >> 8) & 0xff);
          b += w * alpha * static_cast<double>(c & 0xff);
          area += w;
        }
      }
      // When every covered source pixel is fully transparent, the target pixel stays 0.
      if (a <= 0) continue;
      auto channel = [](double v) {
        return static_cast<Argb>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      out.set(tx, ty,
              (channel(a / area * 255.0) << 24) | (channel(r / a) << 16) | (channel(g / a) << 8) |
                  channel(b / a));
    }
  }
  return out;
}

}  // namespace ui
