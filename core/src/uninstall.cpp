/*
 * Uninstalls an application from its install folder. uninstall_app first refuses shared folders,
 * then may relocate the running uninstaller to a temporary copy and return at once, leaving the
 * work to that copy. Otherwise it reads the install manifest, stops processes whose image lies
 * inside the folder, deletes the uninstall registry key and shortcuts, and removes the folder with
 * backed-off retries. Whatever is still held after the retries is scheduled for deletion at
 * restart. Containment tests compare case-folded path text against a prefix ending in a separator.
 * UninstallTimings lets callers replace the pause, the removal and the scheduling.
 */
#include "zentarix/core/uninstall.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/uuid.hpp"
#include "zentarix/core/install.hpp"
#include "zentarix/core/install_windows.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/common/unicode.hpp"

namespace zentarix::core {
namespace fs = std::filesystem;

namespace {

// The exit code given to every process that terminate_processes_in_dir stops.
constexpr std::uint32_t kTerminatedExitCode = 1;

// Every path is turned into text through the platform layer before it appears in a log field or an
// error message.
std::string text_of(const fs::path& path) { return platform::path_to_text(path); }

// Every uninstall event repeats its text in the field `message`.
template <class... Fields>
void log_event(log::Level level, std::string_view message, Fields&&... fields) {
  // The message field comes first, followed by the caller's fields in the order they were given.
  log::emit(level, kUninstallLogTarget, message,
            {log::field("message", message), std::forward<Fields>(fields)...});
}

Result<std::string> read_utf8_file(const fs::path& path) {
  std::error_code ec;
  // A status error fails before any read, and a directory is refused with is_a_directory before
  // opening it.
  const auto status = fs::status(path, ec);
  if (ec) return fail(platform::os_error(ec));
  if (fs::is_directory(status))
    return fail(platform::os_error(std::make_error_code(std::errc::is_a_directory)));
  auto content = read_whole_file(path);
  if (!content) return fail(platform::os_error(content.error()));
  // Bytes that are not valid UTF-8 fail with a plain message that has no OS error behind it.
  if (!is_valid_utf8(*content)) return fail("stream did not contain valid UTF-8");
  return std::move(*content);
}

Result<Manifest> read_install_record(const fs::path& install_dir) {
  const fs::path file = platform::join_path(install_dir, kInstallManifestFileName);
  auto text = read_utf8_file(file);
  // Any read failure, whether the file is missing, is a directory or is not UTF-8, becomes one
  // message that names the file and carries the cause's full text.
  if (!text) {
    return fail(fmt::format(
        "cannot find install-manifest.json at {} ({}). This install directory was not produced "
        "by Zentarix Installer.",
        text_of(file), text.error().full_text()));
  }
  auto record = read_manifest(std::string_view(*text));
  if (!record) return fail(make_error("parse install-manifest.json", record.error()));
  return record;
}

void pause_for(const UninstallTimings& timings, std::chrono::milliseconds duration) {
  // A pause hook in the timings replaces real sleeping, so callers can control how long the
  // backoff takes.
  if (timings.pause) {
    timings.pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Deletes a plain file (never a directory) only when it lies inside `folder`.
void remove_file_inside(const fs::path& folder, const fs::path& file) {
  // Both checks must pass: the file must lie inside folder and must not be a directory. A failed
  // removal is ignored.
  if (!lies_inside_folder(folder, file)) return;
  if (platform::entry_kind(file) == platform::EntryKind::directory) return;
  (void)platform::remove_entry(file);
}

}  // namespace

// The default removal, used when timings.remove is empty.
Status remove_tree(const fs::path& dir) { return platform::remove_tree(dir); }

bool relocation_marker_present() {
  // Any value counts, even an empty one; only the variable's presence is checked.
  return platform::environment_variable(kRelocatedMarkerVariable).has_value();
}

// The canonical form as other programs report paths: "\\?\C:\x" as
// "C:\x", and "\\?\UNC\server\share" as "\\server\share", the form a
// process started from a share reports for its image.
fs::path normalize_path(const fs::path& path) {
  auto canonical = platform::canonical_path(path);
  // When canonicalisation fails, for example for a path that does not exist, the path is returned
  // unchanged.
  if (!canonical) return path;
  return platform::path_from_text(platform::without_long_path_prefix(text_of(*canonical)));
}

std::string containment_prefix(std::string_view dir_text) {
  // The trailing separator keeps a sibling from matching: for "C:\App" the prefix is "c:\app\"
  // once folded, which "C:\Application\x.exe" does not start with.
  std::string prefix = platform::fold_case_for_containment(dir_text);
  if (prefix.empty() || !platform::is_path_separator(prefix.back())) {
    prefix.push_back(platform::preferred_separator());
  }
  return prefix;
}

bool path_text_inside(std::string_view path_text, std::string_view prefix) {
  // prefix must come from containment_prefix, so both sides are folded the same way.
  return platform::fold_case_for_containment(path_text).starts_with(prefix);
}

Result<bool> relocate_uninstaller(const fs::path& install_dir) {
  // The relocated copy runs with the marker set, so it never relocates a second time.
  if (relocation_marker_present()) return false;
  auto self = platform::running_executable();
  // If the running executable cannot be found, nothing is relocated and the uninstall carries on
  // in place.
  if (!self) return false;
  const std::string prefix = containment_prefix(text_of(normalize_path(install_dir)));
  // Both paths are normalised before comparing, so prefixed long paths and ordinary paths match;
  // an uninstaller running from outside the folder is not relocated.
  if (!path_text_inside(text_of(normalize_path(*self)), prefix)) return false;

  auto own_path = platform::running_executable();
  if (!own_path) {
    return fail(
        make_error("could not resolve our own path for uninstall self-relocate", own_path.error()));
  }
  const fs::path copy = platform::join_path(platform::temp_folder(),
                                            fmt::format("zentarix-helper-{}.exe", uuid_v4()));
  if (auto copied = platform::copy_file(*own_path, copy); !copied) {
    return fail(make_error(fmt::format("copy {} → {}", text_of(*own_path), text_of(copy)),
                           copied.error()));
  }
  log_event(log::Level::info, "uninstaller self-relocated to %TEMP% to escape install-dir lock",
            log::field("from", text_of(*own_path)), log::field("to", text_of(copy)));

  auto started =
      platform::spawn_detached(copy, {std::string(kUninstallSwitch), text_of(install_dir)},
                               {{std::string(kRelocatedMarkerVariable), "1"}});
  if (!started) {
    return fail(make_error(fmt::format("spawn relocated uninstaller at {}", text_of(copy)),
                           started.error()));
  }
  log_event(log::Level::info, "relocated uninstaller spawned; exiting original process");
  // True tells uninstall_app to report success at once, so this process exits and the copy does
  // the uninstall.
  return true;
}

std::uint64_t terminate_processes_in_dir(const fs::path& install_dir,
                                         const UninstallTimings& timings) {
  auto canonical = platform::canonical_path(install_dir);
  const std::string prefix = containment_prefix(
      platform::without_long_path_prefix(text_of(canonical ? *canonical : install_dir)));

  const std::uint32_t self = platform::current_process_id();
  auto snapshot = platform::process_snapshot();
  if (!snapshot) {
    log_event(log::Level::warn, "CreateToolhelp32Snapshot failed; cannot enumerate processes");
    return 0;
  }
  std::uint64_t killed = 0;
  for (const platform::ProcessEntry& entry : *snapshot) {
    // pid 0 and this process are skipped, so the uninstaller never stops itself.
    if (entry.pid == 0 || entry.pid == self) continue;
    auto image = platform::process_image_path(entry.pid);
    // A process whose image path cannot be read is left running.
    if (!image) continue;
    const std::string exe = text_of(*image);
    if (!path_text_inside(exe, prefix)) continue;
    if (auto stopped = platform::terminate_process(entry.pid, kTerminatedExitCode); !stopped) {
      log_event(log::Level::warn,
                "TerminateProcess returned 0 — process may keep running and the install dir "
                "delete may need a reboot to complete",
                log::field("pid", entry.pid), log::field("exe", exe));
      // A failed termination is logged and not counted, and the scan continues with the next
      // process.
      continue;
    }
    ++killed;
    log_event(log::Level::info, "terminated running process before uninstall",
              log::field("pid", entry.pid), log::field("exe", exe));
  }
  // The pause happens only when at least one process was stopped.
  if (killed > 0) {
    log_event(log::Level::info, "terminated running processes inside install dir",
              log::field("killed", killed));
    // Give the OS a moment to release the files the stopped processes held.
    pause_for(timings, timings.after_kill);
  }
  return killed;
}

void remove_uninstall_entry(const AppInfo& app) {
  const std::string key = uninstall_registry_key(app.id);
  // A failed deletion is only logged; the uninstall goes on.
  if (auto deleted = platform::registry_delete_tree(key); !deleted) {
    log_event(log::Level::warn, "uninstall: registry key delete failed",
              log::field("error", deleted.error().full_text()), log::field("key", key));
  }
}

void remove_shortcuts(const AppInfo& app) {
  // The same link name is looked for at the top of the Start Menu programs folder, in the
  // publisher's subfolder there, and on the desktop.
  const std::string link_name = shortcut_file_name(app);
  // A known folder that cannot be resolved is skipped without a message.
  if (auto roaming = platform::known_folder(platform::KnownFolder::roaming_app_data)) {
    const fs::path programs = start_menu_programs_folder(*roaming);
    remove_file_inside(programs, platform::join_path(programs, link_name));
    const fs::path publisher_folder = platform::join_path(programs, app.publisher);
    // The publisher name comes from the manifest, so a name that leads outside programs has
    // nothing removed under it.
    if (lies_inside_folder(programs, publisher_folder)) {
      remove_file_inside(programs, platform::join_path(publisher_folder, link_name));
      // Only an empty directory goes.
      if (platform::entry_kind(publisher_folder) == platform::EntryKind::directory) {
        (void)platform::remove_entry(publisher_folder);
      }
    }
  }
  if (auto desktop = platform::known_folder(platform::KnownFolder::desktop)) {
    remove_file_inside(*desktop, platform::join_path(*desktop, link_name));
  }
}

// Both walks list through the platform, which never reports a link or
// junction as a folder to enter: its target lies outside the install dir.
void clear_readonly_recursive(const fs::path& dir) {
  auto entries = platform::list_folder(dir);
  // A folder that cannot be listed is left as it is, including its own read-only attribute.
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    // Contents are cleared before the folder's own attribute.
    if (entry.is_directory_to_descend) clear_readonly_recursive(entry.path);
    if (entry.readonly) (void)platform::set_readonly(entry.path, false);
  }
  auto readonly = platform::is_readonly(dir);
  if (readonly && *readonly) (void)platform::set_readonly(dir, false);
}

void schedule_delete_on_reboot(const fs::path& dir, std::uint64_t& counter,
                               const ScheduleDelete& request) {
  auto entries = platform::list_folder(dir);
  // A folder that cannot be listed contributes nothing to the count.
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.is_directory_to_descend) schedule_delete_on_reboot(entry.path, counter, request);
    // Each folder's contents are requested before the folder itself, so at restart a folder comes
    // after its children; a request hook in the timings replaces the platform call.
    const Status accepted =
        request ? request(entry.path) : platform::schedule_delete_at_restart(entry.path);
    if (accepted) ++counter;
  }
}

