// Folder listing and tree removal that never follow a link. Every call takes
// the long-path form, so a tree deeper than 260 characters goes too. The C++
// library's std::filesystem here does not know reparse points: to it a
// junction or directory link looks like a plain folder, and a recursive
// delete through it would empty the folder it points to.

#include <utility>

#include "support.hpp"

namespace zentarix::platform {
namespace fs = std::filesystem;

namespace {

struct ListedEntry {
  fs::path path;
  DWORD attributes;
  DWORD reparse_tag;  // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
};

// Links and junctions are name surrogates: they stand for another name.
// Other directory reparse points (deduplicated or cloud-backed folders) hold
// their contents themselves and are entered. Wine reports its host's
// symbolic links as directory reparse points without a tag; tag 0 is never a
// valid one, so such an entry counts as a link.
bool is_directory_to_descend(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  return reparse_tag != 0 && !IsReparseTagNameSurrogate(reparse_tag);
}

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

Result<std::vector<ListedEntry>> list_entries(const fs::path& folder) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = long_path(folder) + L"\\*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return fail(last_os_error());
  std::vector<ListedEntry> entries;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({folder / data.cFileName, data.dwFileAttributes, data.dwReserved0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

// The reparse tag of `path` itself, 0 when it has none or it cannot be read.
DWORD reparse_tag_of(const fs::path& path) {
  OwnedHandle handle(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return 0;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle.handle, FileAttributeTagInfo, &info, sizeof info)) {
    return 0;
  }
  return info.ReparseTag;
}

Status remove_listed_entry(const fs::path& path, DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A file, or a link to a file: DeleteFileW removes the link itself.
    if (!DeleteFileW(long_path(path).c_str()) && !is_gone(GetLastError())) return fail(last_os_error());
    return {};
  }
  if (is_directory_to_descend(attributes, reparse_tag)) {
    auto entries = list_entries(path);
    if (!entries) return fail(entries.error());
    for (const ListedEntry& entry : *entries) {
      if (auto removed = remove_listed_entry(entry.path, entry.attributes, entry.reparse_tag);
          !removed) {
        return removed;
      }
    }
  }
  // An emptied folder, or a directory link or junction: RemoveDirectoryW
  // removes the link and leaves its target alone.
  if (!RemoveDirectoryW(long_path(path).c_str()) && !is_gone(GetLastError())) return fail(last_os_error());
  return {};
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  auto listed = list_entries(folder);
  if (!listed) return fail(listed.error());
  std::vector<FolderEntry> entries;
  entries.reserve(listed->size());
  for (ListedEntry& entry : *listed) {
    entries.push_back({std::move(entry.path), is_directory_to_descend(entry.attributes, entry.reparse_tag),
                       (entry.attributes & FILE_ATTRIBUTE_READONLY) != 0});
  }
  return entries;
}

Status remove_entry(const fs::path& path) {
  const std::wstring long_form = long_path(path);
  // GetFileAttributesW reports a link's own attributes.
  const DWORD attributes = GetFileAttributesW(long_form.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_gone(GetLastError())) return {};
    return fail(last_os_error());
  }
  // RemoveDirectoryW takes a directory link or junction itself, and refuses a
  // folder with entries.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                           ? DeleteFileW(long_form.c_str())
                           : RemoveDirectoryW(long_form.c_str());
  if (!removed && !is_gone(GetLastError())) return fail(last_os_error());
  return {};
}

Status remove_tree(const fs::path& path) {
  // GetFileAttributesW reports a link's own attributes.
  const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_gone(GetLastError())) return {};
    return fail(last_os_error());
  }
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return remove_listed_entry(path, attributes, reparse ? reparse_tag_of(path) : 0);
}

}  // namespace zentarix::platform
