// The download's progress display lives in a private header of core/src.
#include "../src/progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentarix::core::progress {
namespace {

using namespace std::chrono_literals;

// Counts code points rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx), so the
// spinner glyph and "…" each count as one column. Escape-code bytes would count too, so it is only
// used on uncoloured frames.
std::size_t columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A bar frame exactly half way: 512 KiB of 1 MiB after 2 s, on spinner tick 0, with no message.
Frame half_way(std::size_t width, bool colour) {
  return Frame{.style = Style::bar,
               .position = 512 * 1024,
               .total = 1024 * 1024,
               .elapsed = 2000ms,
               .message = "",
               .tick = 0,
               .width = width,
               .colour = colour};
}

TEST(ProgressRender, BarFillsTheTerminalWidth) {
  // At width 60 the fixed text takes 40 columns (14 before the bar, 26 after it), which leaves 20
  // bar cells: 10 filled, the '>' head and 9 blanks. The ETA is 2s because 512 KiB arrived in 2 s
  // and 512 KiB remain.
  EXPECT_EQ(render(half_way(60, false)),
            "⠋ [00:00:02] [==========>         ] 512.00 KiB/1.00 MiB (2s)");
  // The bar absorbs every spare column, so the whole line matches each terminal width exactly.
  for (const std::size_t width : {60u, 80u, 133u}) {
    EXPECT_EQ(columns(render(half_way(width, false))), width) << width;
  }
}

TEST(ProgressRender, BarColoursSpinnerGreenFilledCyanRestBlue) {
  const std::string line = render(half_way(60, true));
  // The filled part is cyan, while the head and the blanks share one blue span. Each coloured span
  // is closed by its own reset.
  EXPECT_EQ(line,
            "\x1b[32m⠋\x1b[0m [00:00:02] [\x1b[36m==========\x1b[0m\x1b[34m>         \x1b[0m] "
            "512.00 KiB/1.00 MiB (2s)");
}

TEST(ProgressRender, BarEnds) {
  Frame empty = half_way(60, false);
  empty.position = 0;
  // With 0 B the count text is shorter, so the bar gets 27 cells: a head followed by 26 blanks.
  // The ETA is "0s" because no rate exists yet.
  EXPECT_EQ(render(empty), "⠋ [00:00:02] [>" + std::string(26, ' ') + "] 0 B/1.00 MiB (0s)");

  // More bytes than announced: the bar stays full, the count tells the truth.
  Frame over = half_way(60, false);
  over.position = 2 * 1024 * 1024;
  over.message = "Download complete";
  // The message pushes the line past 60 columns, so the bar falls back to its ten-cell floor. It
  // is full and has no head because the position exceeds the total.
  EXPECT_EQ(render(over),
            "⠋ [00:00:02] [==========] 2.00 MiB/1.00 MiB (0s) Download complete");
}

TEST(ProgressRender, NarrowTerminalKeepsAMinimalBar) {
  const std::string line = render(half_way(20, false));
  // Width 20 leaves no room for the bar, so it keeps ten cells: half filled gives 5 '=' and a
  // head.
  EXPECT_NE(line.find("[=====>    ]"), std::string::npos) << line;
}

TEST(ProgressRender, SpinnerShowsItsMessage) {
  Frame f{.style = Style::spinner, .message = "Downloading…", .tick = 1};
  EXPECT_EQ(render(f), "⠙ Downloading…");
  // Ticks 1 and 11 both show the second frame, so the spinner's frame cycle divides ten.
  f.tick = 11;
  EXPECT_EQ(render(f), "⠙ Downloading…");
}

TEST(ProgressFormat, Bytes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {5u * 1024 * 1024 + 1024 * 1024 / 4, "5.25 MiB"},
      {std::uint64_t{1} << 30, "1.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(ProgressFormat, ElapsedAndEta) {
  EXPECT_EQ(format_elapsed(0ms), "00:00:00");
  // 3,723,999 ms is 1 h 2 min 3.999 s. The seconds are truncated, not rounded, and hours widen
  // beyond two digits.
  EXPECT_EQ(format_elapsed(3'723'999ms), "01:02:03");
  EXPECT_EQ(format_elapsed(360'000'000ms), "100:00:00");

  EXPECT_EQ(format_eta(0, 100, 5s), "0s");      // no rate yet
  EXPECT_EQ(format_eta(50, 100, 10s), "10s");
  // The rate is position over elapsed time. 1 B/s with 99 B left gives 99 s, and the ETA shows
  // only the largest whole unit, so 1m; 9999 s gives 2h the same way.
  EXPECT_EQ(format_eta(1, 100, 1s), "1m");      // 99 s left
  EXPECT_EQ(format_eta(1, 10'000, 1s), "2h");   // 9999 s left
  EXPECT_EQ(format_eta(100, 100, 3s), "0s");
  EXPECT_EQ(format_eta(200, 100, 3s), "0s");    // past the announced size
}

// With standard error captured into a file the display stays invisible and writes nothing, yet it
// still records the position.
TEST(ProgressDisplay, DrawsNothingWhenStandardErrorIsNotATerminal) {
  ::testing::internal::CaptureStderr();  // standard error becomes a file
  Display bar = start_bar(1000);
  set_position(bar, 500);
  finish(bar, "Download complete");
  Display spinner = start_spinner("Downloading…");
  set_position(spinner, 10);
  abandon(spinner, "download failed");
  const std::string drawn = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(bar.visible);
  EXPECT_EQ(drawn, "");
  EXPECT_EQ(bar.position, 500u);
}

}  // namespace
}  // namespace zentarix::core::progress
