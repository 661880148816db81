// The icon drawing that the program file's icon images are made from draws
// the same picture as the compiled-in 32x32 window icon, at every size.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app_icon_drawing.hpp"
#include "zentarix/hub/app_config.hpp"

namespace zentarix::hub {
namespace {

TEST(AppIcon, AtThirtyTwoPixelsTheDrawingIsTheWindowIcon) {
  const std::vector<std::uint8_t> drawn = icon::draw_app_icon(kWindowIconSize);
  const std::span<const std::uint8_t> compiled = window_icon_rgba();
  ASSERT_EQ(drawn.size(), compiled.size());
  int largest = 0;
  long total = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const int difference = std::abs(int{drawn[i]} - int{compiled[i]});
    if (i % 4 == 3) {
      ASSERT_EQ(difference, 0) << "alpha of pixel " << i / 4;  // the same outline
    } else {
      largest = std::max(largest, difference);
      total += difference;
    }
  }
  // The letter's rounded bar ends are anti-aliased a little differently.
  EXPECT_LE(largest, 32);
  EXPECT_LT(static_cast<double>(total) / (drawn.size() * 3 / 4), 1.0);
}

TEST(AppIcon, EverySizeShowsTheRoundedSquareAndTheLetter) {
  for (unsigned size : {16u, 24u, 32u, 48u, 64u, 256u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> rgba = icon::draw_app_icon(size);
    ASSERT_EQ(rgba.size(), size * size * 4);
    const auto pixel = [&](unsigned x, unsigned y) { return &rgba[(y * size + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "the corners are transparent";
    EXPECT_EQ(pixel(size - 1, size - 1)[3], 0);
    EXPECT_GT(pixel(size / 2, size / 2)[0], 180) << "the white diagonal of the letter crosses the centre";
    EXPECT_EQ(pixel(size / 2, size / 2)[3], 255);
    const std::uint8_t* background = pixel(size / 8 + 1, size / 2);  // left of the letter
    EXPECT_EQ(background[3], 255);
    EXPECT_GT(background[2], background[0]) << "blue, not white";
  }
}

}  // namespace
}  // namespace zentarix::hub
