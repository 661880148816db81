#pragma once
// The application handle: a cheap, clonable reference to the running
// application. Commands and background tasks keep a copy for as long as they
// run, so everything they reach through it outlives them.

#include <memory>
#include <source_location>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/managed_state.hpp"
#include "zentarix/shell/updater.hpp"

namespace zentarix::shell {

struct App {
  ManagedState states;
  UpdaterConfig updater;
};

struct AppHandle {
  std::shared_ptr<const App> app;
};

// The managed state is complete at this point: nothing can be registered
// through a handle.
AppHandle make_app_handle(ManagedState states, UpdaterConfig updater);

template <class T>
T& state(const AppHandle& handle, std::source_location where = std::source_location::current()) {
  return managed<T>(handle.app->states, where);
}

// The self-update facility's updater, built from the application's updater
// configuration; fails when that configuration is unusable.
Result<Updater> updater(const AppHandle& handle);

}  // namespace zentarix::shell
