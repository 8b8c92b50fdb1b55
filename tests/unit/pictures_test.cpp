// The pictures every backend shows, as plain pixels.
#include "ui/pictures.h"

#include <gtest/gtest.h>

namespace {

TEST(PicturesTest, GlyphHalvesAreTransparentExactlyWhereTheGlyphIsOlive) {
  for (ui::Glyph g : {ui::Glyph::PhoneLifted, ui::Glyph::PhoneOnCradle}) {
    const ui::Picture glyph = ui::glyphPicture(g);
    ASSERT_EQ(glyph.width, 32);
    ASSERT_EQ(glyph.height, 16);
    EXPECT_EQ(glyph.at(0, 15), ui::kGlyphTransparent);
    for (int half = 0; half < 2; ++half) {
      const ui::Picture shown = ui::glyphHalf(glyph, half);
      ASSERT_EQ(shown.width, 16);
      ASSERT_EQ(shown.height, 16);
      int red = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const bool olive = glyph.at(half * 16 + x, y) == ui::kGlyphTransparent;
          EXPECT_EQ(shown.at(x, y) == 0, olive) << "half " << half << " at " << x << "," << y;
          if (!olive) {
            EXPECT_EQ(shown.at(x, y) >> 24, 0xffu);
          }
          if (shown.at(x, y) == 0xffff0000u) ++red;
        }
      }
      if (half == 0) {
        EXPECT_GT(red, 20) << "the telephone is red";
      } else {
        EXPECT_EQ(red, 0) << "the disabled look has no colour";
      }
    }
  }
  // A button without a glyph shows nothing.
  const ui::Picture none = ui::glyphHalf(ui::glyphPicture(ui::Glyph::None), 0);
  for (ui::Argb c : none.pixels) EXPECT_EQ(c, 0u);
}

TEST(PicturesTest, TheIconIsAChipWithYellowPinsOnTransparency) {
  const ui::Picture chip = ui::chipIconPicture();
  ASSERT_EQ(chip.width, 32);
  ASSERT_EQ(chip.height, 32);
  EXPECT_EQ(chip.at(0, 0), 0u);
  EXPECT_EQ(chip.at(31, 31), 0u);
  EXPECT_EQ(chip.at(2, 4), 0xffffff00u);    // a pin on the left
  EXPECT_EQ(chip.at(29, 28), 0xffffff00u);  // a pin on the right
  EXPECT_EQ(chip.at(16, 16), 0xff383838u);  // the body
}

}  // namespace
