#pragma once
// The operating-system seam. Everything above it is portable; each facility
// below has a Linux stand-in today (platform/linux/) and a Win32 form later.
// Errors carry the operating system's text, e.g. "No such file or directory
// (os error 2)".

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"

namespace zentarix::platform {

// ---- Paths -----------------------------------------------------------------

// Path text is UTF-8 everywhere above the seam. These two are the only ways
// between text and std::filesystem::path: on Windows the standard library
// would read and write narrow text in the ANSI code page instead.
// Text of a path; parts that are not valid Unicode become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);
// A path from UTF-8 text (Windows: ill-formed parts become U+FFFD; Linux:
// the bytes as they are).
std::filesystem::path path_from_text(std::string_view utf8);

// Joins `rest` onto `dir` by the platform's rule (Windows: a backslash is
// inserted as needed, a rest with a drive replaces dir, a rest starting with
// a backslash keeps only dir's drive; Linux: std::filesystem's operator/).
std::filesystem::path join_path(const std::filesystem::path& dir, std::string_view rest);

// The platform's case rule for containment tests: ASCII lower-casing on
// Windows, unchanged on Linux.
std::string fold_case_for_containment(std::string_view text);

// Separators of this platform: "\\" and "/" on Windows, "/" on Linux.
bool is_path_separator(char c);
char preferred_separator();

// Canonical form of an existing path (links resolved; Windows: final path of
// an opened handle, in the \\?\ form, 8.3 short names expanded). Fails when
// the path cannot be opened.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Path text without the long-path prefix of a canonical form: "\\?\C:\x"
// gives "C:\x" and "\\?\UNC\server\share\x" gives "\\server\share\x", the
// forms other programs report. Other text, and every text on Linux, is
// returned unchanged.
std::string without_long_path_prefix(std::string_view path_text);

// One argument between double quotes by the Windows command-line rules, so
// that the C runtime and CommandLineToArgvW split it back unchanged: a quote
// inside is escaped, and backslashes before it or before the closing quote
// are doubled ("C:\Apps\Foo\" stays one argument ending in a backslash).
std::string quote_command_argument(std::string_view text);

// The suffix of a program file: ".exe" on Windows, none on Linux.
std::string_view program_file_suffix();

// ---- Environment -------------------------------------------------------------

// The value of an environment variable of this process as UTF-8 text; none
// when it is unset or its value is not valid Unicode (Windows: read as
// UTF-16, never through the ANSI code page; Linux: the bytes, when UTF-8).
std::optional<std::string> environment_variable(std::string_view name);

// ---- Known folders ---------------------------------------------------------

enum class KnownFolder { local_app_data, roaming_app_data, desktop, profile, documents };
// Linux: $XDG_DATA_HOME (else ~/.local/share), $XDG_CONFIG_HOME (else
// ~/.config), $XDG_DESKTOP_DIR (else ~/Desktop), $HOME, $XDG_DOCUMENTS_DIR
// (else ~/Documents). An empty or relative
// XDG value counts as unset (the XDG rule). Fails when the variable it rests
// on is unset or empty.
Result<std::filesystem::path> known_folder(KnownFolder folder);

// Test seam: known_folder(folder) gives `answer` (a folder, or an error
// standing for a folder the OS cannot name) instead of asking the OS, until
// reset with std::nullopt. Windows has no variable that moves a known folder,
// so tests put their own there. Returns the answer it replaces, so that
// scopes nest.
std::optional<Result<std::filesystem::path>> set_known_folder_for_tests(
    KnownFolder folder, std::optional<Result<std::filesystem::path>> answer);

// The user's temporary folder as the OS reports it ($TMPDIR, else /tmp;
// Windows: GetTempPathW with 8.3 short names expanded).
std::filesystem::path temp_folder();

// Full path of the running program's executable.
Result<std::filesystem::path> running_executable();

// ---- Registry under the current user ----------------------------------------

enum class RegistryType : std::uint32_t { sz = 1, dword = 4 };

// A stored value as the registry reports it (for inspection).
struct RegistryValue {
  std::string name;
  RegistryType type;
  std::vector<std::uint8_t> data;  // REG_SZ: UTF-16LE with terminating zero; DWORD: 4 bytes LE
};

// An open key under HKEY_CURRENT_USER. It closes itself (RegCloseKey) when
// it goes; a moved-from or closed key takes no values.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(std::string path, std::uintptr_t handle) : path_(std::move(path)), handle_(handle) {}
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { close(); }

  const std::string& path() const { return path_; }  // backslash-separated
  std::uintptr_t handle() const { return handle_; }
  void close();

 private:
  std::string path_;
  std::uintptr_t handle_ = 0;
};

