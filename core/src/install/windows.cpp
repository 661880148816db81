/*
 * Installs one signed Windows executable from a payload into an install directory, then adds
 * shortcuts and an Add/Remove Programs entry that routes uninstalling to a central installer.
 * install_windows resolves the executable's path from install_options, refuses links on the way
 * and any existing file that an earlier install of the same app did not leave, and copies the
 * payload to a fresh name beside the target. It runs the signature check on that copy and only
 * then renames it onto the executable's name. Removing a stale uninstall.exe, creating shortcuts
 * and registering the uninstall entry come afterwards; their failures are logged and never fail
 * the install.
 */
#include "zentarix/core/install_windows.hpp"

#include <fmt/format.h>

#include <cctype>
#include <string>
#include <system_error>

#include "zentarix/common/log.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/common/unicode.hpp"
#include "zentarix/core/install_guard.hpp"
#include "zentarix/platform/os_error.hpp"

#ifndef ZENTARIX_VENDOR_WEBSITE_URL
#error "ZENTARIX_VENDOR_WEBSITE_URL must be set by the build"
#endif

namespace zentarix::core {
namespace fs = std::filesystem;

namespace {

// Written as the "Comments" value of the uninstall registry key.
constexpr std::string_view kComments = "Installed via Zentarix Installer";
// The app id, with its hyphens dropped, is appended to this prefix to form the key under which the
// uninstall values are written.
constexpr std::string_view kUninstallKeyPrefix =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentarix_";
// File name of the central installer inside kCentralInstallerFolder, and the bare relative path
// used when no folder can be found.
constexpr std::string_view kCentralInstallerName = "ZentarixInstaller.exe";

std::string text_of(const fs::path& path) { return platform::path_to_text(path); }

// Every record from this file goes to kInstallWindowsLogTarget; fields default to none.
void log_event(log::Level level, std::string_view message,
               std::initializer_list<log::Field> fields = {}) {
  log::emit(level, kInstallWindowsLogTarget, message, fields);
}


// Separators of either platform count, so the same name is judged alike on both.
bool names_file_inside(std::string_view name) {
  // An empty name names no file.
  if (name.empty()) return false;
  // A leading separator roots the name at the drive, outside the install directory.
  if (name.front() == '/' || name.front() == '\\') return false;
  // A drive letter and colon, as in "C:app.exe", are refused even when no separator follows.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return false;
  }
  // The platform's own parser then catches any other rooted form the character checks missed.
  const fs::path as_path = platform::path_from_text(name);
  if (as_path.is_absolute() || as_path.has_root_name() || as_path.has_root_directory()) {
    return false;
  }
  // Splits on either separator and refuses any ".." component: "bin/../x.exe" fails, while
  // "bin/app..exe" passes because its component is "app..exe". The loop breaks once no separator
  // is left, after checking the last component.
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view component =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Options default to on: non-object options, a missing key or a non-boolean value all count as
// enabled, so only an explicit false turns one off; {"create_desktop_shortcut": "no"} still
// creates the shortcut.
bool option_enabled(const json::Value& options, std::string_view key) {
  if (!options.is_object()) return true;
  const auto it = options.find(key);
  return it == options.end() || !(it->is_boolean() && !it->get<bool>());
}

// Uninstalling goes through the central installer, so an uninstall.exe left in the install
// directory is deleted. A missing file or an unreadable kind does nothing, and a failed removal is
// only logged at debug level.
void remove_stale_uninstaller(std::string_view install_dir) {
  const fs::path stale =
      platform::join_path(platform::path_from_text(install_dir), "uninstall.exe");
  const auto kind = platform::entry_kind(stale);
  if (!kind || *kind == platform::EntryKind::missing) return;
  if (auto removed = platform::remove_entry(stale); removed) {
    log_event(log::Level::info, "removed stale per-app uninstall.exe — using central installer",
              {log::field("path", text_of(stale))});
  } else {
    log_event(
        log::Level::debug, "could not remove stale per-app uninstall.exe (continuing)",
        {log::field("error", removed.error().message), log::field("path", text_of(stale))});
  }
}

// Creates the link in the roaming Start Menu "Programs" folder and returns its full path. Errors
// from creating the folder are ignored; a folder that still cannot be used shows up as a
// create_shortcut failure.
Result<fs::path> start_menu_shortcut(const std::string& link_name, const fs::path& exe_path) {
  auto roaming = platform::known_folder(platform::KnownFolder::roaming_app_data);
  if (!roaming) return fail(make_error("no AppData dir", roaming.error()));
  const fs::path programs = start_menu_programs_folder(*roaming);
  std::error_code ignored;
  fs::create_directories(programs, ignored);
  if (auto made = create_shortcut(programs, link_name, exe_path); !made) {
    return fail(made.error());
  }
  return platform::join_path(programs, link_name);
}

// Places the link directly in the Desktop known folder and returns its path; unlike the Start
// Menu, no folder is created.
Result<fs::path> desktop_shortcut(const std::string& link_name, const fs::path& exe_path) {
  auto desktop = platform::known_folder(platform::KnownFolder::desktop);
  if (!desktop) return fail(make_error("no Desktop dir", desktop.error()));
  if (auto made = create_shortcut(*desktop, link_name, exe_path); !made) {
    return fail(made.error());
  }
  return platform::join_path(*desktop, link_name);
}

// Each shortcut is gated by its own option and tried on its own; a failure is logged as a warning
// and never returned, so the install goes on.
void create_shortcuts(const Manifest& manifest, const fs::path& exe_path) {
  const std::string link_name = shortcut_file_name(manifest.app);
  if (option_enabled(manifest.install_options, "create_start_menu_entry")) {
    if (auto link = start_menu_shortcut(link_name, exe_path)) {
      log_event(log::Level::info, "Start Menu shortcut created",
                {log::field("path", text_of(*link))});
    } else {
      log_event(log::Level::warn, "Start Menu shortcut creation failed (continuing)",
                {log::field("error", link.error().plain_text())});
    }
  }
  if (option_enabled(manifest.install_options, "create_desktop_shortcut")) {
    if (auto link = desktop_shortcut(link_name, exe_path)) {
      log_event(log::Level::info, "Desktop shortcut created", {log::field("path", text_of(*link))});
    } else {
      log_event(log::Level::warn, "Desktop shortcut creation failed (continuing)",
                {log::field("error", link.error().plain_text())});
    }
  }
}

// Each write runs only if all earlier ones succeeded, so the first failure stops the chain and its
// status is returned. Values written before it stay in the key.
Status write_uninstall_values(const platform::RegistryKey& key, const Manifest& manifest,
                              const std::string& install_dir, const std::string& exe_path,
                              const std::string& central_installer) {
  // Quoted by the command-line rules: a directory ending in "\" would
  // otherwise escape its closing quote.
  const std::string uninstall_string =
      fmt::format("{} --uninstall {}", platform::quote_command_argument(central_installer),
                  platform::quote_command_argument(install_dir));
  // Taken from install_options; a missing or unusable value gives 0.
  const std::uint32_t size_kb = estimated_size_kb(manifest.install_options);
  // Add/Remove Programs shows the values in this order.
  Status written =
      platform::registry_set_text(key, "DisplayName", uninstall_display_name(manifest));
  if (written) written = platform::registry_set_text(key, "DisplayVersion", manifest.app.version);
  if (written) written = platform::registry_set_text(key, "Publisher", manifest.app.publisher);
  if (written) written = platform::registry_set_text(key, "InstallLocation", install_dir);
  if (written) written = platform::registry_set_text(key, "UninstallString", uninstall_string);
  if (written) written = platform::registry_set_text(key, "DisplayIcon", exe_path);
  if (written) written = platform::registry_set_dword(key, "EstimatedSize", size_kb);
  if (written) written = platform::registry_set_dword(key, "NoModify", 1);
  if (written) written = platform::registry_set_dword(key, "NoRepair", 1);
  if (written) written = platform::registry_set_text(key, "Comments", kComments);
  if (written) written = platform::registry_set_text(key, "URLInfoAbout", vendor_website_url());
  return written;
}

// Every folder between the install directory and the executable must be a
// real folder: a link there would make the copy write somewhere else.
Status refuse_links_on_the_way(const fs::path& install_dir, std::string_view name) {
  // Only components followed by a separator are checked, so the file name itself is left to
  // may_take_the_name. For "bin/tools/app.exe" the checks are install_dir/bin, then
  // install_dir/bin/tools. Empty and "." components are skipped.
  fs::path folder = install_dir;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!platform::is_path_separator(name[i])) continue;
    const std::string_view component = name.substr(start, i - start);
    start = i + 1;
    if (component.empty() || component == ".") continue;
    folder = platform::join_path(folder, component);
    auto kind = platform::entry_kind(folder);
    if (kind && *kind == platform::EntryKind::link) {
      return fail(fmt::format("{} is a link, which an install never follows", text_of(folder)));
    }
    // The walk stops at the first component that is missing, is not a folder, or whose kind cannot
    // be read; the later copy to that path reports the problem.
    if (!kind || *kind != platform::EntryKind::directory) return {};  // the copy reports it
  }
  return {};
}

