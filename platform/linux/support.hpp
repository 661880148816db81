#pragma once
// Helpers shared by the Linux stand-ins that keep per-user state on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"

namespace zentarix::platform {

// $<variable> when it holds an absolute path, else $HOME joined with
// `under_home`; fails when HOME is needed but unset or empty.
Result<std::filesystem::path> xdg_folder(const char* variable, std::string_view under_home);

// $XDG_STATE_HOME, else ~/.local/state.
Result<std::filesystem::path> user_state_folder();

// An flock() held on an open lock file until destruction. flock locks belong
// to the open file description, so threads of one process exclude each other
// as well as other processes do.
struct FileLock {
  int fd = -1;
  FileLock() = default;
  explicit FileLock(int held_fd) : fd(held_fd) {}
  FileLock(FileLock&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();
};

// Opens (creating it and its folder when needed) and locks `lock_path`.
Result<FileLock> lock_file(const std::filesystem::path& lock_path, bool exclusive);

// Writes all of `content` to `fd`, again after an interrupted or short
// write; 0, or the errno of the write that failed.
int write_all(int fd, std::string_view content);

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace zentarix::platform
