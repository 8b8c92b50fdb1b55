/*
 * Converts the shared backend pictures to and from Qt images pixel by pixel, and builds the button
 * glyph icons and the window icon from them. glyphIcon reads a glyph image back into a picture,
 * splits it into its two halves, and gives the icon one pixmap per state.
 */
#include "ui/qt/pictures.h"

#include <QPixmap>

namespace ui::qt {

namespace {

// The caller picks the format: RGB32 for a glyph, which stays opaque until glyphIcon, and ARGB32
// where alpha must survive.
QImage toImage(const ui::Picture& picture, QImage::Format format) {
  QImage image(picture.width, picture.height, format);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) image.setPixel(x, y, picture.at(x, y));
  }
  return image;
}

ui::Picture fromImage(const QImage& image) {
  ui::Picture picture;
  picture.width = image.width();
  picture.height = image.height();
  // Both sides are widened to std::size_t before multiplying, so the product is not formed in int.
  picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.set(x, y, image.pixel(x, y));
  }
  return picture;
}

}  // namespace

QImage glyphImage(ui::Glyph glyph) {
  return toImage(ui::glyphPicture(glyph), QImage::Format_RGB32);
}

QIcon glyphIcon(const QImage& glyph) {
  // Converting first means every pixel read back is an ARGB32 value, whatever format the caller's
  // image had.
  const ui::Picture picture = fromImage(glyph.convertToFormat(QImage::Format_ARGB32));
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(toImage(ui::glyphHalf(picture, 0), QImage::Format_ARGB32)),
                 QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(toImage(ui::glyphHalf(picture, 1), QImage::Format_ARGB32)),
                 QIcon::Disabled);
  return icon;
}

QImage chipIconImage() {
  return toImage(ui::chipIconPicture(), QImage::Format_ARGB32);
}

}  // namespace ui::qt