// Purely textual: both paths are normalized and their case folded, so "Bin\App.exe" and
// "bin\app.exe" compare equal; the file system is not read.
bool same_path_text(const fs::path& a, const fs::path& b) {
  return platform::fold_case_for_containment(text_of(a.lexically_normal())) ==
         platform::fold_case_for_containment(text_of(b.lexically_normal()));
}

// Whether the file at `exe` may be replaced: only when the record of an
// earlier install of this same app names it as that install's executable.
Result<bool> may_take_the_name(const Manifest& manifest, std::string_view install_dir,
                               const fs::path& exe) {
  // Returns false when nothing is there, so the fresh copy is renamed without replacing anything,
  // and true only for a regular file. Any other kind, or a kind that cannot be read, is an error.
  auto kind = platform::entry_kind(exe);
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case platform::EntryKind::missing:
      return false;
    case platform::EntryKind::link:
      return fail(fmt::format("{} is a link, which an install never follows", text_of(exe)));
    case platform::EntryKind::regular_file:
      break;
    default:
      return fail(fmt::format("{} already exists and is not a file", text_of(exe)));
  }
  // The earlier record's executable is resolved against the current install_dir and compared as
  // text with the path about to be written.
  const auto record = earlier_install_record(platform::path_from_text(install_dir));
  if (record && record->app.id == manifest.app.id) {
    auto earlier_exe = executable_path(record->install_options, install_dir);
    if (earlier_exe && same_path_text(*earlier_exe, exe)) return true;
  }
  return fail(fmt::format("{} already exists and was not installed by this hub for this app",
                          text_of(exe)));
}

