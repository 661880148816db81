// The current user's registry as a store on disk:
//   $XDG_STATE_HOME/zentarix-registry/lock        flock'd by every access
//   $XDG_STATE_HOME/zentarix-registry/HKCU/<k...>/ one folder per key
//   .../<key folder>/values                       the key's values in write order
// Key-name components are encoded ("k" + percent-encoding), so no name taken
// from outside data can climb out of HKCU or clash with the "values" file.
// Value names compare exactly (Linux's case rule, not the registry's).

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "../src/registry_values.hpp"
#include "support.hpp"
#include "zentarix/platform/os_error.hpp"
#include "zentarix/platform/platform.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::platform {
namespace {

// Must open every values file; parse refuses any text that does not start with it.
constexpr std::string_view values_header = "zentarix-registry-values 1\n";

struct StorePaths {
  std::filesystem::path lock;
  std::filesystem::path root;
};

// Both the lock file and the HKCU root sit in one store folder under the user state folder; a
// lookup failure is passed on with context.
Result<StorePaths> store_paths() {
  auto state = user_state_folder();
  if (!state) return fail(with_context("locate the registry store", state.error()));
  const auto store = *state / "zentarix-registry";
  return StorePaths{store / "lock", store / "HKCU"};
}

// Letters, digits, space, '_' and '-' stay as they are, and every other byte becomes '%' plus two
// uppercase hex digits. For example "a.b" gives "ka%2Eb" and ".." gives "k%2E%2E". Because of the
// leading "k", no component can equal ".", "..", "values" or be empty.
std::string encode_component(std::string_view component) {
  std::string out = "k";
  for (const char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '_' || c == '-';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex_encode(std::span(&byte, 1), HexDigits::upper);
    }
  }
  return out;
}

// Splits at backslashes, one folder per component; e.g. "Software\App" gives root/kSoftware/kApp.
// An empty path or empty component becomes the folder "k". In the last round end is npos, so
// substr takes the rest.
std::filesystem::path key_folder(const std::filesystem::path& root, std::string_view key_path) {
  std::filesystem::path folder = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = key_path.find('\\', start);
    folder /= encode_component(key_path.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return folder;
}

// Each record is "type name_size data_size\n", then the raw name and data bytes and a closing
// '\n'. For example, type 1, name "x" and data "AB" give "1 1 2\nxAB\n". The counted sizes let
// names and data contain spaces or newlines.
std::string serialise(const std::vector<RegistryValue>& values) {
  std::string out(values_header);
  for (const auto& value : values) {
    out += std::to_string(static_cast<std::uint32_t>(value.type)) + ' ' +
           std::to_string(value.name.size()) + ' ' + std::to_string(value.data.size()) + '\n';
    out += value.name;
    out.append(value.data.begin(), value.data.end());
    out += '\n';
  }
  return out;
}

// Consumes one number and its terminator. It fails on an empty field, a non-digit, or a value too
// big for Number; text changes only on success.
template <class Number>
bool read_number(std::string_view& text, char terminator, Number& number) {
  const auto end = text.find(terminator);
  if (end == std::string_view::npos) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end || end == 0) return false;
  text.remove_prefix(end + 1);
  return true;
}

std::optional<std::vector<RegistryValue>> parse(std::string_view text) {
  if (!text.starts_with(values_header)) return std::nullopt;
  text.remove_prefix(values_header.size());
  std::vector<RegistryValue> values;
  while (!text.empty()) {
    std::uint32_t type = 0;
    std::size_t name_size = 0;
    std::size_t data_size = 0;
    if (!read_number(text, ' ', type) || !read_number(text, ' ', name_size) ||
        !read_number(text, '\n', data_size)) {
      return std::nullopt;
    }
    // Written as subtractions so that huge sizes cannot overflow name_size + data_size. The record
    // must also end in the '\n' that serialise writes.
    if (name_size > text.size() || data_size > text.size() - name_size ||
        text.size() - name_size - data_size < 1 || text[name_size + data_size] != '\n') {
      return std::nullopt;
    }
    // The type number is cast unchecked. Any malformed record makes the whole file unreadable
    // (nullopt) instead of giving a partial list.
    RegistryValue value{std::string(text.substr(0, name_size)), static_cast<RegistryType>(type),
                        {}};
    const auto data = text.substr(name_size, data_size);
    value.data.assign(data.begin(), data.end());
    values.push_back(std::move(value));
    text.remove_prefix(name_size + data_size + 1);
  }
  return values;
}

// Uses lstat, so a link in the key's place is not a folder. The reason for failure is returned
// through error_number, and ENOTDIR is used for an entry that exists but is not a folder.
bool folder_exists(const std::filesystem::path& folder, int& error_number) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    error_number = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error_number = ENOTDIR;
    return false;
  }
  return true;
}

// Open handles name the key path they were opened with.
struct HandleTable {
  // Guards paths and next; every table access takes it.
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::string> paths;
  // Handles start at 1 and only grow, so 0 is never issued and a closed handle's number is not
  // reused.
  std::uintptr_t next = 1;
};

