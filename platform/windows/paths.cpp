// Path rules of Windows: "\" and "/" separate, drives and UNC roots, ASCII
// case-folding for containment tests, canonical form from an opened handle.

#include <vector>

#include "support.hpp"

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

std::string fold_case_for_containment(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

char preferred_separator() { return '\\'; }

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // No access rights are needed to learn a name; backup semantics opens folders too.
  OwnedHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(last_os_error());
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.handle, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail(last_os_error());
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);  // the size asked for includes the terminator
  }
}

}  // namespace zentarix::platform
