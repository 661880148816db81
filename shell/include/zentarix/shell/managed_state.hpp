#pragma once
// Managed state: one shared value per type, registered while the application
// is being built and fetched by type afterwards (from commands and tasks).
// Registering a type twice or fetching one that was never registered is a
// broken invariant of start-up, so both end the process (zentarix::fatal).

#include <memory>
#include <source_location>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace zentarix::shell {

struct ManagedState {
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;
};

namespace detail {
[[noreturn]] void fatal_managed_twice(const std::type_info& type, std::source_location where);
[[noreturn]] void fatal_not_managed(const std::type_info& type, std::source_location where);
}  // namespace detail

// Registers `value` as the one value of type T.
template <class T>
void manage(ManagedState& states, std::shared_ptr<T> value,
            std::source_location where = std::source_location::current()) {
  auto [_, inserted] = states.values.try_emplace(std::type_index(typeid(T)), std::move(value));
  if (!inserted) detail::fatal_managed_twice(typeid(T), where);
}

// Fetches the value of type T.
template <class T>
T& managed(const ManagedState& states, std::source_location where = std::source_location::current()) {
  auto found = states.values.find(std::type_index(typeid(T)));
  if (found == states.values.end() || !found->second) detail::fatal_not_managed(typeid(T), where);
  return *static_cast<T*>(found->second.get());
}

}  // namespace zentarix::shell