HandleTable& handles() {
  // A function-local static, built once on first use, even with several threads.
  static HandleTable table;
  return table;
}

// Returns a copy of the path, taken under the lock; a closed or unknown handle gives nullopt,
// which callers turn into EBADF.
std::optional<std::string> path_of_handle(std::uintptr_t handle) {
  auto& table = handles();
  std::lock_guard guard(table.mutex);
  const auto found = table.paths.find(handle);
  if (found == table.paths.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// create_directories also makes missing parent keys and succeeds when the key already exists.
// Every call issues a new handle, even for the same key path.
Result<RegistryKey> registry_create_key(std::string_view key_path) {
  auto paths = store_paths();
  if (!paths) return fail(paths.error());
  // Held until return, so the folders are created while no other process reads or writes the
  // store.
  auto lock = lock_file(paths->lock, true);
  if (!lock) return fail(lock.error());
  std::error_code ec;
  std::filesystem::create_directories(key_folder(paths->root, key_path), ec);
  if (ec) return fail(os_error(ec));

  auto& table = handles();
  std::lock_guard guard(table.mutex);
  const std::uintptr_t handle = table.next++;
  table.paths.emplace(handle, std::string(key_path));
  return RegistryKey{std::string(key_path), handle};
}

Status registry_set_value(const RegistryKey& key, std::string_view name, RegistryType type,
                          const std::vector<std::uint8_t>& data) {
  const auto key_path = path_of_handle(key.handle());
  if (!key_path) return fail(os_error(EBADF));
  auto paths = store_paths();
  if (!paths) return fail(paths.error());
  // The exclusive lock covers the whole read, change and write, so two writers in different
  // processes cannot lose each other's values.
  auto lock = lock_file(paths->lock, true);
  if (!lock) return fail(lock.error());

  // A key deleted while open stays deleted: its folder is not re-created.
  const auto folder = key_folder(paths->root, *key_path);
  int error_number = 0;
  if (!folder_exists(folder, error_number)) return fail(os_error(error_number));
  const auto values_file = folder / "values";
  auto text = read_file_if_exists(values_file);
  // A missing values file means an empty key. A file that will not parse is reported and left
  // untouched rather than overwritten.
  if (!text) return fail(text.error());
  std::vector<RegistryValue> values;
  if (*text) {
    auto parsed = parse(**text);
    if (!parsed) return fail("damaged registry values file " + values_file.string());
    values = std::move(*parsed);
  }

  bool replaced = false;
  // Replaces the first value with the same exact name in place, so it keeps its position; a new
  // name is appended, which keeps the file in first-write order.
  for (auto& value : values) {
    if (value.name == name) {
      value.type = type;
      value.data = data;
      replaced = true;
      break;
    }
  }
  if (!replaced) values.push_back(RegistryValue{std::string(name), type, data});
  // Replaced through a temporary file and rename, owner-readable only (0600).
  return write_file_atomically(values_file, serialise(values), FileAccess::owner_only);
}

// Erasing an unknown or already closed handle does nothing; the store lock is not needed because
// only the in-memory table changes.
void registry_close_handle(std::uintptr_t handle) {
  auto& table = handles();
  std::lock_guard guard(table.mutex);
  table.paths.erase(handle);
}

Status registry_delete_tree(std::string_view key_path) {
  // Together with the pid, the counter gives each deletion from any thread or process its own
  // trash name.
  static std::atomic<unsigned> trash_counter{0};
  auto paths = store_paths();
  if (!paths) return fail(paths.error());
  auto lock = lock_file(paths->lock, true);
  if (!lock) return fail(lock.error());

  const auto folder = key_folder(paths->root, key_path);
  int error_number = 0;
  if (!folder_exists(folder, error_number)) return fail(os_error(error_number));
  // Moving the tree aside first makes the deletion all-or-nothing as seen
  // from the store; the trash sits outside HKCU.
  const auto trash = paths->root.parent_path() /
                     ("trash-" + std::to_string(::getpid()) + "-" + std::to_string(trash_counter++));
  if (::rename(folder.c_str(), trash.c_str()) != 0) return fail(os_error(errno));
  std::error_code ignored;
  // Errors are ignored: after the rename the key is already gone from HKCU, and leftovers only
  // take up space in the trash.
  std::filesystem::remove_all(trash, ignored);
  return {};
}

// Takes the shared lock, so readers never see a half-done write or delete. Every failure,
// including a missing key or a damaged file, gives nullopt. An existing key with no values file
// gives an empty list.
std::optional<std::vector<RegistryValue>> registry_read_values(std::string_view key_path) {
  auto paths = store_paths();
  if (!paths) return std::nullopt;
  auto lock = lock_file(paths->lock, false);
  if (!lock) return std::nullopt;
  const auto folder = key_folder(paths->root, key_path);
  int error_number = 0;
  if (!folder_exists(folder, error_number)) return std::nullopt;
  auto text = read_file_if_exists(folder / "values");
  if (!text) return std::nullopt;
  if (!*text) return std::vector<RegistryValue>{};
  return parse(**text);
}

}  // namespace zentarix::platform
