#pragma once
// The bytes of typed registry values, and each platform's one way to store
// them (linux/, windows/ registry.cpp).

#include <cstdint>
#include <string_view>
#include <vector>

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

// REG_SZ data: the text as UTF-16LE followed by one zero code unit.
std::vector<std::uint8_t> registry_text_data(std::string_view text);
// REG_DWORD data: 4 bytes little-endian.
std::vector<std::uint8_t> registry_dword_data(std::uint32_t value);

// Per platform.
Status registry_set_value(const RegistryKey& key, std::string_view name, RegistryType type,
                          const std::vector<std::uint8_t>& data);
void registry_close_handle(std::uintptr_t handle);

}  // namespace zentarix::platform
