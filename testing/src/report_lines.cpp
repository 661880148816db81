/*
 * Reads a text file as lines, and polls such a file until a line with a given start appears or a
 * time limit passes.
 */
#include "zentarix/testing/report_lines.hpp"

#include <fstream>
#include <thread>

namespace zentarix::testing {

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Binary mode keeps CRLF endings, so the '\r' is dropped here: "done\r" becomes "done".
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<std::string> wait_for_line(const std::filesystem::path& file, std::string_view start,
                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The whole file is read again each round. A missing file gives no lines, so polling simply
    // goes on. The file is read at least once even with a zero limit.
    for (auto& line : read_lines(file)) {
      if (line.starts_with(start)) return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zentarix::testing
