/*
 * Decides whether a folder may be used as an install directory. refuse_shared_folder turns the
 * candidate and a list of per-user known folders, the temporary folder and the hub's data folders
 * into comparable text (absolute, resolved as far as it exists, case-folded). It refuses roots,
 * those folders themselves and any folder that contains one of them. refuse_foreign_folder lets
 * missing or empty folders through, and otherwise requires an install record for the same app id;
 * earlier_install_record, which reads that record, is also used by the Windows installer when
 * deciding whether an existing executable may be replaced.
 */
#include "zentarix/core/install_guard.hpp"

#include <fmt/format.h>

#include <iterator>
#include <system_error>
#include <vector>

#include "zentarix/core/install.hpp"
#include "zentarix/core/install_windows.hpp"
#include "zentarix/common/file_read.hpp"
#include "zentarix/common/unicode.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {
namespace fs = std::filesystem;

namespace {

// A folder that must not be used as an install directory, with the words that name it in the
// refusal message.
struct SharedFolder {
  fs::path path;
  std::string description;
};

// Known folders the platform cannot find are skipped without error; the temporary folder is always
// listed.
std::vector<SharedFolder> shared_folders() {
  struct Known {
    platform::KnownFolder folder;
    std::string_view description;
  };
  constexpr Known kKnown[] = {
      {platform::KnownFolder::profile, "the user's profile folder"},
      {platform::KnownFolder::local_app_data, "a known folder (local application data)"},
      {platform::KnownFolder::roaming_app_data, "a known folder (roaming application data)"},
      {platform::KnownFolder::desktop, "a known folder (desktop)"},
      {platform::KnownFolder::documents, "a known folder (documents)"},
  };
  std::vector<SharedFolder> folders;
  for (const Known& known : kKnown) {
    if (auto found = platform::known_folder(known.folder)) {
      folders.push_back({*found, std::string(known.description)});
    }
  }
  if (auto roaming = platform::known_folder(platform::KnownFolder::roaming_app_data)) {
    folders.push_back({start_menu_programs_folder(*roaming), "a known folder (Start Menu programs)"});
  }
  const fs::path temp = platform::temp_folder();
  folders.push_back({temp, "the temporary folder"});
  // The hub keeps its files in the first of these that exists as a known
  // folder; each one is refused, whichever the hub uses today.
  for (auto base : {platform::known_folder(platform::KnownFolder::local_app_data),
                    platform::known_folder(platform::KnownFolder::roaming_app_data),
                    Result<fs::path>(temp)}) {
    if (base) {
      folders.push_back(
          {platform::join_path(*base, kCentralInstallerFolder), "the hub's data folder"});
    }
  }
  return folders;
}

// A path with no relative part, such as "C:\" or "/", is a root.
bool names_a_root(const std::string& text) {
  const fs::path path = platform::path_from_text(text);
  if (!path.has_relative_path()) return true;
  // "\\server\share" is the root of its volume.
  const bool unc = text.size() > 2 && platform::is_path_separator(text[0]) &&
                   platform::is_path_separator(text[1]);
  // For text starting with two separators, a relative part of at most one component counts as a
  // root, so the share itself is refused.
  const fs::path relative = path.relative_path();
  return unc && std::distance(relative.begin(), relative.end()) <= 1;
}

// Whether `inner` is `outer` or lies below it (both comparable texts).
bool is_at_or_below(const std::string& inner, const std::string& outer) {
  // A prefix match counts only at a component boundary: outer "c:\app" holds inner "c:\app\x" but
  // not "c:\apple". An outer text ending in a separator, such as "c:\", holds everything that
  // starts with it.
  if (!inner.starts_with(outer)) return false;
  if (inner.size() == outer.size()) return true;
  return platform::is_path_separator(outer.back()) ||
         platform::is_path_separator(inner[outer.size()]);
}

// Never through a link: the kind is checked before the read.
std::optional<std::string> read_regular_file(const fs::path& path) {
  // A link, missing entry, other kind or read failure all give nullopt, the same as no record.
  auto kind = platform::entry_kind(path);
  if (!kind || *kind != platform::EntryKind::regular_file) return std::nullopt;
  auto content = read_whole_file(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

// If the absolute path cannot be formed, the path is used as given.
std::string comparable_folder_text(const fs::path& path) {
  std::error_code ec;
  fs::path existing = fs::absolute(path, ec);
  if (ec) existing = path;
  // Walk up to the deepest part that exists; the platform resolves that one.
  std::vector<fs::path> missing;
  fs::path resolved;
  for (;;) {
    if (auto canonical = platform::canonical_path(existing)) {
      // The long-path prefix is removed so resolved texts compare equal to ones written without
      // it.
      resolved = platform::path_from_text(
          platform::without_long_path_prefix(platform::path_to_text(*canonical)));
      break;
    }
    const fs::path parent = existing.parent_path();
    // If even the top cannot be resolved, the path stays lexical.
    if (parent.empty() || parent == existing) {
      resolved = existing;
      break;
    }
    missing.push_back(existing.filename());
    existing = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    // ".." among the missing parts drops the last component but never goes above the root.
    if (*it == "..") {
      if (resolved.has_relative_path()) resolved = resolved.parent_path();
      continue;
    }
    resolved /= *it;
  }
  resolved = resolved.lexically_normal();
  std::string text = platform::path_to_text(resolved);
  const std::size_t root_length = platform::path_to_text(resolved.root_path()).size();
  while (text.size() > root_length && platform::is_path_separator(text.back())) text.pop_back();
  return platform::fold_case_for_containment(text);
}

Status refuse_shared_folder(const fs::path& dir) {
  const std::string shown = platform::path_to_text(dir);
  if (dir.empty()) return fail("an empty path names no folder");
  const std::string text = comparable_folder_text(dir);
  if (names_a_root(text)) return fail(fmt::format("{} is a file-system root", shown));
  const std::vector<SharedFolder> folders = shared_folders();
  std::vector<std::string> folder_texts;
  for (const SharedFolder& folder : folders) {
    folder_texts.push_back(comparable_folder_text(folder.path));
  }
  // Exact matches are checked first so the message names the folder itself rather than something
  // it contains.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folder_texts[i] == text) return fail(fmt::format("{} is {}", shown, folders[i].description));
  }
  // Refuses a candidate that contains a shared folder: "C:\Users" holding the profile is refused,
  // while a folder below the profile such as "C:\Users\me\Apps\X" passes both loops.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (is_at_or_below(folder_texts[i], text)) {
      return fail(fmt::format("{} contains {} ({})", shown, folders[i].description,
                              platform::path_to_text(folders[i].path)));
    }
  }
  return {};
}

