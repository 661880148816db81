/*
 * Installs a verified app: install_app reads the directory template from install_options and
 * expands it. It runs both folder guards before anything is created and then hands the work to
 * install_windows. Only after that succeeds is the record written, and never into an ".app"
 * directory. The record is the last step, so a failed install writes no new record.
 */
#include "zentarix/core/install.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "zentarix/common/log.hpp"
#include "zentarix/core/install_guard.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {
namespace fs = std::filesystem;

namespace {

// One recognised template prefix, the known folder it resolves to, and the error text used when
// that folder cannot be found.
struct TemplatePrefix {
  std::string_view text;
  platform::KnownFolder folder;
  std::string_view lookup_error;
};

// "$LOCALAPPDATA" first: "$HOME" is a plain prefix test and must not win.
constexpr TemplatePrefix kTemplatePrefixes[] = {
    {"$LOCALAPPDATA", platform::KnownFolder::local_app_data,
     "could not resolve $LOCALAPPDATA — no local data dir on this OS"},
    {"$HOME", platform::KnownFolder::profile, "could not resolve $HOME — no home dir on this OS"},
};

}  // namespace

Result<std::string> expand_install_dir_template(std::string_view dir_template) {
  for (const TemplatePrefix& prefix : kTemplatePrefixes) {
    if (!dir_template.starts_with(prefix.text)) continue;
    auto base = platform::known_folder(prefix.folder);
    if (!base) return fail(std::string(prefix.lookup_error));
    std::string_view rest = dir_template.substr(prefix.text.size());
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
    return platform::path_to_text(platform::join_path(*base, rest));
  }
  // No recognised prefix, including an empty template: returned unchanged.
  return std::string(dir_template);
}

// "C:\X\Foo.app\" loses the trailing separator, last is "Foo.app", the dot is at 3 and the rest is
// "app", so true; ".app" (dot at 0), "Foo.apps" and "Foo.APP" give false, as the comparison is
// case-sensitive.
bool is_app_bundle_dir(std::string_view install_dir) {
  while (!install_dir.empty() && platform::is_path_separator(install_dir.back())) {
    install_dir.remove_suffix(1);
  }
  std::size_t start = install_dir.size();
  while (start > 0 && !platform::is_path_separator(install_dir[start - 1])) --start;
  const std::string_view last = install_dir.substr(start);
  const std::size_t dot = last.rfind('.');
  return dot != std::string_view::npos && dot != 0 && last.substr(dot + 1) == "app";
}

std::string install_manifest_text(const Manifest& manifest) {
  // Any std::exception from serialisation is caught, so this never throws.
  try {
    return json::write_pretty(manifest);
  } catch (const std::exception&) {
    // A text the writer cannot encode still leaves a well-formed marker file.
    return "{}";
  }
}

void write_install_manifest(const fs::path& install_dir, const Manifest& manifest) {
  const fs::path target = platform::join_path(install_dir, kInstallManifestFileName);
  // Replaced whole, so a reader never sees half a record. The install stands
  // without it, but the uninstall will refuse the folder: say so.
  if (auto written = platform::write_file_atomically(target, install_manifest_text(manifest));
      !written) {
    log::emit(log::Level::warn, kInstallLogTarget,
              "could not write install-manifest.json (continuing); the app cannot be "
              "uninstalled until it is installed again",
              {log::field("path", platform::path_to_text(target)),
               log::field("error", written.error().full_text())});
  }
}

Result<InstallOutcome> install_app(const Manifest& manifest, const fs::path& payload_path) {
  const json::Value& options = manifest.install_options;
  // Checked before anything else, so a bad manifest fails without resolving or touching any
  // folder.
  if (!options.is_object()) return fail("install_options is not an object");
  const auto found = options.find("default_install_dir_template");
  if (found == options.end() || !found->is_string()) {
    return fail("install_options.default_install_dir_template missing");
  }

  auto dir = expand_install_dir_template(found->get_ref<const std::string&>());
  if (!dir) return fail(dir.error());
  log::emit(log::Level::info, kInstallLogTarget, "resolved install directory",
            {log::field("target_dir", *dir)});

  const fs::path dir_path = platform::path_from_text(*dir);
  // Both before anything is written: the folder must be the app's own.
  Status own_folder = refuse_shared_folder(dir_path);
  // The foreign-folder check runs only after the shared-folder check passes, and whichever fails
  // first becomes the cause of the refusal.
  if (own_folder) own_folder = refuse_foreign_folder(dir_path, manifest);
  if (!own_folder) {
    return fail(make_error(fmt::format("refusing to install into {}", *dir), own_folder.error()));
  }
  std::error_code ec;
  // Succeeds when the directory already exists; only a real creation error fails.
  fs::create_directories(dir_path, ec);
  if (ec)
    return fail(make_error(fmt::format("create install dir {}", *dir), platform::os_error(ec)));

  auto outcome = install_windows(manifest, payload_path, *dir);
  // A failed Windows step returns here, so no record is written.
  if (!outcome) return outcome;
  // The bundle test uses the directory text returned by install_windows, the same one the record
  // is written into.
  if (!is_app_bundle_dir(platform::path_to_text(outcome->install_dir))) {
    write_install_manifest(outcome->install_dir, manifest);
  }
  return outcome;
}

}  // namespace zentarix::core