// A name beside the executable that nothing uses yet; the extension stays,
// so the signature check sees the kind of file it will run as.
fs::path fresh_name_beside(const fs::path& exe, std::string_view purpose) {
  // The fresh name sits in the executable's own folder, so the later rename stays within one
  // folder. It carries the purpose, a random v4 UUID and the executable's extension: purpose "new"
  // and "app.exe" give a dot-prefixed name ending in ".exe".
  return exe.parent_path() /
         platform::path_from_text(fmt::format(".zentarix-{}-{}{}", purpose, uuid_v4(),
                                              text_of(exe.extension())));
}

// Cleanup is best effort: the result of the removal is ignored.
void remove_own_file(const fs::path& file) { (void)platform::remove_entry(file); }

// Moves the checked copy onto the executable's name. An earlier install's
// file is first moved aside (renaming works where overwriting fails: a
// read-only, hidden or running file) and then deleted, at the next restart
// when it is still in use.
Status put_in_place(const fs::path& fresh, const fs::path& exe, bool replace) {
  // Without an earlier file the rename refuses to replace anything, so a file that appeared at
  // that name after the check makes this fail.
  if (!replace) return platform::rename_no_replace(fresh, exe);
  const fs::path aside = fresh_name_beside(exe, "old");
  // If the earlier file cannot be moved aside, nothing has changed yet and the error is returned.
  if (auto moved = platform::rename_no_replace(exe, aside); !moved) return moved;
  // If the copy cannot take the name, the earlier file is moved back so the app keeps a working
  // executable.
  if (auto placed = platform::rename_no_replace(fresh, exe); !placed) {
    (void)platform::rename_no_replace(aside, exe);
    return placed;
  }
  (void)platform::set_readonly(aside, false);
  // The read-only flag is cleared first so the removal can succeed; if the file still cannot be
  // removed, its deletion is scheduled for the next restart.
  if (!platform::remove_entry(aside)) (void)platform::schedule_delete_at_restart(aside);
  return {};
}

}  // namespace

// Comes from a build-time macro; the #error above stops the build when it is not set.
std::string_view vendor_website_url() { return ZENTARIX_VENDOR_WEBSITE_URL; }

