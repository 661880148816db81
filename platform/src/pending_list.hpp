#pragma once
// The per-user pending-deletes list: what is to be deleted at the next
// start, one absolute path a line. A backslash or a line break inside a path
// is escaped ("\\\\", "\\n"), so a crafted file name can never add a second,
// different path to the list. Where the list lives and how it is locked is
// each platform's own (linux/, windows/ restart_deletes.cpp).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"

namespace zentarix::platform {

// The list's line for one path, line break included.
std::string pending_list_line(const std::filesystem::path& path);
// The paths of a list's text; a last line without its break is a write cut
// short, not a request.
std::vector<std::filesystem::path> parse_pending_list(std::string_view text);

// Held while the list is read or changed; releases on destruction.
class PendingListLock {
 public:
  PendingListLock() = default;
  explicit PendingListLock(std::function<void()> release) : release_(std::move(release)) {}
  PendingListLock(PendingListLock&& other) noexcept : release_(std::move(other.release_)) {
    other.release_ = nullptr;
  }
  PendingListLock& operator=(PendingListLock&&) = delete;
  PendingListLock(const PendingListLock&) = delete;
  ~PendingListLock() {
    if (release_) release_();
  }

 private:
  std::function<void()> release_;
};

// Per platform: the list file, and the lock of that list (exclusive for a
// change).
Result<std::filesystem::path> pending_list_file();
Result<PendingListLock> lock_pending_list(const std::filesystem::path& list, bool exclusive);

// Appends one path to the list (the caller holds the exclusive lock, and
// taking it made the list's folder).
Status append_to_pending_list(const std::filesystem::path& list, const std::filesystem::path& path);
// The list's paths; empty when it does not exist (the caller holds a lock).
std::vector<std::filesystem::path> read_pending_list(const std::filesystem::path& list);

}  // namespace zentarix::platform
