#include "pending_list.hpp"

#include "zentarix/common/file_read.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

std::string escape_line(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      out += line[i] == 'n' ? '\n' : line[i];
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace

std::string pending_list_line(const std::filesystem::path& path) {
  return escape_line(path_to_text(path)) + "\n";
}

std::vector<std::filesystem::path> parse_pending_list(std::string_view text) {
  std::vector<std::filesystem::path> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;
    paths.push_back(path_from_text(unescape_line(text.substr(0, end))));
    text.remove_prefix(end + 1);
  }
  return paths;
}

Status append_to_pending_list(const std::filesystem::path& list, const std::filesystem::path& path) {
  // No list yet, or one that cannot be read: the new one starts empty. The
  // file is closed again before the list is replaced (Windows replaces no
  // open file).
  std::string text = read_whole_file(list).value_or(std::string());
  // A line cut short by an earlier failed write is dropped, not glued to this one.
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return write_file_atomically(list, text + pending_list_line(path), FileAccess::owner_only);
}

std::vector<std::filesystem::path> read_pending_list(const std::filesystem::path& list) {
  const auto text = read_whole_file(list);
  if (!text) return {};
  return parse_pending_list(*text);
}

std::size_t retry_pending_deletes() {
  auto list = pending_list_file();
  if (!list) return 0;
  auto lock = lock_pending_list(*list, true);
  if (!lock) return 0;
  const auto listed = read_pending_list(*list);
  if (listed.empty()) return 0;
  std::string kept;
  std::size_t remaining = 0;
  for (const auto& path : listed) {
    // A missing path is no error: it is gone, and leaves the list.
    (void)set_readonly(path, false);
    if (remove_tree(path)) continue;
    kept += pending_list_line(path);
    ++remaining;
  }
  if (remaining == 0) {
    std::error_code ignored;
    std::filesystem::remove(*list, ignored);
  } else {
    (void)write_file_atomically(*list, kept, FileAccess::owner_only);
  }
  return remaining;
}

}  // namespace zentarix::platform