// A missing key, a non-string value and non-object options all give the same error. The result
// joins install_dir with the checked relative name and is not checked for existence.
Result<fs::path> executable_path(const json::Value& install_options, std::string_view install_dir) {
  if (!install_options.is_object()) return fail("install_options.executable missing");
  const auto it = install_options.find("executable");
  if (it == install_options.end() || !it->is_string()) {
    return fail("install_options.executable missing");
  }
  const auto& name = it->get_ref<const std::string&>();
  if (!names_file_inside(name)) {
    return fail(fmt::format(
        "install_options.executable \"{}\" must name a file inside the install directory", name));
  }
  return platform::join_path(platform::path_from_text(install_dir), name);
}

// The checker's stderr is decoded as UTF-8, with invalid bytes replaced, and trimmed before it is
// embedded in the message.
std::string signature_refusal_message(const fs::path& exe_path, std::string_view checker_stderr) {
  return fmt::format(
      "Refusing to install \"{}\": it is not Authenticode-signed by a trusted publisher ({}). "
      "Zentarix Installer only installs code-signed Windows applications, so unsigned software "
      "cannot be installed through it. Ask the developer to code-sign this app (Replace with "
      "Signed Package), then download it again.",
      text_of(exe_path), trim_unicode_white_space(utf8_lossy(checker_stderr)));
}

// Checks the copy at its fresh name, while messages name the final executable path. Failing to
// start the check and a nonzero exit code are separate errors; only exit code 0 counts as signed.
Status verify_authenticode(const fs::path& copy, const fs::path& exe_path) {
  auto run = platform::run_signature_check(copy);
  if (!run) return fail(make_error("spawn powershell Get-AuthenticodeSignature", run.error()));
  if (run->exit_code != 0) return fail(signature_refusal_message(exe_path, run->stderr_bytes));
  log_event(log::Level::info, "Authenticode signature valid",
            {log::field("exe", text_of(exe_path))});
  return {};
}

// Fallback order: the central installer's folder under local app data, then the running
// executable, then the bare file name.
fs::path central_installer_path() {
  if (auto local = platform::known_folder(platform::KnownFolder::local_app_data)) {
    return platform::join_path(platform::join_path(*local, kCentralInstallerFolder),
                               kCentralInstallerName);
  }
  if (auto self = platform::running_executable()) return *self;
  return platform::path_from_text(kCentralInstallerName);
}

