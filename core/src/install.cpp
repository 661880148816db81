#include "zentarix/core/install.hpp"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <optional>
#include <system_error>

#include "zentarix/common/log.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {
namespace fs = std::filesystem;

namespace {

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

// Absolute, links resolved as far as the path exists, lexically normal.
fs::path resolved_form(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical.lexically_normal();
}

// Two names of one folder give the same text: no trailing separator, case folded.
std::string comparable_text(const fs::path& path) {
  const fs::path resolved = resolved_form(path);
  std::string text = platform::path_to_text(resolved);
  const std::size_t root_length = platform::path_to_text(resolved.root_path()).size();
  while (text.size() > root_length && platform::is_path_separator(text.back())) text.pop_back();
  return platform::fold_case_for_containment(text);
}

bool is_file_system_root(const fs::path& path) { return !resolved_form(path).has_relative_path(); }

std::optional<std::string_view> known_folder_role(const std::string& dir_text) {
  struct Role {
    platform::KnownFolder folder;
    std::string_view description;
  };
  constexpr Role kRoles[] = {
      {platform::KnownFolder::profile, "the user's profile folder"},
      {platform::KnownFolder::local_app_data, "a known folder (local application data)"},
      {platform::KnownFolder::roaming_app_data, "a known folder (roaming application data)"},
      {platform::KnownFolder::desktop, "a known folder (desktop)"},
  };
  for (const Role& role : kRoles) {
    auto folder = platform::known_folder(role.folder);
    if (folder && comparable_text(*folder) == dir_text) return role.description;
  }
  if (comparable_text(platform::temp_folder()) == dir_text) return "the temporary folder";
  return std::nullopt;
}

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
  return std::string(dir_template);
}

Status refuse_shared_folder(const fs::path& dir) {
  const std::string shown = platform::path_to_text(dir);
  if (dir.empty()) return fail("an empty path names no folder");
  if (is_file_system_root(dir)) return fail(fmt::format("{} is a file-system root", shown));
  if (auto role = known_folder_role(comparable_text(dir))) {
    return fail(fmt::format("{} is {}", shown, *role));
  }
  return {};
}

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
  try {
    return json::write_pretty(manifest);
  } catch (const std::exception&) {
    // A text the writer cannot encode still leaves a well-formed marker file.
    return "{}";
  }
}

void write_install_manifest(const fs::path& install_dir, const Manifest& manifest) {
  const std::string content = install_manifest_text(manifest);
  const fs::path target = platform::join_path(install_dir, kInstallManifestFileName);
  // Written beside the target and renamed over it, so a reader never sees half a record.
  const fs::path temporary = platform::join_path(
      install_dir, fmt::format(".{}.{}.tmp", kInstallManifestFileName, uuid_v4()));
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return;
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) fs::remove(temporary, ec);
}

Result<InstallOutcome> install_app(const Manifest& manifest, const fs::path& payload_path) {
  const json::Value& options = manifest.install_options;
  if (!options.is_object()) return fail("install_options is not an object");
  const auto found = options.find("default_install_dir_template");
  if (found == options.end() || !found->is_string()) {
    return fail("install_options.default_install_dir_template missing");
  }

  auto dir = expand_install_dir_template(found->get_ref<const std::string&>());
  if (!dir) return fail(dir.error());
  log::emit(log::Level::info, kInstallLogTarget, "resolved install directory",
            {log::field("target_dir", *dir)});

  if (auto own_folder = refuse_shared_folder(platform::path_from_text(*dir)); !own_folder) {
    return fail(make_error(fmt::format("refusing to install into {}", *dir), own_folder.error()));
  }
  std::error_code ec;
  fs::create_directories(platform::path_from_text(*dir), ec);
  if (ec)
    return fail(make_error(fmt::format("create install dir {}", *dir), platform::os_error(ec)));

  auto outcome = install_windows(manifest, payload_path, *dir);
  if (!outcome) return outcome;
  if (!is_app_bundle_dir(platform::path_to_text(outcome->install_dir))) {
    write_install_manifest(outcome->install_dir, manifest);
  }
  return outcome;
}

}  // namespace zentarix::core
