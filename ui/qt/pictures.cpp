#include "ui/qt/pictures.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>
#include <array>

namespace ui::qt {

namespace {

// 16 x 16 pixel art; '.' is the transparent olive.
//   k dark red outline, R red, W white dial, Y yellow burst, o orange burst
using Art = std::array<const char*, 16>;

constexpr Art kPhoneOnCradle = {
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

constexpr Art kPhoneLifted = {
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

QRgb artColour(char c) {
  switch (c) {
    case 'k':
      return qRgb(0x80, 0x00, 0x00);
    case 'R':
      return qRgb(0xff, 0x00, 0x00);
    case 'W':
      return qRgb(0xff, 0xff, 0xff);
    case 'Y':
      return qRgb(0xff, 0xff, 0x00);
    case 'o':
      return qRgb(0xff, 0xa0, 0x00);
    default:
      return kGlyphTransparent;
  }
}

// The disabled look the classic way: the dark parts of the picture embossed
// in the button shadow colour over a highlight offset by one pixel; light
// parts vanish.
void drawDisabled(QImage& image, const Art& art, int left) {
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x > 15 || y > 15) return false;
    const QRgb c = artColour(art[static_cast<std::size_t>(y)][x]);
    return c != kGlyphTransparent && qGray(c) < 160;
  };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (dark(x, y)) {
        image.setPixel(left + x, y, qRgb(0x80, 0x80, 0x80));
      } else if (dark(x - 1, y - 1)) {
        image.setPixel(left + x, y, qRgb(0xff, 0xff, 0xff));
      }
    }
  }
}

}  // namespace

QImage glyphImage(ui::Glyph glyph) {
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(kGlyphTransparent);
  if (glyph == ui::Glyph::None) return image;
  const Art& art = glyph == ui::Glyph::PhoneLifted ? kPhoneLifted : kPhoneOnCradle;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x)
      image.setPixel(x, y, artColour(art[static_cast<std::size_t>(y)][x]));
  }
  drawDisabled(image, art, 16);
  return image;
}

QIcon glyphIcon(const QImage& glyph) {
  const QRgb key = glyph.pixel(0, glyph.height() - 1);
  QImage argb = glyph.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      if ((argb.pixel(x, y) | 0xff000000u) == (key | 0xff000000u)) argb.setPixel(x, y, 0);
    }
  }
  const int half = argb.width() / 2;
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(argb.copy(0, 0, half, argb.height())), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(argb.copy(half, 0, half, argb.height())), QIcon::Disabled);
  return icon;
}

QImage chipIconImage() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Pins: seven a side, yellow with a darker lower edge.
  for (int i = 0; i < 7; ++i) {
    const int y = 4 + i * 4;
    p.fillRect(1, y, 7, 2, QColor(0xff, 0xff, 0x00));
    p.fillRect(24, y, 7, 2, QColor(0xff, 0xff, 0x00));
    p.fillRect(1, y + 1, 7, 1, QColor(0xc8, 0xa0, 0x00));
    p.fillRect(24, y + 1, 7, 1, QColor(0xc8, 0xa0, 0x00));
  }
  // Body.
  p.fillRect(6, 1, 20, 30, QColor(0x10, 0x10, 0x10));
  p.fillRect(7, 2, 18, 28, QColor(0x38, 0x38, 0x38));
  p.fillRect(7, 2, 18, 1, QColor(0x60, 0x60, 0x60));
  // Orientation notch and pin-1 dot.
  p.setBrush(QColor(0x10, 0x10, 0x10));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(16, 2), 3, 3);
  p.fillRect(9, 5, 2, 2, QColor(0xb0, 0xb0, 0xb0));
  p.end();
  return image;
}

}  // namespace ui::qt
