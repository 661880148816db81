/*
 * Turns a type's runtime identity into a readable name and ends the program with a fatal error
 * when state of one type is registered twice or is asked for before it was registered.
 */
#include "zentarix/shell/managed_state.hpp"

#include <cstdlib>
#include <string>

#include <cxxabi.h>
#include <fmt/format.h>

#include "zentarix/common/error.hpp"

namespace zentarix::shell::detail {

namespace {

std::string readable_type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // When demangling fails, the raw mangled name is used.
  if (status != 0 || demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

}  // namespace

void fatal_managed_twice(const std::type_info& type, std::source_location where) {
  fatal(fmt::format("state of type {} is already managed", readable_type_name(type)), where);
}

void fatal_not_managed(const std::type_info& type, std::source_location where) {
  fatal(fmt::format("state of type {} is not managed (register it before the application runs)",
                    readable_type_name(type)),
        where);
}

}  // namespace zentarix::shell::detail