// RegCreateKeyExW: create or open. The key path comes from outside data and
// can never reach outside the store.
Result<RegistryKey> registry_create_key(std::string_view key_path);
// RegSetValueExW: values keep their write order; re-setting one replaces
// its data in place. REG_SZ holds the text as UTF-16 with its terminating
// zero (invalid UTF-8 becomes U+FFFD); REG_DWORD the number in 4 bytes,
// little-endian.
Status registry_set_text(const RegistryKey& key, std::string_view name, std::string_view text);
Status registry_set_dword(const RegistryKey& key, std::string_view name, std::uint32_t value);
// RegDeleteTreeW: the key with its values and sub-keys; a missing key is an error.
Status registry_delete_tree(std::string_view key_path);
// For inspection (tests, diagnostics): values in write order; none when the
// key is missing or its stored values cannot be read.
std::optional<std::vector<RegistryValue>> registry_read_values(std::string_view key_path);

// ---- Processes ---------------------------------------------------------------

struct ProcessEntry {
  std::uint32_t pid;
};
// CreateToolhelp32Snapshot + Process32FirstW/NextW. Fails only when the
// snapshot cannot be taken; one whose first entry cannot be read is empty.
Result<std::vector<ProcessEntry>> process_snapshot();
// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) + QueryFullProcessImageNameW.
Result<std::filesystem::path> process_image_path(std::uint32_t pid);
// OpenProcess(PROCESS_TERMINATE) + TerminateProcess(exit_code). Linux:
// kill(SIGKILL); exit_code has no meaning there. Neither waits for the end.
Status terminate_process(std::uint32_t pid, std::uint32_t exit_code);
std::uint32_t current_process_id();

// ---- Child processes -----------------------------------------------------------

struct ChildOutput {
  int exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};
// Starts `program` (looked up on PATH when it has no separator; Windows:
// absolute PATH folders only, ".exe" added, never the program's own or the
// current folder) with `args`, this process's environment plus
// `env_overrides` (a name matching an existing one replaces it; Windows:
// without regard to case), stdin from the null device, stdout and stderr
// captured and drained together; waits for the exit code without a time
// limit. Windows: the child gets no console window (CREATE_NO_WINDOW).
// Linux: a child ended by a signal gives 128 + the signal number.
Result<ChildOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env_overrides = {});

// Starts a detached process with inherited standard streams, this process's
// environment plus `env_overrides` (as above), in the current folder; does
// not wait. Windows: DETACHED_PROCESS and CREATE_BREAKAWAY_FROM_JOB; inside a
// job that forbids breaking away, started again without the latter.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env_overrides);

// Starts the running program's own file again with this process's arguments
// (Windows: its command line as it stands) and environment; does not wait.
Status restart_running_program();

// Starts a program file without arguments and does not wait. Windows:
// through the shell (ShellExecuteExW), so that a program whose manifest asks
// for elevation gets Windows' consent prompt instead of failing.
Status start_program(const std::filesystem::path& program);

// ---- Files -----------------------------------------------------------------------

// Copies one file; an existing target is overwritten (Windows: CopyFileW).
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// What a path names, its last component never followed through a link.
// `link` covers symbolic links and junctions (Windows: any reparse point).
enum class EntryKind { missing, regular_file, directory, link, other };
Result<EntryKind> entry_kind(const std::filesystem::path& path);