// Any failure (no regular file, unreadable, invalid UTF-8, a schema mismatch) gives nullopt, which
// callers treat as no earlier install.
std::optional<Manifest> earlier_install_record(const fs::path& dir) {
  auto text = read_regular_file(platform::join_path(dir, kInstallManifestFileName));
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto record = read_manifest(std::string_view(*text));
  if (!record) return std::nullopt;
  return *record;
}

Status refuse_foreign_folder(const fs::path& dir, const Manifest& manifest) {
  std::error_code ec;
  // Errors from the queries are not reported: a path that is not a directory, or is empty, is let
  // through here.
  if (!fs::is_directory(dir, ec) || fs::is_empty(dir, ec)) return {};
  const std::string shown = platform::path_to_text(dir);
  // A non-empty .app folder is refused before any record is looked for.
  if (is_app_bundle_dir(shown)) {
    return fail(fmt::format("{} is not empty, and a .app folder never holds an install record",
                            shown));
  }
  const auto record = earlier_install_record(dir);
  if (!record) return fail(fmt::format("{} is not empty and was not installed by this hub", shown));
  // A record for another app id is refused, with that app's name and id in the message.
  if (record->app.id != manifest.app.id) {
    return fail(fmt::format("{} holds another app ({}, id {})", shown, record->app.name,
                            record->app.id));
  }
  return {};
}

}  // namespace zentarix::core