// Purely lexical. With folder C:\a, the candidate C:\a\b.lnk gives "b.lnk" and passes, while
// C:\a\..\x.lnk gives "..\x.lnk" and fails. The folder itself gives "." and fails, and an empty
// result, where no relative path can be formed, also fails.
bool lies_inside_folder(const fs::path& folder, const fs::path& candidate) {
  const fs::path relative =
      candidate.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

// The link name is joined and then checked, so a name holding ".." or separators cannot place the
// link outside the folder.
Status create_shortcut(const fs::path& folder, std::string_view link_name, const fs::path& target) {
  const fs::path link = platform::join_path(folder, link_name);
  if (!lies_inside_folder(folder, link)) {
    return fail(fmt::format("shortcut {} would lie outside {}", text_of(link), text_of(folder)));
  }
  auto written = platform::write_shell_link(link, target);
  if (!written) {
    // The error names the failed stage: building the link object or writing the .lnk file.
    const bool at_build = written.error().stage == platform::ShellLinkStage::build;
    return fail(make_error(at_build ? "build ShellLink" : "write .lnk", written.error().error));
  }
  return {};
}

std::string shortcut_file_name(const AppInfo& app) {
  // A character Windows refuses in a file name would not make a .lnk file
  // (after a ":" it writes an alternate data stream of another file); each
  // becomes "_". Separators keep their meaning of a sub-folder.
  std::string name = app.name;
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // For example "A:B?" becomes "A_B_.lnk". Bytes from 0x80 up are kept, so multi-byte UTF-8
    // names pass through unchanged.
    if (byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
  return fmt::format("{}.lnk", name);
}

// Builds the path only, with no file-system checks; the shared-folder guard uses the same path.
fs::path start_menu_programs_folder(const fs::path& roaming_app_data) {
  fs::path folder = roaming_app_data;
  for (std::string_view part : {"Microsoft", "Windows", "Start Menu", "Programs"}) {
    folder = platform::join_path(folder, part);
  }
  return folder;
}

// For example id "ab-cd" gives the prefix followed by "abcd".
std::string uninstall_registry_key(std::string_view app_id) {
  std::string key(kUninstallKeyPrefix);
  for (char c : app_id) {
    if (c != '-') key.push_back(c);
  }
  return key;
}

// A string "uninstall_display_name" option wins; otherwise the name is "Name (Publisher)".
std::string uninstall_display_name(const Manifest& manifest) {
  const auto& options = manifest.install_options;
  if (options.is_object()) {
    const auto it = options.find("uninstall_display_name");
    if (it != options.end() && it->is_string()) return it->get<std::string>();
  }
  return fmt::format("{} ({})", manifest.app.name, manifest.app.publisher);
}

// Non-object options, a missing key or a value that is not an integer all give 0.
std::uint32_t estimated_size_kb(const json::Value& install_options) {
  if (!install_options.is_object()) return 0;
  const auto it = install_options.find("estimated_size_kb");
  if (it == install_options.end()) return 0;
  // The low 32 bits, not clamped: that is what the registry row has always held.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // Negative integers give 0; others keep only their low 32 bits, so 4294967297 gives 1.
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  }
  return 0;
}

Status register_uninstall_entry(const Manifest& manifest, const fs::path& install_dir,
                                const fs::path& exe_path, const fs::path& central_installer) {
  // The key name comes only from the app id, so reinstalling the same app writes over the same
  // key.
  auto key = platform::registry_create_key(uninstall_registry_key(manifest.app.id));
  if (!key) return fail(make_error("create uninstall key", key.error()));
  // The key closes itself, whatever the writes did.
  return write_uninstall_values(*key, manifest, text_of(install_dir), text_of(exe_path),
                                text_of(central_installer));
}

// Returns the install folder and the executable path once the file is in place; the later steps
// can only log warnings.
Result<InstallOutcome> install_windows(const Manifest& manifest, const fs::path& payload_path,
                                       std::string_view install_dir) {
  // Validates the executable name before anything is touched on disk.
  auto exe = executable_path(manifest.install_options, install_dir);
  if (!exe) return fail(exe.error());
  const std::string copy_context = fmt::format("copy {} → {}", text_of(payload_path), text_of(*exe));

  // The payload goes to a fresh name first; the executable's name is taken
  // only once the copy passed the check, and an existing file there only
  // when an earlier install of this app left it.
  const std::string& name = manifest.install_options.at("executable").get_ref<const std::string&>();
  if (auto way = refuse_links_on_the_way(platform::path_from_text(install_dir), name); !way) {
    return fail(make_error(copy_context, way.error()));
  }
  // True means an earlier install's file will be replaced; false means the name is free.
  auto replace = may_take_the_name(manifest, install_dir, *exe);
  if (!replace) return fail(make_error(copy_context, replace.error()));
  const fs::path fresh = fresh_name_beside(*exe, "new");
  if (auto copied = platform::copy_file_to_new(payload_path, fresh); !copied) {
    return fail(make_error(copy_context, copied.error()));
  }
  log_event(log::Level::info, "payload copied", {log::field("dest", text_of(*exe))});

  // The signature check runs on the copy before it takes the executable's name, so a refused
  // payload never sits where shortcuts and the registry point.
  if (auto signed_ok = verify_authenticode(fresh, *exe); !signed_ok) {
    remove_own_file(fresh);  // a refused file must not stay runnable; nothing else is touched
    return fail(signed_ok.error());
  }
  if (auto placed = put_in_place(fresh, *exe, *replace); !placed) {
    // The fresh copy is removed; put_in_place has already moved back any file it moved aside.
    remove_own_file(fresh);
    return fail(make_error(copy_context, placed.error()));
  }

  // Computed before the post-install steps so the uninstall entry points at it.
  const fs::path central = central_installer_path();
  remove_stale_uninstaller(install_dir);
  create_shortcuts(manifest, *exe);

  const fs::path dir_path = platform::path_from_text(install_dir);
  if (auto registered = register_uninstall_entry(manifest, dir_path, *exe, central)) {
    log_event(log::Level::info, "Add/Remove Programs row written (routes to central installer)",
              {log::field("reg_key", uninstall_registry_key(manifest.app.id)),
               log::field("uninstall_target", std::string(install_dir))});
  } else {
    log_event(log::Level::warn, "Add/Remove Programs registration failed (continuing)",
              {log::field("error", registered.error().plain_text())});
  }
  return InstallOutcome{dir_path, *exe};
}

}  // namespace zentarix::core
