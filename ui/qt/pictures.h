#pragma once
// The window's pictures as Qt images, from the pixel data every backend
// shares (ui/pictures.h).
#include <QIcon>
#include <QImage>

#include "ui/form_def.h"
#include "ui/pictures.h"

namespace ui::qt {

// The olive of a glyph's bottom-left pixel: every pixel of that colour is
// transparent.
inline constexpr QRgb kGlyphTransparent = ui::kGlyphTransparent;

// A button glyph as the button stores it: 32 x 16, two 16 x 16 images side by
// side, the normal look then the disabled look, on olive.
QImage glyphImage(ui::Glyph glyph);

// Cuts a glyph image into the icon a button shows: the colour of the
// bottom-left pixel becomes transparent, the left half is the normal image
// and the right half the disabled one.
QIcon glyphIcon(const QImage& glyph);

// 32 x 32: a dark integrated-circuit body with yellow pins, on transparency.
QImage chipIconImage();

}  // namespace ui::qt
