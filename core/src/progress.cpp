/*
 * Draws a one-line progress display on standard error. start_bar and start_spinner build a Display
 * and draw its first frame at once; set_position records the new count and redraws at most once
 * per kRedrawInterval; finish and abandon draw a closing frame that ends the line, after which
 * nothing more is drawn. Each draw copies the Display, the elapsed time and the terminal width
 * into a Frame, and render turns that Frame into text using the format_ helpers. When standard
 * error is not a terminal, positions are still recorded but nothing is written.
 */
#include "progress.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zentarix::core::progress {
namespace {

// This throttle applies only to set_position; the first and the closing frame are drawn whatever
// the time since the last one.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The bar keeps at least this many columns even when the head and tail alone already fill the
// terminal.
constexpr std::size_t kMinBarWidth = 10;
constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                       "⠴", "⠦", "⠧", "⠇", "⠏"};

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kReset = "\x1b[0m";

// Columns taken by UTF-8 text without escape codes: one per code point.
std::size_t columns(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a three-byte glyph
  // counts as one column. Escape codes would be counted too, which is why render measures its
  // pieces before painting them.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string paint(std::string_view text, std::string_view colour, bool enabled) {
  // An empty piece gets no escape codes, so an empty bar part adds nothing to the line.
  if (!enabled || text.empty()) return std::string(text);
  return std::string(colour) + std::string(text) + std::string(kReset);
}

bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

std::size_t terminal_width() {
#if !defined(_WIN32)
  winsize size{};
  // When the ioctl fails or reports zero columns, the fixed 80 below is used; on Windows it is
  // always 80.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

Frame frame_of(const Display& d, std::string_view message) {
  Frame f;
  f.style = d.style;
  f.position = d.position;
  f.total = d.total;
  f.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - d.started);
  f.message = message;
  f.tick = d.ticks;
  f.width = terminal_width();
  // Colour is always on here, since draw only writes when standard error is a terminal.
  f.colour = true;
  return f;
}

void draw(Display& d, std::string_view message, bool last) {
  // An invisible or closed display writes nothing and leaves ticks and last_drawn unchanged.
  if (!d.visible || d.closed) return;
  // Rewrite the line in place; the last frame ends it.
  std::string line = "\r" + render(frame_of(d, message)) + "\x1b[K";
  if (last) line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  d.last_drawn = Clock::now();
  // Ticks grow once per drawn frame, so the spinner turns only when a frame is actually drawn, not
  // with time.
  ++d.ticks;
}

Display start(Style style, std::uint64_t total, std::string message) {
  Display d;
  d.style = style;
  d.total = total;
  d.message = std::move(message);
  d.started = Clock::now();
  d.visible = stderr_is_terminal();
  // Drawing at once also sets last_drawn, which starts the redraw throttle for set_position.
  draw(d, d.message, false);
  return d;
}

void close_with(Display& d, std::string_view message) {
  draw(d, message, true);
  // closed is set only after the final draw, so the closing frame still shows and any later call
  // draws nothing.
  d.closed = true;
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  // Example: 1023 gives "1023 B", while 1536 gives 1.5 after the first division and prints "1.50
  // KiB".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 5> units = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Division stops at PiB, so larger sizes show as PiB values of 1024 and more.
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
  return text;
}

std::string format_elapsed(std::chrono::milliseconds d) {
  // Rounds down to whole seconds and clamps negative durations to zero; example: 3723000 ms is
  // 3723 s, shown as "01:02:03".
  const auto total = std::max<std::int64_t>(0, d.count() / 1000);
  char text[32];
  // Hours never wrap, so 100 hours prints "100:00:00".
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return text;
}

std::string format_eta(std::uint64_t position, std::uint64_t total, std::chrono::milliseconds elapsed) {
  // Nothing received, everything received (or more), or no time elapsed all give "0s".
  if (position == 0 || position >= total || elapsed.count() <= 0) return "0s";
  // Remaining bytes times seconds per byte so far; example: position 25 of 100 after 5000 ms gives
  // 75 * 5 / 25 = 15, so "15s".
  const double seconds = static_cast<double>(total - position) *
                         (static_cast<double>(elapsed.count()) / 1000.0) / static_cast<double>(position);
  const auto s = static_cast<std::uint64_t>(seconds);
  // Each unit is rounded down: 119 s gives "1m" and 7199 s gives "1h".
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::string render(const Frame& f) {
  const std::string_view spinner = kSpinner[f.tick % kSpinner.size()];
  if (f.style == Style::spinner) {
    // A spinner frame ignores position, total and elapsed time.
    return std::string(spinner) + " " + std::string(f.message);
  }
  const std::string head = std::string(spinner) + " [" + format_elapsed(f.elapsed) + "] [";
  std::string tail = "] " + format_bytes(f.position) + "/" + format_bytes(f.total) + " (" +
                     format_eta(f.position, f.total, f.elapsed) + ")";
  if (!f.message.empty()) tail += " " + std::string(f.message);

  const std::size_t used = columns(head) + columns(tail);
  // Example: an 80-column terminal with 50 columns used by head and tail leaves a 30-column bar;
  // with 75 used, 80 is not above 85, so the bar stays at 10.
  const std::size_t width = f.width > used + kMinBarWidth ? f.width - used : kMinBarWidth;
  const std::uint64_t done = std::min(f.position, f.total);
  // Position is clamped so that overshooting the total shows a full bar; a total of 0 shows an
  // empty one.
  const std::size_t filled =
      f.total == 0 ? 0
                   : static_cast<std::size_t>(static_cast<double>(done) / static_cast<double>(f.total) *
                                              static_cast<double>(width));
  std::string full(filled, '=');
  std::string rest;
  // The ">" head plus padding makes the bar exactly width columns; a full bar has no head.
  if (filled < width) rest = ">" + std::string(width - filled - 1, ' ');

  // The spinner's bytes are cut off the front of head so that a painted copy of the spinner can
  // take their place.
  return paint(spinner, kGreen, f.colour) + head.substr(spinner.size()) + paint(full, kCyan, f.colour) +
         paint(rest, kBlue, f.colour) + tail;
}

Display start_bar(std::uint64_t total) { return start(Style::bar, total, ""); }

Display start_spinner(std::string message) { return start(Style::spinner, 0, std::move(message)); }

void set_position(Display& d, std::uint64_t position) {
  d.position = position;
  if (!d.visible || d.closed) return;
  // The position was stored above, so a skipped redraw still shows up in the next frame drawn.
  if (Clock::now() - d.last_drawn < kRedrawInterval) return;
  draw(d, d.message, false);
}

void finish(Display& d, std::string_view message) { close_with(d, message); }

// Draws exactly as finish does.
void abandon(Display& d, std::string_view message) { close_with(d, message); }

}  // namespace zentarix::core::progress
