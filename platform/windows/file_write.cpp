// Whole-file writes: a new temporary file beside the target, flushed and
// moved over it.

#include <algorithm>
#include <atomic>
#include <string>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

// What MoveFileExW answers while another handle is open on the target
// (whatever its share mode: a plain rename never replaces an open file) or
// on the new file (a scanner looking at what was just written).
bool refused_while_held(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

Status move_over(const std::wstring& from, const std::wstring& to,
                 std::span<const std::chrono::milliseconds> pauses) {
  for (std::size_t tried = 0;; ++tried) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    if (!refused_while_held(code) || tried == pauses.size()) {
      return fail(os_error(static_cast<int>(code)));
    }
    Sleep(static_cast<DWORD>(pauses[tried].count()));
  }
}

}  // namespace

// owner_only needs nothing more here: the files written this way live in
// the user's own folders, whose inherited access already keeps other users
// out.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileAccess, std::span<const std::chrono::milliseconds> replace_pauses) {
  static std::atomic<unsigned> counter{0};
  const std::wstring target = long_path(path);
  const std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  // CREATE_NEW: never through a file someone else put there.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error());
  Status written;
  while (written && !content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, content.data(), chunk, &done, nullptr) || done == 0) {
      written = fail(last_os_error());
    } else {
      content.remove_prefix(done);
    }
  }
  if (written && !FlushFileBuffers(file)) written = fail(last_os_error());
  if (!CloseHandle(file) && written) written = fail(last_os_error());
  if (written) written = move_over(temp, target, replace_pauses);
  if (!written) DeleteFileW(temp.c_str());
  return written;
}

}  // namespace zentarix::platform
