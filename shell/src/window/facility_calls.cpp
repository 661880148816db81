// The facility calls both window parts answer alike.

#include "window/facility_calls.hpp"

#include <fmt/format.h>

#include "zentarix/common/log.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/shell/process.hpp"
#include "zentarix/shell/window.hpp"

namespace zentarix::shell {

namespace {

Result<json::Value> process_operation(std::string_view operation, std::string_view command, const json::Value& args,
                                      const std::function<void(int code)>& request_exit) {
  // For exit, an unreadable code is answered as an error and ends nothing. Otherwise exit is
  // requested and the null answer is returned, and the loop ends only after that answer is sent.
  if (operation == "exit") {
    auto code = exit_code_argument(command, args);
    if (!code) return fail(code.error());
    log::emit(log::Level::info, kLogTarget, "exit requested by the page",
              {log::field("code", static_cast<std::int64_t>(*code))});
    request_exit(*code);
    return json::Value(nullptr);
  }
  if (operation == "restart") {
    // For restart, the new instance is started before this one is asked to exit with code 0. If
    // relaunching fails, the error is the answer and nothing exits.
    if (auto started = relaunch_self(); !started) return fail(started.error());
    log::emit(log::Level::info, kLogTarget, "restart requested by the page");
    request_exit(0);
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

// The run's one folder for update downloads, made when first asked for.
std::filesystem::path update_folder(AppCore& app) {
  // An empty path means there is no folder yet. make_private_temp_folder gives an empty path when
  // it cannot make one, so a failed attempt is tried again on the next call.
  if (app.update_folder.empty()) {
    app.update_folder = make_private_temp_folder(fmt::format("{}-update-", app.config.settings.identifier));
  }
  return app.update_folder;
}

Status check_window_settings(const MainWindowSettings& settings) {
  // The size is checked before the label, so an unlabelled window sized 0x0 reports its size, with
  // an empty name in the message.
  if (!(settings.width > 0) || !(settings.height > 0)) {
    return fail(fmt::format("window {}: size {}x{} is not positive", settings.label, settings.width,
                            settings.height));
  }
  if (settings.label.empty()) return fail("a window has an empty label");
  return {};
}

}  // namespace

void run_shared_facility(AppCore& app, const std::string& caller_label, const FacilityKey& key, Invocation call,
                         const std::function<void(int code)>& request_exit) {
  const std::string& facility = key.facility;
  const std::string& operation = key.operation;
  // app, path and event always answer. opener, process and updater answer only when their
  // component is registered; otherwise they fall through to the not-provided refusal at the end.
  if (facility == "app") return answer(call, app_query(operation, call.command, app.config));
  if (facility == "path") {
    return answer(call, path_operation(operation, call.command, call.args, app.directories));
  }
  if (facility == "event") {
    return answer(call, event_operation(*app.events, operation, call.command, call.args, caller_label));
  }
  if (facility == "opener" && registered(app, Component::opener)) {
    return answer(call, opener_operation(app.acl.opener_scope, operation, call.command, call.args));
  }
  if (facility == "process" && registered(app, Component::process)) {
    return answer(call, process_operation(operation, call.command, call.args, request_exit));
  }
  if (facility == "updater" && registered(app, Component::updater)) {
    // The updater answers the call itself. The folder is passed as a function, so it is made only
    // when an update operation asks for it.
    return updater_operation(
        app.handle, app.updates, [&app] { return update_folder(app); }, operation, call);
  }
  call.reject(not_provided(call.command).full_text());
}

Status open_with_url_opener(const AppCore& app, const std::string& uri) {
  // Without the opener component this succeeds without opening anything. With it, the scope check
  // must pass before the system launch.
  if (!registered(app, Component::opener)) return {};
  if (auto allowed = check_open_url(app.acl.opener_scope, uri); !allowed) return allowed;
  return launch_uri(uri);
}

json::Value webview_list(const json::Value& window_labels) {
  json::Value views = json::Value::array();
  // Each label serves as both the web view's label and its window's label.
  for (const auto& label : window_labels) views.push_back({{"label", label}, {"windowLabel", label}});
  return views;
}

std::vector<MainWindowSettings> windows_to_create(const GeneratedAppConfig& config) {
  std::vector<MainWindowSettings> windows;
  for (const auto& settings : config.settings.windows) {
    // Windows not marked create are skipped before the label check, so they may share a label with
    // a created window.
    if (!settings.create) continue;
    for (const auto& earlier : windows) {
      if (earlier.label == settings.label) {
        fatal(fmt::format("cannot create window {}: the label is taken", settings.label));
      }
    }
    if (auto valid = check_window_settings(settings); !valid) {
      fatal(fmt::format("cannot create window: {}", valid.error().full_text()));
    }
    // The same application icon is checked once for each created window, so when no window is
    // created it is never checked.
    if (auto icon = check_window_icon(config.window_icon); !icon) {
      fatal(fmt::format("cannot create window {}: {}", settings.label, icon.error().full_text()));
    }
    windows.push_back(settings);
  }
  return windows;
}

}  // namespace zentarix::shell