// Copies `from` to `to`, which must not exist yet: the name is created
// exclusively, so an existing file or a link there fails the call and is left
// as it is (Linux: O_CREAT | O_EXCL; Windows: CopyFileW failing if it exists).
// A partly written target is removed again.
Status copy_file_to_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` in the same folder only when `to` does not exist;
// an existing entry there, a link included, fails the call and stays as it is
// (Linux: renameat2 RENAME_NOREPLACE; Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING). A link at `from` is moved as itself.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Read-only attribute (Linux: the owner's write bit). Links are never followed.
Result<bool> is_readonly(const std::filesystem::path& path);
Status set_readonly(const std::filesystem::path& path, bool readonly);

// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT). That request needs
// rights a normal Windows user lacks; when it is refused the path goes to
// the per-user pending-deletes list in the hub's data folder instead, which
// retry_pending_deletes works through at the hub's next start, and the
// request counts as accepted. Linux: always the per-user list (made
// absolute). The path is only ever handed to file calls, never to a shell.
Status schedule_delete_at_restart(const std::filesystem::path& path);
// The paths waiting for a restart, oldest first (Windows: the session
// manager's requests, then the per-user list; for tests).
std::vector<std::filesystem::path> pending_restart_deletes();
// Deletes what the per-user list names (read-only attributes cleared, links
// removed themselves); what cannot be deleted yet stays listed, what is gone
// leaves the list. Returns how many entries remain.
std::size_t retry_pending_deletes();
// Test seam (Windows): MoveFileExW's delete-at-restart request is refused
// with access denied, as for a normal user, until reset with false.
void set_restart_delete_refused_for_tests(bool refused);

// ---- Writing a whole file --------------------------------------------------------

// Who may use a written file. Linux modes 0644, 0600 and 0700; on Windows
// the user's own folders, where these files live, already keep them from
// other users, and a program is known by its name (program_file_suffix).
enum class FileAccess { normal, owner_only, owner_only_program };
// Pauses before each further try of the final move when Windows refuses it
// because someone holds the target or the new file open for a moment (a
// virus scanner, the search indexer, another hub's read): about a third of
// a second in all.
inline constexpr std::array<std::chrono::milliseconds, 5> kReplaceRetryPauses{
    std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(40),
    std::chrono::milliseconds(80), std::chrono::milliseconds(160)};
// Replaces `path` by a fully written and flushed temporary file in the same
// folder, so a reader sees the old or the new content, never a part of it;
// a link at `path` is replaced, never followed. Windows: a move refused with
// access denied or a sharing violation is tried again after each of
// `replace_pauses` before the refusal is reported, the old file whole
// (Linux's rename is never refused for an open file).
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             FileAccess access = FileAccess::normal,
                             std::span<const std::chrono::milliseconds> replace_pauses = kReplaceRetryPauses);

// ---- Owner-only folders ------------------------------------------------------------

// Creates `folder`, whose parent must exist, so that nobody but its owner has
// access to it from its first moment (Linux: mkdir with mode 0700; Windows:
// CreateDirectoryW, the folder inheriting the access list of the user's
// profile that keeps other users out). An existing folder is left as it is
// and is no error; an existing entry of another kind is.
Status create_owner_only_folder(const std::filesystem::path& folder);

enum class OwnerOnlyFolder {
  missing,       // there is no such folder
  already,       // nobody but its owner had access
  made,          // access for other users was taken away
  not_owned,     // other users have access, but the folder belongs to another user: unchanged
};
// Takes every access right of other users away from an existing folder that
// the current user owns (Linux: mode 0700). Windows: nothing to do, a folder
// under the user's profile inherits an access list that keeps other users
// out (`already`). Fails when the folder's state cannot be read or changed.
Result<OwnerOnlyFolder> make_folder_owner_only(const std::filesystem::path& folder);

// ---- Walking a folder without following links -----------------------------------

// One entry of a folder listing.
struct FolderEntry {
  std::filesystem::path path;  // the listed folder joined with the entry's name
  // A real directory, to be entered by a walk. A symbolic link or junction to
  // a directory is an entry of its own, never entered: its target lies
  // elsewhere. Windows: a directory that is not a name-surrogate reparse
  // point (Wine reports its host's links with no tag at all: links too);
  // Linux: a directory by lstat.
  bool is_directory_to_descend = false;
  bool readonly = false;  // the read-only attribute as the listing reported it
};

// The entries of `folder` in the listing's order, without "." and "..".
// Windows: FindFirstFileExW / FindNextFileW; Linux: std::filesystem. Fails
// when the listing cannot be opened; a listing that breaks off part-way gives
// the entries read until then.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Deletes one entry: a file, a link or junction (itself, never its target)
// or an empty folder. A folder with entries fails; a missing path is no
// error. Windows: DeleteFileW or RemoveDirectoryW in the long-path form (a
// read-only file fails: clear it first); Linux: std::filesystem::remove.
Status remove_entry(const std::filesystem::path& path);

// Deletes `path` with everything below it. A link or junction is removed
// itself and never entered, so nothing outside the tree is touched. A missing
// path is no error; the first entry that cannot be deleted ends the call with
// its error (read-only entries fail: clear them first). Windows: DeleteFileW
// for files, RemoveDirectoryW for emptied directories and for directory links
// and junctions; Linux: std::filesystem::remove_all.
Status remove_tree(const std::filesystem::path& path);

// ---- Shell links -------------------------------------------------------------

// Writes a Shell Link (.lnk) file at `link_path` whose target is `target`.
// Errors: building the link ("build ShellLink" is added by the caller) and
// writing it are told apart.
enum class ShellLinkStage { build, write };
struct ShellLinkError {
  ShellLinkStage stage;
  Error error;
};
std::expected<void, ShellLinkError> write_shell_link(const std::filesystem::path& link_path,
                                                     const std::filesystem::path& target);
// Reads the target back from a .lnk file written above (for tests).
Result<std::filesystem::path> read_shell_link_target(const std::filesystem::path& link_path);

// ---- Code-signature check ------------------------------------------------------

// Result of running the platform's checker on an executable. Windows: the
// PowerShell Get-AuthenticodeSignature script, PowerShell taken from the
// system folder (PATH only when it is not there); Linux: `osslsigncode verify`
// against the system trust store. The error is "could not start / wait".
struct SignatureCheckRun {
  int exit_code;              // 0 = validly signed by a trusted publisher
  std::string stderr_bytes;   // carried into the refusal message
};
// The Windows check runs PowerShell with "-NoProfile", "-NonInteractive",
// "-Command" and this script. The file to check reaches it in the child's
// environment variable ZENTARIX_SIGNED_FILE, never through the script text,
// so no file name can change what it runs; it writes its error text as
// UTF-8, whatever the console's code page.
std::string_view authenticode_check_script();
inline constexpr std::string_view kSignedFileVariable = "ZENTARIX_SIGNED_FILE";

using SignatureChecker = std::function<Result<SignatureCheckRun>(const std::filesystem::path&)>;
Result<SignatureCheckRun> run_signature_check(const std::filesystem::path& executable);

// Test seam: replaces the checker until reset with an empty function.
void set_signature_checker_for_tests(SignatureChecker checker);

}  // namespace zentarix::platform