Status remove_install_dir(const fs::path& install_dir, const UninstallTimings& timings) {
  std::error_code ec;
  const auto status = fs::status(install_dir, ec);
  // A status error or a missing folder counts as already removed and returns success.
  if (ec || !fs::exists(status)) return {};  // already gone: nothing to remove

  std::string last_error;
  for (std::int32_t attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    // Read-only is cleared again before every attempt, across the whole tree.
    clear_readonly_recursive(install_dir);
    const Status removed = timings.remove ? timings.remove(install_dir) : remove_tree(install_dir);
    if (removed) {
      if (attempt >= 2) {
        log_event(log::Level::info, "remove_dir_all succeeded on retry",
                  log::field("attempt", attempt));
      }
      return {};
    }
    last_error = removed.error().full_text();
    log_event(log::Level::debug, "remove_dir_all attempt failed; backing off",
              log::field("attempt", attempt), log::field("error", last_error));
    // The backoff doubles with each failure: with a first_backoff of 100 ms the pauses are 100,
    // 200, 400 ms and so on, one after each failed attempt.
    pause_for(timings, timings.first_backoff * (1 << (attempt - 1)));
  }

  // Whatever is still held open goes at the next restart, the directory itself last.
  std::uint64_t scheduled = 0;
  schedule_delete_on_reboot(install_dir, scheduled, timings.schedule);
  const Status root_accepted = timings.schedule ? timings.schedule(install_dir)
                                                : platform::schedule_delete_at_restart(install_dir);
  if (root_accepted) ++scheduled;
  // One accepted request is enough to report success; the warning says a restart will finish the
  // job.
  if (scheduled > 0) {
    log_event(log::Level::warn,
              fmt::format("uninstall scheduled {} stragglers for delete-on-reboot; a Windows "
                          "restart will finish the cleanup",
                          scheduled),
              log::field("scheduled", scheduled), log::field("dir", text_of(install_dir)));
    return {};
  }
  // Nothing could be scheduled, so the error carries the attempt count and the last removal error.
  return fail(
      make_error(fmt::format("remove install dir {}", text_of(install_dir)),
                 make_error(fmt::format("failed to remove install dir after {} attempts: {}",
                                        kRemoveAttempts, last_error))));
}

