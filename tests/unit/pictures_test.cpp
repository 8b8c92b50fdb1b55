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

// The icon's other sizes: whole multiples up repeat pixels, so the pixel art
// stays sharp; sizes down average the area each pixel covers, weighting the
// colours by their opacity, so transparency does not darken the edges.
TEST(PicturesTest, ResizingRepeatsUpAndAveragesDown) {
  const ui::Picture chip = ui::chipIconPicture();
  const ui::Picture big = ui::resized(chip, 64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(big.at(x, y), chip.at(x / 2, y / 2)) << x << "," << y;
  }

  ui::Picture two;
  two.width = 2;
  two.height = 1;
  two.pixels = {0xffff0000u, 0x00000000u};  // opaque red beside full transparency
  const ui::Picture one = ui::resized(two, 1, 1);
  EXPECT_EQ(one.at(0, 0) >> 24, 128u) << "half covered";
  EXPECT_EQ(one.at(0, 0) & 0xffffffu, 0xff0000u) << "still pure red";
  EXPECT_EQ(ui::resized(chip, 32, 32).pixels, chip.pixels);
  EXPECT_EQ(ui::resized(chip, 16, 16).at(0, 0), 0u) << "a transparent corner stays so";
}

}  // namespace
