/*
 * Builds the byte images of `REG_SZ` and `REG_DWORD` values and hands them to the platform's
 * `registry_set_value`. `RegistryKey` owns one registry handle, which `close` releases through
 * `registry_close_handle`. A move hands the handle over by zeroing it in the source, so each
 * handle is closed once.
 */
#include "registry_values.hpp"

#include <utility>

#include "zentarix/common/unicode.hpp"

namespace zentarix::platform {

std::vector<std::uint8_t> registry_text_data(std::string_view text) {
  std::vector<std::uint8_t> data;
  // Low byte first: the unit 0x0041 becomes 41 00.
  const auto put_unit = [&](char16_t unit) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (const char16_t unit : utf8_to_utf16_lossy(text)) put_unit(unit);
  // The terminating zero unit: the text "A" gives the four bytes 41 00 00 00.
  put_unit(0);
  return data;
}

std::vector<std::uint8_t> registry_dword_data(std::uint32_t value) {
  // Low byte first: 0x12345678 becomes 78 56 34 12.
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
          static_cast<std::uint8_t>((value >> 16) & 0xFF), static_cast<std::uint8_t>(value >> 24)};
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, 0)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this guard a self-move would close the very handle it then keeps.
  if (this != &other) {
    // The key's own handle is released before it takes the other's, so that handle does not leak.
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void RegistryKey::close() {
  // `handle_` is zeroed before the close, so a second `close` or the destructor does nothing.
  if (handle_ != 0) registry_close_handle(std::exchange(handle_, 0));
}

Status registry_set_text(const RegistryKey& key, std::string_view name, std::string_view text) {
  return registry_set_value(key, name, RegistryType::sz, registry_text_data(text));
}

Status registry_set_dword(const RegistryKey& key, std::string_view name, std::uint32_t value) {
  return registry_set_value(key, name, RegistryType::dword, registry_dword_data(value));
}

}  // namespace zentarix::platform
