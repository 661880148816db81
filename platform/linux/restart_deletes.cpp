// Delete at restart: requests are recorded in a per-user list,
//   $XDG_STATE_HOME/zentarix/pending-restart-deletes
// one absolute path per line. A backslash or a line break inside a path is
// escaped ("\\\\", "\\n"), so a crafted file name can never add a second,
// different path to the list.

#include <cerrno>

#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

struct ListPaths {
  std::filesystem::path list;
  std::filesystem::path lock;
};

Result<ListPaths> list_paths() {
  auto state = user_state_folder();
  if (!state) return fail(with_context("locate the pending-deletes list", state.error()));
  const auto folder = *state / "zentarix";
  return ListPaths{folder / "pending-restart-deletes", folder / "pending-restart-deletes.lock"};
}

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

Status schedule_delete_at_restart(const std::filesystem::path& path) {
  if (path.empty()) return fail(os_error(ENOENT));
  // The list is read long after this call: a relative path must not come to
  // mean another file then.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(os_error(ec));
  auto paths = list_paths();
  if (!paths) return fail(paths.error());
  auto lock = lock_file(paths->lock, true);
  if (!lock) return fail(lock.error());
  return append_to_file(paths->list, escape_line(absolute.native()) + "\n");
}

std::vector<std::filesystem::path> pending_restart_deletes() {
  std::vector<std::filesystem::path> pending;
  auto paths = list_paths();
  if (!paths) return pending;
  auto lock = lock_file(paths->lock, false);
  if (!lock) return pending;
  auto text = read_file_if_exists(paths->list);
  if (!text || !*text) return pending;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // A line without its break is a write cut short: not a request.
    if (end == std::string_view::npos) break;
    pending.emplace_back(unescape_line(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return pending;
}

}  // namespace zentarix::platform
