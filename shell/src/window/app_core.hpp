#pragma once
// The running application as both window parts hold it: each part's
// ShellApp keeps this record as `core` and adds its windows and its
// toolkit's pieces. Touched on the main thread only, except `updates` (own
// lock) and `events` (own lock).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "facility_common.hpp"
#include "zentarix/shell/acl.hpp"
#include "zentarix/shell/builder.hpp"
#include "zentarix/shell/events.hpp"
#include "zentarix/shell/facilities.hpp"

namespace zentarix::shell {

inline constexpr std::string_view kLogTarget = "zentarix_shell";

struct AppCore {
  GeneratedAppConfig config;
  AccessControl acl;
  AppHandle handle;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<Component> components;
  std::shared_ptr<EventBus> events;
  DirectoryEnvironment directories;
  std::shared_ptr<UpdateProgress> updates;
  std::filesystem::path update_folder;
  int exit_code = 0;
};

// The application of `builder` and `config`, its event bus managed as state
// ("application starting" in the log).
AppCore make_app_core(AppBuilder builder, GeneratedAppConfig config);

bool registered(const AppCore& app, Component component);

// Provided by each window part: runs `work` on the main thread (GTK: at once
// when called there; Windows: after what is already queued there).
void on_main_thread(std::function<void()> work);

// Hands the bus's page events to `deliver` on the main thread, until
// stop_page_events.
void route_page_events(EventBus& events, PageDelivery deliver);
void stop_page_events(EventBus& events);

// Once the windows exist: logs their count and runs the set-up hook (fatal
// when it fails).
void finish_start_up(const AppCore& app, std::size_t window_count);

}  // namespace zentarix::shell
