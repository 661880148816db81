#pragma once
// The hub's icon as a drawing: a rounded square in a blue-to-teal gradient
// with a white "Z", rendered at any size with 4x4 supersampling into 8-bit
// RGBA pixels (straight alpha, row after row, top row first). Everything is
// laid out on a 32-unit grid and scaled, so each size shows the same picture
// as the 32x32 window icon.
//
// Header-only: the icon generator (a program of the build machine) and the
// tests include it without linking anything.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zentarix::icon {

inline bool inside_rounded_rect(double x, double y, double left, double top, double right,
                                double bottom, double radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The white letter, in grid units: two bars with round ends and the
// diagonal band between them.
inline bool inside_letter(double x, double y) {
  const auto bar = [&](double centre_y) {
    const double cx = std::clamp(x, 9.75, 22.25);
    return (x - cx) * (x - cx) + (y - centre_y) * (y - centre_y) <= 4.0;
  };
  const double diagonal = x + y;
  return bar(9.5) || bar(22.5) || (y >= 11.5 && y <= 20.5 && diagonal >= 29.3 && diagonal <= 34.55);
}

inline std::vector<std::uint8_t> draw_app_icon(unsigned size) {
  constexpr double kTop[3] = {30, 90, 214};      // #1E5AD6 at the top-left corner
  constexpr double kBottom[3] = {18, 168, 156};  // #12A89C at the bottom-right corner
  constexpr int kSamples = 4;
  const double scale = 32.0 / size;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (unsigned row = 0; row < size; ++row) {
    for (unsigned column = 0; column < size; ++column) {
      int covered = 0;
      double sum[3] = {0, 0, 0};
      for (int j = 0; j < kSamples; ++j) {
        for (int i = 0; i < kSamples; ++i) {
          const double x = (column + (i + 0.5) / kSamples) * scale;
          const double y = (row + (j + 0.5) / kSamples) * scale;
          if (!inside_rounded_rect(x, y, 1, 1, 31, 31, 7)) continue;
          ++covered;
          const double t = (x + y) / 64;
          const bool letter = inside_letter(x, y);
          for (int c = 0; c < 3; ++c) sum[c] += letter ? 255 : kTop[c] + (kBottom[c] - kTop[c]) * t;
        }
      }
      if (covered == 0) continue;
      std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(std::lround(sum[c] / covered));
      pixel[3] = static_cast<std::uint8_t>(std::lround(covered * 255.0 / (kSamples * kSamples)));
    }
  }
  return rgba;
}

}  // namespace zentarix::icon