Status uninstall_app(const fs::path& install_dir, const UninstallTimings& timings) {
  // The shared-folder check comes before anything else, so a refused folder is never touched, not
  // even by relocation.
  if (auto own_folder = refuse_shared_folder(install_dir); !own_folder) {
    return fail(make_error(fmt::format("refusing to uninstall {}", text_of(install_dir)),
                           own_folder.error()));
  }
  auto relocated = relocate_uninstaller(install_dir);
  if (!relocated) return fail(relocated.error());
  // The relocated copy carries on with the uninstall; this process only reports success.
  if (*relocated) return {};

  auto record = read_install_record(install_dir);
  // Without a readable manifest, nothing is stopped or deleted.
  if (!record) return fail(record.error());
  log_event(log::Level::info, "uninstalling", log::field("app", record->app.name),
            log::field("dir", text_of(install_dir)));

  // Processes are stopped before any deletion. Registry and shortcut failures are only logged, so
  // only the folder removal can fail the uninstall.
  terminate_processes_in_dir(install_dir, timings);
  remove_uninstall_entry(record->app);
  remove_shortcuts(record->app);
  if (auto removed = remove_install_dir(install_dir, timings); !removed) return removed;
  log_event(log::Level::info, "uninstall complete");
  return {};
}

}  // namespace zentarix::core
