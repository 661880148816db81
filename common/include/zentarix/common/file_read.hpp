#pragma once
// Reading a whole file without stream exceptions. The standard file streams
// throw from inside their buffers on a read error (a folder in place of the
// file, an I/O error), which escapes even a stream whose exception mask is
// off; every whole-file read of the program goes through here instead.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace zentarix {

// The whole content of the file at `path`. The error is the operating
// system's code (errno on Linux, GetLastError on Windows, both in the system
// category): the file is missing, cannot be opened, is a folder, or a read
// failed part-way.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace zentarix
