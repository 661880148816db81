/*
 * Reads a whole file into a string with the platform's native calls, growing the buffer by 64 KiB
 * pieces until a read returns zero bytes, and reports a failed open or read as a system
 * error_code.
 */
#include "zentarix/common/file_read.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zentarix {
namespace {

constexpr std::size_t kReadPiece = 65536;

std::unexpected<std::error_code> system_error_code(int code) {
  return std::unexpected(std::error_code(code, std::system_category()));
}

}  // namespace

#ifdef _WIN32
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_error_code(static_cast<int>(GetLastError()));
  std::string content;
  for (;;) {
    const std::size_t old_size = content.size();
    // The string is grown before each read so the read writes straight into it; the resize after
    // the read trims it to the bytes received.
    content.resize(old_size + kReadPiece);
    DWORD got = 0;
    if (!ReadFile(file, content.data() + old_size, static_cast<DWORD>(kReadPiece), &got, nullptr)) {
      const DWORD code = GetLastError();
      CloseHandle(file);
      return system_error_code(static_cast<int>(code));
    }
    content.resize(old_size + got);
    if (got == 0) break;
  }
  CloseHandle(file);
  return content;
}
#else
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error_code(errno);
  std::string content;
  for (;;) {
    const std::size_t old_size = content.size();
    // The string is grown before each read so the read writes straight into it; the resize after
    // the read trims it to the bytes received.
    content.resize(old_size + kReadPiece);
    const ssize_t got = ::read(fd, content.data() + old_size, kReadPiece);
    if (got < 0) {
      content.resize(old_size);
      // An interrupted read is retried; the buffer was already shrunk back, so no unread bytes
      // stay in it.
      if (errno == EINTR) continue;
      // errno is saved before close can overwrite it.
      const int code = errno;
      ::close(fd);
      return system_error_code(code);
    }
    content.resize(old_size + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return content;
}
#endif

}  // namespace zentarix
