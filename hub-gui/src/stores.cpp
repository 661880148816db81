#include "zentarix/hub/stores.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::hub {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataFolderName = "Zentarix";
constexpr mode_t kOwnerOnlyFolder = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kSharedFile = 0644;  // still limited by the folder and the umask

// Serialises every writer of "hub-telemetry.json" in this process.
std::mutex telemetry_mutex;

#ifdef _WIN32
// The data folder and its ancestors; failures are left for the write to
// report. Under the user's own application-data folder it inherits an
// access list that keeps other users out.
void create_data_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
}

// Replaces `target` with `content` so that readers (and a crash at any point)
// see either the old file or the whole new one, never a truncated one.
Status replace_file_atomically(const fs::path& target, std::string_view content, mode_t) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  temp += platform::path_from_text(
      fmt::format(".{}.{}.tmp", GetCurrentProcessId(), counter.fetch_add(1)));
  const auto last_error = [] { return fail(platform::os_error_text(static_cast<int>(GetLastError()))); };

  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  Status written;
  while (written && !content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, content.data(), chunk, &done, nullptr) || done == 0) {
      written = last_error();
    } else {
      content.remove_prefix(done);
    }
  }
  if (written && !FlushFileBuffers(file)) written = last_error();
  if (!CloseHandle(file) && written) written = last_error();
  if (written && !MoveFileExW(temp.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = last_error();
  }
  if (!written) DeleteFileW(temp.c_str());
  return written;
}
#else
// The data folder and its ancestors; failures are left for the write to
// report. The folder itself is created owner-only because it holds the
// bearer token.
void create_data_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  ::mkdir(folder.c_str(), kOwnerOnlyFolder);
}

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces `target` with `content` so that readers (and a crash at any point)
// see either the old file or the whole new one, never a truncated one.
Status replace_file_atomically(const fs::path& target, std::string_view content, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = target;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(platform::os_error_text(errno));

  Status written = write_all(fd, content);
  if (written && ::fsync(fd) != 0) written = fail(platform::os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(platform::os_error_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = fail(platform::os_error_text(errno));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Make the rename itself durable; the new content is in place either way.
  int dir_fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}
#endif

Status write_store_file(const fs::path& path, std::string_view content, mode_t mode) {
  create_data_folder(path.parent_path());
  return replace_file_atomically(path, content, mode);
}

Status save_telemetry_config_locked(const TelemetryConfig& config) {
  return write_store_file(telemetry_file_path(), json::write_pretty(config), kSharedFile);
}

TelemetryConfig load_telemetry_config_locked() {
  auto text = read_whole_file(telemetry_file_path());
  if (!text) return TelemetryConfig{};
  auto config = json::read<TelemetryConfig>(*text);
  return config ? *config : TelemetryConfig{};
}

}  // namespace

fs::path hub_data_dir() {
  auto base = platform::known_folder(platform::KnownFolder::local_app_data);
  if (!base) base = platform::known_folder(platform::KnownFolder::roaming_app_data);
  fs::path root = base ? *base : platform::temp_folder();
  return platform::join_path(root, kDataFolderName);
}

fs::path session_file_path() { return hub_data_dir() / "hub-session.json"; }
fs::path installed_db_file_path() { return hub_data_dir() / "hub-installed.json"; }
fs::path telemetry_file_path() { return hub_data_dir() / "hub-telemetry.json"; }

std::optional<StoredSession> load_stored_session() {
  auto text = read_whole_file(session_file_path());
  if (!text) return std::nullopt;
  auto session = json::read<StoredSession>(*text);
  if (!session) return std::nullopt;
  return std::move(*session);
}

InstalledDb load_installed_db() {
  auto text = read_whole_file(installed_db_file_path());
  if (!text) return {};
  auto db = json::read<InstalledDb>(*text);
  if (!db) return {};
  return std::move(*db);
}

Result<SessionSummary> save_session(AppState& state, SessionResponse response,
                                    std::string api_base) {
  StoredSession session{std::move(response.token),       response.expires_at,
                        std::move(response.end_user_id), std::move(response.email),
                        std::move(response.display_name), std::move(api_base)};
  const fs::path path = session_file_path();
  if (auto written = write_store_file(path, json::write_pretty(session), kOwnerOnlyFile);
      !written) {
    return fail(make_error(fmt::format("write session to {}", platform::path_to_text(path)),
                           written.error()));
  }
  SessionSummary summary = session_summary(session);
  state.session.set(std::move(session));
  return summary;
}

Status save_installed_db(const InstalledDb& db) {
  return write_store_file(installed_db_file_path(), json::write_pretty(db), kSharedFile);
}

TelemetryConfig load_telemetry_config() {
  std::lock_guard guard(telemetry_mutex);
  return load_telemetry_config_locked();
}

Status save_telemetry_config(const TelemetryConfig& config) {
  std::lock_guard guard(telemetry_mutex);
  return save_telemetry_config_locked(config);
}

Result<TelemetryConfig> update_telemetry_config(
    const std::function<void(TelemetryConfig&)>& change) {
  std::lock_guard guard(telemetry_mutex);
  TelemetryConfig config = load_telemetry_config_locked();
  change(config);
  if (auto saved = save_telemetry_config_locked(config); !saved) return fail(saved.error());
  return config;
}

}  // namespace zentarix::hub
