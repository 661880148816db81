/*
 * Packs the managed state and updater settings into one shared, const App and builds a fresh
 * Updater from those settings on each request.
 */
#include "zentarix/shell/app_handle.hpp"

namespace zentarix::shell {

AppHandle make_app_handle(ManagedState states, UpdaterConfig updater) {
  return AppHandle{std::make_shared<const App>(App{std::move(states), std::move(updater)})};
}

Result<Updater> updater(const AppHandle& handle) { return build_updater(handle.app->updater); }

}  // namespace zentarix::shell
