// Routing of the page's facility calls ("plugin:<facility>|<operation>"),
// and the operations that need the windows or the main loop.

#include <stdlib.h>

#include <filesystem>

#include <fmt/format.h>

#include "shell_app.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/shell/opener.hpp"
#include "zentarix/shell/process.hpp"

namespace zentarix::shell::gtk {

namespace {

void answer(const Invocation& call, Result<json::Value> outcome) {
  if (outcome) {
    call.resolve(json::write_compact(*outcome));
  } else {
    call.reject(outcome.error().full_text());
  }
}

bool registered(const ShellApp& app, Component component) {
  return std::find(app.components.begin(), app.components.end(), component) != app.components.end();
}

json::Value size_value(int width, int height) {
  return json::Value{{"width", width}, {"height", height}};
}

json::Value position_value(int x, int y) { return json::Value{{"x", x}, {"y", y}}; }

GdkWindowState window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Sizes and positions are physical pixels: logical ones times the scale.
Result<json::Value> window_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                 std::string_view command, const json::Value& args) {
  if (operation == "get_all_windows") {
    json::Value labels = json::Value::array();
    for (const auto& window : app.windows) {
      if (window->window != nullptr) labels.push_back(window->settings.label);
    }
    return labels;
  }
  auto label = optional_text_argument(args, command, "label");
  if (!label) return fail(label.error());
  ShellWindow* target = *label ? find_window(app, **label) : &caller;
  if (target == nullptr || target->window == nullptr) {
    return fail(fmt::format("{}: window {} not found", command, label->value_or(caller.settings.label)));
  }
  GtkWidget* widget = target->window;
  GtkWindow* window = GTK_WINDOW(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = window_state(widget);
  const MainWindowSettings& settings = target->settings;

  if (operation == "title") return json::Value(std::string(gtk_window_get_title(window) ?: ""));
  if (operation == "is_visible") return json::Value(static_cast<bool>(gtk_widget_is_visible(widget)));
  if (operation == "is_focused") return json::Value(static_cast<bool>(gtk_window_is_active(window)));
  if (operation == "is_maximized") return json::Value(static_cast<bool>(gtk_window_is_maximized(window)));
  if (operation == "is_minimized") return json::Value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (operation == "is_fullscreen") return json::Value((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (operation == "is_always_on_top") return json::Value((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (operation == "is_resizable") return json::Value(static_cast<bool>(gtk_window_get_resizable(window)));
  if (operation == "is_decorated") return json::Value(static_cast<bool>(gtk_window_get_decorated(window)));
  if (operation == "is_closable") return json::Value(static_cast<bool>(gtk_window_get_deletable(window)));
  if (operation == "is_enabled") return json::Value(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (operation == "is_maximizable") {
    return json::Value(settings.maximizable && gtk_window_get_resizable(window));
  }
  if (operation == "is_minimizable") return json::Value(settings.minimizable);
  if (operation == "scale_factor") return json::Value(static_cast<double>(scale));
  if (operation == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_value(width * scale, height * scale);
  }
  if (operation == "outer_size" || operation == "outer_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return operation == "outer_size" ? size_value(frame.width * scale, frame.height * scale)
                                     : position_value(frame.x * scale, frame.y * scale);
  }
  if (operation == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int x = 0, y = 0;
    if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
    return position_value(x * scale, y * scale);
  }
  if (operation == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json::Value(dark ? "dark" : "light");
  }
  if (operation == "internal_toggle_maximize") {
    if (settings.maximizable && gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

Result<json::Value> webview_query(ShellApp& app, ShellWindow& caller, std::string_view operation,
                                  std::string_view command) {
  if (operation == "get_all_webviews") {
    json::Value views = json::Value::array();
    for (const auto& window : app.windows) {
      if (window->view == nullptr) continue;
      views.push_back({{"label", window->settings.label}, {"windowLabel", window->settings.label}});
    }
    return views;
  }
  if (caller.view == nullptr) return fail(fmt::format("{}: the web view is gone", command));
  GtkWidget* view = GTK_WIDGET(caller.view);
  const int scale = gtk_widget_get_scale_factor(view);
  GtkAllocation allocation{};
  gtk_widget_get_allocation(view, &allocation);
  if (operation == "webview_size") return size_value(allocation.width * scale, allocation.height * scale);
  if (operation == "webview_position") return position_value(allocation.x * scale, allocation.y * scale);
  return fail(not_provided(command));
}

Result<json::Value> process_operation(ShellApp& app, std::string_view operation, std::string_view command,
                                      const json::Value& args) {
  if (operation == "exit") {
    int code = 0;
    if (args.is_object()) {
      if (auto found = args.find("code"); found != args.end() && !found->is_null()) {
        if (!found->is_number_integer() || *found < INT32_MIN || *found > INT32_MAX) {
          return fail(fmt::format("{}: argument `code` must be a 32-bit integer", command));
        }
        code = found->get<int>();
      }
    }
    log::emit(log::Level::info, kLogTarget, "exit requested by the page",
              {log::field("code", static_cast<std::int64_t>(code))});
    request_exit(app, code);
    return json::Value(nullptr);
  }
  if (operation == "restart") {
    if (auto started = relaunch_self(); !started) return fail(started.error());
    log::emit(log::Level::info, kLogTarget, "restart requested by the page");
    request_exit(app, 0);
    return json::Value(nullptr);
  }
  return fail(not_provided(command));
}

json::Value update_value(const AvailableUpdate& update, const std::string& current_version) {
  json::Value value = json::Value::object();
  value["version"] = update.version;
  value["currentVersion"] = current_version;
  value["notes"] = update.notes ? json::Value(*update.notes) : json::Value(nullptr);
  value["pubDate"] = update.pub_date ? json::Value(format_rfc3339(*update.pub_date)) : json::Value(nullptr);
  return value;
}

std::filesystem::path update_folder(ShellApp& app) {
  if (app.update_folder.empty()) {
    // A fresh private folder: nobody else can place or swap files in it.
    std::string pattern = (std::filesystem::temp_directory_path() /
                           fmt::format("{}-update-XXXXXX", app.config.settings.identifier))
                              .string();
    if (::mkdtemp(pattern.data()) != nullptr) app.update_folder = pattern;
  }
  return app.update_folder;
}

// The release found by the last check, or a fresh check.
Task<Result<std::optional<AvailableUpdate>>> known_or_checked(Updater updater,
                                                              std::shared_ptr<UpdateProgress> progress) {
  {
    std::lock_guard lock(progress->mutex);
    if (progress->available) co_return progress->available;
  }
  auto checked = co_await check(updater);
  if (checked && *checked) {
    std::lock_guard lock(progress->mutex);
    progress->available = *checked;
  }
  co_return checked;
}

Task<void> updater_task(Invocation call, Updater updater, std::shared_ptr<UpdateProgress> progress,
                        std::filesystem::path folder, std::string operation) {
  if (operation == "check") {
    auto checked = co_await check(updater);
    if (!checked) co_return call.reject(checked.error().full_text());
    std::lock_guard lock(progress->mutex);
    progress->available = *checked;
    progress->downloaded.reset();
    co_return call.resolve(*checked ? json::write_compact(update_value(**checked, updater.current_version))
                                    : std::string("null"));
  }
  auto known = co_await known_or_checked(updater, progress);
  if (!known) co_return call.reject(known.error().full_text());
  if (!*known) co_return call.reject("No update is available");
  if (folder.empty()) co_return call.reject("download update: no private folder can be created");
  auto package = co_await download_package(updater, **known, folder);
  if (!package) co_return call.reject(package.error().full_text());
  if (operation == "download") {
    std::lock_guard lock(progress->mutex);
    progress->downloaded = *package;
    co_return call.resolve(json::write_compact(
        json::Value{{"version", package->version}, {"bytes", package->bytes}}));
  }
  if (auto started = start_package(*package); !started) co_return call.reject(started.error().full_text());
  co_return call.resolve("null");
}

void updater_operation(ShellApp& app, std::string_view operation, const Invocation& call) {
  if (operation != "check" && operation != "download" && operation != "install" &&
      operation != "download_and_install") {
    return call.reject(not_provided(call.command).full_text());
  }
  auto built = updater(app.handle);
  if (!built) return call.reject(with_context("updater", built.error()).full_text());
  if (operation == "install") {
    std::optional<VerifiedPackage> package;
    {
      std::lock_guard lock(app.updates->mutex);
      package = app.updates->downloaded;
    }
    // Only a package that this run downloaded and verified is ever started.
    if (!package) return call.reject("No verified update package: download it first");
    if (auto started = start_package(*package); !started) return call.reject(started.error().full_text());
    return call.resolve("null");
  }
  spawn(updater_task(call, std::move(*built), app.updates, update_folder(app), std::string(operation)));
}

}  // namespace

void run_facility(ShellApp& app, ShellWindow& window, const FacilityKey& key, Invocation call) {
  const std::string& facility = key.facility;
  const std::string& operation = key.operation;
  if (facility == "app") return answer(call, app_query(operation, call.command, app.config));
  if (facility == "path") {
    return answer(call, path_operation(operation, call.command, call.args, app.directories));
  }
  if (facility == "event") {
    return answer(call, event_operation(*app.events, operation, call.command, call.args,
                                        window.settings.label));
  }
  if (facility == "window") return answer(call, window_query(app, window, operation, call.command, call.args));
  if (facility == "webview") return answer(call, webview_query(app, window, operation, call.command));
  if (facility == "opener" && registered(app, Component::opener)) {
    return answer(call, opener_operation(app.acl.opener_scope, operation, call.command, call.args));
  }
  if (facility == "process" && registered(app, Component::process)) {
    return answer(call, process_operation(app, operation, call.command, call.args));
  }
  if (facility == "updater" && registered(app, Component::updater)) {
    return updater_operation(app, operation, call);
  }
  call.reject(not_provided(call.command).full_text());
}

}  // namespace zentarix::shell::gtk
