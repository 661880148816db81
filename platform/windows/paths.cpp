// Path rules of Windows: "\" and "/" separate, drives and UNC roots, ASCII
// case-folding for containment tests, canonical form from an opened handle.

#include <vector>

#include "support.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool has_drive(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// "C:", "\\server\share" or nothing: the part that names the volume.
std::wstring_view root_name(std::wstring_view text) {
  if (has_drive(text)) return text.substr(0, 2);
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    std::size_t end = 2;
    while (end < text.size() && !is_separator(text[end])) ++end;  // server
    if (end < text.size()) ++end;
    while (end < text.size() && !is_separator(text[end])) ++end;  // share
    return text.substr(0, end);
  }
  return {};
}

}  // namespace

std::string path_to_text(const std::filesystem::path& path) { return narrow(path.native()); }

std::filesystem::path path_from_text(std::string_view utf8) {
  return std::filesystem::path(widen(utf8));
}

std::filesystem::path join_path(const std::filesystem::path& dir, std::string_view rest) {
  const std::wstring tail = widen(rest);
  // A rest with a volume of its own ("D:\x", "D:x", "\\server\share") replaces dir.
  if (!root_name(tail).empty()) return std::filesystem::path(tail);
  const std::wstring& head = dir.native();
  if (!tail.empty() && is_separator(tail.front())) {
    return std::filesystem::path(std::wstring(root_name(head)) + tail);
  }
  if (head.empty()) return std::filesystem::path(tail);
  std::wstring joined = head;
  if (!is_separator(joined.back())) joined += L'\\';
  joined += tail;
  return std::filesystem::path(joined);
}

std::string fold_case_for_containment(std::string_view text) { return ascii_lower(text); }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

char preferred_separator() { return '\\'; }

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
  // The prefix turns off the system's own clean-up of a path (separators,
  // "." and "..", relative paths), so the full path is formed first.
  const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return text;  // the file call reports what is wrong with it
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return text;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  // Short paths keep their plain form, which every call and every system
  // takes; the prefix serves the long ones.
  if (full.size() < MAX_PATH - 12) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string without_long_path_prefix(std::string_view path_text) {
  if (path_text.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path_text.substr(8));
  if (path_text.starts_with("\\\\?\\")) return std::string(path_text.substr(4));
  return std::string(path_text);
}

std::string_view program_file_suffix() { return ".exe"; }

std::filesystem::path expand_short_names(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  const DWORD size = GetLongPathNameW(text.c_str(), nullptr, 0);
  if (size == 0) return path;  // missing, or no access to a part: as it stands
  std::wstring expanded(size, L'\0');
  const DWORD length = GetLongPathNameW(text.c_str(), expanded.data(), size);
  if (length == 0 || length >= size) return path;
  expanded.resize(length);
  return std::filesystem::path(expanded);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // No access rights are needed to learn a name; backup semantics opens folders too.
  OwnedHandle file(CreateFileW(long_path(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(last_os_error());
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.handle, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 && GetLastError() == ERROR_MORE_DATA && buffer.size() < 32768) {
      buffer.resize(32768);  // Wine asks for more room this way
      continue;
    }
    if (length == 0) return fail(last_os_error());
    if (length < buffer.size()) {
      // The normalised name has long names already; a system that keeps a
      // short one there still gives the long form here.
      return expand_short_names(std::filesystem::path(std::wstring(buffer.data(), length)));
    }
    buffer.resize(length + 1);  // the size asked for includes the terminator
  }
}

}  // namespace zentarix::platform
