// Known folders through the shell, for the current user.

#include "support.hpp"
#include "../src/known_folder_native.hpp"

#include <shlobj.h>

#include <vector>

#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {

// The switch gives each listed KnownFolder value its shell folder ID; any other value leaves id
// null and fails with "unknown known folder" before the shell is called.
Result<std::filesystem::path> native_known_folder(KnownFolder folder) {
  const KNOWNFOLDERID* id = nullptr;
  switch (folder) {
    case KnownFolder::local_app_data:
      id = &FOLDERID_LocalAppData;
      break;
    case KnownFolder::roaming_app_data:
      id = &FOLDERID_RoamingAppData;
      break;
    case KnownFolder::desktop:
      id = &FOLDERID_Desktop;
      break;
    case KnownFolder::profile:
      id = &FOLDERID_Profile;
      break;
    case KnownFolder::documents:
      id = &FOLDERID_Documents;
      break;
  }
  if (id == nullptr) return fail("unknown known folder");
  wchar_t* found = nullptr;
  // Flags 0 and a null token ask for the current user's folder in its default form; the shell
  // allocates the returned text.
  const HRESULT result = SHGetKnownFolderPath(*id, 0, nullptr, &found);
  if (FAILED(result) || found == nullptr) {
    if (found != nullptr) CoTaskMemFree(found);  // the caller frees it even on failure
    return fail(make_error("SHGetKnownFolderPath", hresult_error(result)));
  }
  // The path copies the wide text, so the shell's buffer can be freed right after.
  std::filesystem::path path(found);
  CoTaskMemFree(found);
  return path;
}

// On success GetTempPathW returns the length without the terminator; when the buffer is too small
// it returns the size needed with the terminator. For example, a 300-character path first returns
// 301, the buffer grows to 301, and the second call returns 300.
std::filesystem::path temp_folder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  // Zero means the call failed. A length still above the buffer means the path grew between the
  // two calls. Either case falls back to the fixed system folder.
  if (length == 0 || length > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
  // TMP often names the profile in its short form (C:\\Users\\ADMINI~1\\...).
  return expand_short_names(std::filesystem::path(std::wstring(buffer.data(), length)));
}

// The buffer doubles from 260 through 520, 1040 and so on up to 33280; a name that still fills
// 33280 characters fails with ERROR_INSUFFICIENT_BUFFER.
Result<std::filesystem::path> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(last_os_error());
    // A full buffer means the name was cut short.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return fail(os_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zentarix::platform
