#pragma once
// The facility calls that both window parts answer alike, and the lookups
// their window queries share. What only a window part can answer ("window",
// "webview", ending its loop, making a private folder) stays in its folder.

#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "window/app_core.hpp"

namespace zentarix::shell {

// Provided by each window part: a fresh folder under the user's temporary
// folder, named `prefix` and a random part, that no other user or run can
// place or swap files in; empty when none can be made.
std::filesystem::path make_private_temp_folder(const std::string& prefix);

// "plugin:app|…", "path", "event", and with their components "opener",
// "process" and "updater", for the window `caller_label`; anything else is
// refused as not provided. `request_exit` ends the loop with a code once the
// current call has been answered.
void run_shared_facility(AppCore& app, const std::string& caller_label, const FacilityKey& key, Invocation call,
                         const std::function<void(int code)>& request_exit);

// A link that leaves the front end, handed to the system's handler within
// the URL opener's scope; nothing happens without the opener.
Status open_with_url_opener(const AppCore& app, const std::string& uri);

// The answer to "get_all_webviews": one web view per window, labelled alike.
json::Value webview_list(const json::Value& window_labels);

// A web view's place in its window, in physical pixels.
struct ViewBounds {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The configured windows marked `create`, in order, each checked: a label
// taken by an earlier one, a size that is not positive, an empty label or a
// malformed icon is fatal.
std::vector<MainWindowSettings> windows_to_create(const GeneratedAppConfig& config);

// Lookups over a window part's windows (records with the window's
// `settings`); `open(window)` tells whether its native window still exists.
template <class Window>
Window* find_window_in(const std::vector<std::unique_ptr<Window>>& windows, std::string_view label) {
  for (const auto& window : windows) {
    if (window->settings.label == label) return window.get();
  }
  return nullptr;
}

// The labels of the windows for which `open(window)` holds, in order.
template <class Window, class Open>
json::Value labels_where(const std::vector<std::unique_ptr<Window>>& windows, Open open) {
  json::Value labels = json::Value::array();
  for (const auto& window : windows) {
    if (open(*window)) labels.push_back(window->settings.label);
  }
  return labels;
}

// The window a window query is about: the caller, or the one its `label`
// argument names; either must be open.
template <class Window, class Open>
Result<Window*> queried_window(const std::vector<std::unique_ptr<Window>>& windows, Window& caller,
                               std::string_view command, const json::Value& args, Open open) {
  auto label = optional_text_argument(args, command, "label");
  if (!label) return fail(label.error());
  Window* target = *label ? find_window_in(windows, **label) : &caller;
  if (target == nullptr || !open(*target)) {
    return fail(fmt::format("{}: window {} not found", command, label->value_or(caller.settings.label)));
  }
  return target;
}

// "plugin:webview|…" for the window `caller`: `has_view(window)` tells
// whether a window's web view exists, `bounds(caller)` gives the caller's
// web view's bounds, none once it is gone.
template <class Window, class HasView, class Bounds>
Result<json::Value> webview_query(const std::vector<std::unique_ptr<Window>>& windows, const Window& caller,
                                  std::string_view operation, std::string_view command, HasView has_view,
                                  Bounds bounds) {
  if (operation == "get_all_webviews") return webview_list(labels_where(windows, has_view));
  const std::optional<ViewBounds> view = bounds(caller);
  if (!view) return fail(fmt::format("{}: the web view is gone", command));
  if (operation == "webview_size") return json::Value{{"width", view->width}, {"height", view->height}};
  if (operation == "webview_position") return json::Value{{"x", view->x}, {"y", view->y}};
  return fail(not_provided(command));
}

}  // namespace zentarix::shell
