// The current user's registry hive.

#include "../src/registry_values.hpp"
#include "support.hpp"
#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

// RegistryKey keeps the handle as an integer; this casts it back to the HKEY the registry calls
// take.
HKEY key_handle(const RegistryKey& key) { return reinterpret_cast<HKEY>(key.handle()); }

// An LSTATUS is a Windows error code, so os_error gives the system's text for it.
Error status_error(LSTATUS status) { return os_error(static_cast<int>(status)); }

}  // namespace

// Creates the key under HKEY_CURRENT_USER, or opens it if it exists, with full access. The UTF-8
// path is widened first, and the RegistryKey returned carries the path text and the raw handle.
Result<RegistryKey> registry_create_key(std::string_view key_path) {
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(key_path).c_str(), 0, nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                         nullptr);
  if (status != ERROR_SUCCESS) return fail(status_error(status));
  return RegistryKey{std::string(key_path), reinterpret_cast<std::uintptr_t>(key)};
}

Status registry_set_value(const RegistryKey& key, std::string_view name, RegistryType type,
                          const std::vector<std::uint8_t>& data) {
  // A zero handle is refused here without calling the registry.
  if (key.handle() == 0) return fail(os_error(ERROR_INVALID_HANDLE));
  const LSTATUS status =
      RegSetValueExW(key_handle(key), widen(name).c_str(), 0, static_cast<DWORD>(type),
                     data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
  if (status != ERROR_SUCCESS) return fail(status_error(status));
  return {};
}

// Any error from RegCloseKey is dropped.
void registry_close_handle(std::uintptr_t handle) { RegCloseKey(reinterpret_cast<HKEY>(handle)); }

// RegDeleteTreeW removes the key with all its subkeys and values; any status other than success is
// reported as a failure.
Status registry_delete_tree(std::string_view key_path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, widen(key_path).c_str());
  if (status != ERROR_SUCCESS) return fail(status_error(status));
  return {};
}

// Returns nullopt both when the key cannot be opened and when enumeration stops partway, so a
// partial list is never returned. A key with no values gives an empty vector.
std::optional<std::vector<RegistryValue>> registry_read_values(std::string_view key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<RegistryValue> values;
  bool complete = true;
  for (DWORD index = 0;; ++index) {
    // Lives on the stack: 16384 wide characters, about 32 KB per loop iteration.
    wchar_t name[16384];  // the longest value name the registry allows, plus one
    DWORD name_length = 16384;
    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer makes this first call report only the name, the type and the size of the
    // data.
    LSTATUS status = RegEnumValueW(key, index, name, &name_length, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      complete = false;
      break;
    }
    std::vector<std::uint8_t> data(size);
    // The first call overwrote name_length with the name's length. Without this reset, the second
    // call would see a buffer just one character short and fail with ERROR_MORE_DATA.
    name_length = 16384;
    status = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                           data.empty() ? nullptr : data.data(), &size);
    if (status != ERROR_SUCCESS) {
      complete = false;
      break;
    }
    // The second call writes back the size it actually stored. If the value grew between the two
    // calls, that call fails instead and the result becomes nullopt.
    data.resize(size);
    values.push_back(RegistryValue{narrow(std::wstring_view(name, name_length)),
                                   static_cast<RegistryType>(type), std::move(data)});
  }
  // Reached on every path after a successful open, so the key is always closed.
  RegCloseKey(key);
  if (!complete) return std::nullopt;
  return values;
}

}  // namespace zentarix::platform
