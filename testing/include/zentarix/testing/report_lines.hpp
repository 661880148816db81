#pragma once
// Reading the report file that a helper program of a test appends a line to
// at each step, while the helper may still be running.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentarix::testing {

// The file's lines so far, without their line ends ("\n" or, from a Windows
// helper writing in text mode, "\r\n"); none while the file does not exist.
std::vector<std::string> read_lines(const std::filesystem::path& file);

// Waits until the file has a line that begins with `start` and returns it;
// none once `limit` has passed.
std::optional<std::string> wait_for_line(const std::filesystem::path& file, std::string_view start,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zentarix::testing
