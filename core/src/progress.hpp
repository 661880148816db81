#pragma once
// Console progress display for the payload download, drawn on standard
// error: a bar when the size is known, a spinner with a message otherwise.
// Nothing is drawn when standard error is not a terminal (the windowed
// program), and redraws are limited to about ten a second.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentarix::core::progress {

using Clock = std::chrono::steady_clock;

enum class Style { bar, spinner };

// What one frame shows; rendering is a pure function of it.
struct Frame {
  Style style = Style::bar;
  std::uint64_t position = 0;
  std::uint64_t total = 0;  // bar only
  std::chrono::milliseconds elapsed{0};
  std::string_view message;  // spinner: shown after it; bar: appended when finished
  std::size_t tick = 0;      // spinner phase
  std::size_t width = 80;    // terminal columns
  bool colour = true;
};

// "{spinner:.green} [{elapsed_precise}] [{wide_bar:.cyan/blue}] {bytes}/{total_bytes} ({eta})"
// with "=> " as filled, head and empty characters, or "{spinner} {msg}".
std::string render(const Frame& frame);

std::string format_bytes(std::uint64_t bytes);            // "512 B", "1.50 MiB"
std::string format_elapsed(std::chrono::milliseconds d);  // "01:02:03"
// Time left at the average rate so far: "0s", "42s", "3m", "2h".
std::string format_eta(std::uint64_t position, std::uint64_t total, std::chrono::milliseconds elapsed);

struct Display {
  Style style = Style::bar;
  std::uint64_t total = 0;
  std::string message;
  std::uint64_t position = 0;
  Clock::time_point started;
  Clock::time_point last_drawn;
  std::size_t ticks = 0;
  bool visible = false;  // standard error is a terminal
  bool closed = false;
};

Display start_bar(std::uint64_t total);
Display start_spinner(std::string message);
void set_position(Display& display, std::uint64_t position);
// Draws the last frame with `message` and ends the line.
void finish(Display& display, std::string_view message);
// Leaves the display where it stopped, with `message`, and ends the line.
void abandon(Display& display, std::string_view message);

}  // namespace zentarix::core::progress
