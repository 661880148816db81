// The "path" facility: path arithmetic on this platform's paths and the
// user's known folders.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "zentarix/platform/platform.hpp"
#include "zentarix/shell/facilities.hpp"

namespace zentarix::shell {

namespace {

namespace fs = std::filesystem;

// XDG variables count only when they hold an absolute path.
std::string xdg_or(const std::optional<std::string>& value, const std::string& fallback) {
  // An empty or relative value falls back, so XDG_CONFIG_HOME=rel/dir is ignored in favour of the
  // default under home.
  if (value && !value->empty() && platform::path_from_text(*value).is_absolute()) return *value;
  return fallback;
}

// A non-object argument, an absent key or a null value all count as missing; a non-array or any
// non-string item fails the whole list, and an empty array gives an empty list.
Result<std::vector<std::string>> text_list_argument(const json::Value& args,
                                                    std::string_view command,
                                                    std::string_view key) {
  const auto found = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    return fail(fmt::format("{}: missing required argument `{}`", command, key));
  }
  if (!found->is_array()) {
    return fail(fmt::format("{}: argument `{}` must be an array of strings", command, key));
  }
  std::vector<std::string> texts;
  for (const auto& item : *found) {
    if (!item.is_string()) {
      return fail(fmt::format("{}: argument `{}` must be an array of strings", command, key));
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::string normal_text(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  // An empty result, as from joining only empty pieces, is reported as "." rather than an empty
  // string.
  return normal.empty() ? std::string(".") : platform::path_to_text(normal);
}

Result<std::string> known_directory(std::string_view name, const DirectoryEnvironment& env) {
  // Only Temp, Executable, Resource and Runtime resolve without a home folder; every other name,
  // known or not, fails here when home is empty.
  if (env.home.empty() && name != "Temp" && name != "Executable" && name != "Resource" &&
      name != "Runtime") {
    return fail(fmt::format("the home folder is unknown, so {} cannot be resolved", name));
  }
  const std::string config = xdg_or(env.xdg_config_home, env.home + "/.config");
  const std::string data = xdg_or(env.xdg_data_home, env.home + "/.local/share");
  const std::string cache = xdg_or(env.xdg_cache_home, env.home + "/.cache");
  const std::string state = xdg_or(env.xdg_state_home, env.home + "/.local/state");
  // App folders append the identifier: AppData with data folder /home/u/.local/share and
  // identifier app gives /home/u/.local/share/app.
  const std::string app = "/" + env.identifier;

  if (name == "Home") return env.home;
  if (name == "Temp") return env.temp;
  if (name == "Config") return config;
  if (name == "Data" || name == "LocalData") return data;
  if (name == "Cache") return cache;
  if (name == "Executable" || name == "Resource") return env.executable_dir;
  if (name == "Runtime") {
    // The empty fallback makes an unset or relative XDG_RUNTIME_DIR an error instead of a guess.
    const std::string runtime = xdg_or(env.xdg_runtime_dir, "");
    if (runtime.empty()) return fail("the runtime folder is unknown (XDG_RUNTIME_DIR is not set)");
    return runtime;
  }
  if (name == "AppConfig") return config + app;
  if (name == "AppData" || name == "AppLocalData") return data + app;
  if (name == "AppCache") return cache + app;
  if (name == "AppLog") return state + app + "/logs";
  return fail(fmt::format("unknown directory {}", name));
}

}  // namespace

// Config and data come from the platform's known folders, cache, state and runtime from the
// environment; an unknown profile folder leaves home empty and an unknown executable leaves
// executable_dir empty.
DirectoryEnvironment current_directory_environment(std::string identifier) {
  const auto folder_text = [](platform::KnownFolder folder) -> std::optional<std::string> {
    auto found = platform::known_folder(folder);
    if (!found) return std::nullopt;
    return platform::path_to_text(*found);
  };
  auto executable = platform::running_executable();
  return DirectoryEnvironment{
      .home = folder_text(platform::KnownFolder::profile).value_or(""),
      .xdg_config_home = folder_text(platform::KnownFolder::roaming_app_data),
      .xdg_data_home = folder_text(platform::KnownFolder::local_app_data),
      .xdg_cache_home = platform::environment_variable("XDG_CACHE_HOME"),
      .xdg_state_home = platform::environment_variable("XDG_STATE_HOME"),
      .xdg_runtime_dir = platform::environment_variable("XDG_RUNTIME_DIR"),
      .temp = platform::path_to_text(platform::temp_folder()),
      .identifier = std::move(identifier),
      .executable_dir = executable ? platform::path_to_text(executable->parent_path()) : ""};
}

Result<json::Value> path_operation(std::string_view operation, std::string_view command,
                                   const json::Value& args, const DirectoryEnvironment& env) {
  static const std::vector<std::string_view> known = {
      "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"};
  // Names outside the list fail as not provided before any argument is read.
  if (std::find(known.begin(), known.end(), operation) == known.end()) {
    return fail(not_provided(command));
  }
  if (operation == "join" || operation == "resolve") {
    auto parts = text_list_argument(args, command, "paths");
    if (!parts) return fail(parts.error());
    fs::path joined;
    if (operation == "resolve") {
      std::error_code error;
      // resolve starts from the current folder, so relative pieces are taken against it and the
      // result is absolute.
      joined = fs::current_path(error);
      if (error) return fail(make_error(fmt::format("{}: current folder", command), error.message()));
    }
    for (const auto& part : *parts) {
      // Empty pieces are skipped in both operations.
      if (part.empty()) continue;
      // join appends every piece; resolve restarts at an absolute one.
      if (operation == "join" && !joined.empty()) {
        // Joining the text keeps an absolute later piece inside the path: join ["a", "/b"] gives
        // "a//b", normalized to "a/b", while resolve with /= gives "/b".
        joined = platform::path_from_text(platform::path_to_text(joined) + "/" + part);
      } else {
        joined /= platform::path_from_text(part);
      }
    }
    return json::Value(normal_text(joined));
  }

  if (operation == "resolve_directory") {
    auto directory = text_argument(args, command, "directory");
    if (!directory) return fail(directory.error());
    auto sub = optional_text_argument(args, command, "path");
    if (!sub) return fail(sub.error());
    auto base = known_directory(*directory, env);
    if (!base) return fail(with_context(std::string(command), base.error()));
    // With no sub-path, or an empty one, the folder itself is returned.
    if (!*sub || (*sub)->empty()) return json::Value(normal_text(platform::path_from_text(*base)));
    const fs::path relative = platform::path_from_text(**sub).lexically_normal();
    // The path stays inside its folder: no absolute path, no way up.
    if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) {
      return fail(fmt::format("{}: path {} leaves the {} folder", command, **sub, *directory));
    }
    return json::Value(normal_text(platform::path_from_text(*base) / relative));
  }

  auto text = text_argument(args, command, "path");
  if (!text) return fail(text.error());
  const fs::path path = platform::path_from_text(*text);
  if (operation == "is_absolute") return json::Value(path.is_absolute());
  if (operation == "normalize") return json::Value(normal_text(path));
  if (operation == "dirname") {
    const fs::path parent = path.lexically_normal().parent_path();
    // A bare name such as "file.txt" has no parent after normalizing, so it fails rather than
    // giving "." or an empty string.
    if (parent.empty()) return fail(fmt::format("{}: {} has no parent folder", command, *text));
    return json::Value(platform::path_to_text(parent));
  }
  if (operation == "extname") {
    const std::string extension = platform::path_to_text(path.filename().extension());
    // The leading dot is dropped: "a.tar.gz" gives "gz", and a name with no extension, such as
    // ".bashrc", gives an empty string.
    return json::Value(extension.empty() ? extension : extension.substr(1));
  }
  if (operation == "basename") {
    auto ext = optional_text_argument(args, command, "ext");
    if (!ext) return fail(ext.error());
    fs::path name = path.filename();
    if (name.empty()) name = path.parent_path().filename();  // "a/b/" names "b"
    std::string base = platform::path_to_text(name);
    if (*ext && !(*ext)->empty()) {
      // ext may be given with or without its dot; the name must be longer than the suffix, so
      // "a.txt" becomes "a" while ".txt" stays whole.
      const std::string suffix = (*ext)->front() == '.' ? **ext : "." + **ext;
      if (base.size() > suffix.size() && base.ends_with(suffix)) {
        base.resize(base.size() - suffix.size());
      }
    }
    return json::Value(base);
  }
  return fail(not_provided(command));
}

}  // namespace zentarix::shell
