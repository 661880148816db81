// Child processes through CreateProcessW.

#include <optional>
#include <thread>

#include "support.hpp"

#include <shellapi.h>

#include "zentarix/platform/os_error.hpp"

namespace zentarix::platform {
namespace {

bool needs_quotes(std::wstring_view argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_absolute_folder(std::wstring_view folder) {
  const bool drive = folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
  const bool unc = folder.size() >= 2 && folder.starts_with(L"\\\\");
  return drive || unc;
}

// A bare program name is looked up in the absolute folders of PATH only,
// ".exe" added when it has no extension. CreateProcessW's own search would
// try this program's folder and the current folder first, where a stray
// file of that name could answer in its place.
std::optional<std::wstring> find_on_path(std::wstring_view name) {
  std::wstring file(name);
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!is_absolute_folder(folder)) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (is_existing_file(folder + file)) return folder + file;
  }
  return std::nullopt;
}

// Reads a pipe to its end.
void drain(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

struct Pipe {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

// Only the write end is inheritable: the child writes, we read.
Status open_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return fail(last_os_error());
  pipe.read_end.handle = read_end;
  pipe.write_end.handle = write_end;
  if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) return fail(last_os_error());
  return {};
}

}  // namespace

// Starts a process whose standard handles are `input`, `output` and `error`
// (inherited by it, and only they: the attribute list keeps every other
// inheritable handle of this process out of the child).
StartResult start(const SpawnRecord& record, HANDLE input, HANDLE output, HANDLE error) {
  HANDLE inherit[3] = {input, output, error};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return std::unexpected(GetLastError());
  }
  // A handle may appear once only; inherited standard handles can repeat.
  DWORD count = 1;
  if (output != input) inherit[count++] = output;
  if (error != input && error != output) inherit[count++] = error;
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                count * sizeof(HANDLE), nullptr, nullptr);
  if (!listed) {
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    return std::unexpected(code);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  std::wstring command = record.command_line;  // CreateProcessW may write into it
  const BOOL started = CreateProcessW(
      record.application.c_str(), command.data(), nullptr, nullptr, TRUE,
      record.creation_flags | EXTENDED_STARTUPINFO_PRESENT,
      record.environment ? const_cast<wchar_t*>(record.environment->c_str()) : nullptr, nullptr,
      &startup.StartupInfo, &info);
  const DWORD code = started ? 0 : GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) return std::unexpected(code);
  return info;
}

namespace {

// A standard handle of this process duplicated as inheritable, or the
// null device when it has none.
OwnedHandle inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS)) {
    return OwnedHandle(copy);
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return OwnedHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr));
}

}  // namespace

bool is_existing_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring quote_argument(std::wstring_view argument) {
  if (!needs_quotes(argument)) return std::wstring(argument);
  return widen(quote_command_argument(narrow(argument)));
}

std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args) {
  std::wstring line = quote_argument(program);
  for (const auto& arg : args) {
    line += L' ';
    line += quote_argument(widen(arg));
  }
  return line;
}

std::wstring environment_block(const std::map<std::string, std::string>& overrides) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_overrides;
  for (const auto& [name, value] : overrides) wide_overrides.emplace_back(widen(name), widen(value));

  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\dir" start with "=": their name runs to the second one.
    const std::size_t equals = text.find(L'=', 1);
    const std::wstring_view name = text.substr(0, equals);
    bool replaced = false;
    for (const auto& [override_name, value] : wide_overrides) replaced |= same_name(name, override_name);
    if (replaced) continue;
    block.append(text);
    block += L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : wide_overrides) {
    block += name + L'=' + value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

Result<SpawnRecord> captured_spawn(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env_overrides) {
  const std::wstring name = widen(program);
  std::optional<std::wstring> application;
  if (name.find_first_of(L"\\/") != std::wstring::npos) {
    application = name;
  } else {
    application = find_on_path(name);
    if (!application) return fail(os_error(ERROR_FILE_NOT_FOUND));
  }
  SpawnRecord record{*application, command_line(name, args), CREATE_NO_WINDOW, std::nullopt};
  if (!env_overrides.empty()) {
    record.environment = environment_block(env_overrides);
    record.creation_flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  return record;
}

SpawnRecord detached_spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env_overrides) {
  return SpawnRecord{program.native(), command_line(program.native(), args),
                     DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB | CREATE_UNICODE_ENVIRONMENT,
                     environment_block(env_overrides)};
}

StartResult start_detached(const SpawnRecord& record, HANDLE input, HANDLE output, HANDLE error) {
  auto started = start(record, input, output, error);
  // A job that forbids breaking away refuses the flag: the child then stays
  // in the job, which is better than not starting at all.
  if (!started && started.error() == ERROR_ACCESS_DENIED &&
      (record.creation_flags & CREATE_BREAKAWAY_FROM_JOB) != 0) {
    SpawnRecord inside_job = record;
    inside_job.creation_flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    started = start(inside_job, input, output, error);
  }
  return started;
}

Result<ChildOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env_overrides) {
  Pipe out;
  Pipe err;
  if (auto made = open_pipe(out); !made) return fail(made.error());
  if (auto made = open_pipe(err); !made) return fail(made.error());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_input.valid()) return fail(last_os_error());

  auto record = captured_spawn(program, args, env_overrides);
  if (!record) return fail(record.error());
  auto started = start(*record, null_input.handle, out.write_end.handle, err.write_end.handle);
  if (!started) return fail(os_error(static_cast<int>(started.error())));
  OwnedHandle process(started->hProcess);
  OwnedHandle thread(started->hThread);
  // Only the child holds the write ends now, so the reads end with it.
  out.write_end.reset();
  err.write_end.reset();
  null_input.reset();

  ChildOutput output{0, {}, {}};
  std::thread error_reader([&] { drain(err.read_end.handle, output.stderr_bytes); });
  drain(out.read_end.handle, output.stdout_bytes);
  error_reader.join();

  if (WaitForSingleObject(process.handle, INFINITE) != WAIT_OBJECT_0) return fail(last_os_error());
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.handle, &exit_code)) return fail(last_os_error());
  output.exit_code = static_cast<int>(exit_code);
  return output;
}

namespace {

// Starts the record's child through `how` (start or start_detached) with
// this process's standard handles, and does not wait for it.
Status start_not_waited(const SpawnRecord& record, decltype(&start) how) {
  OwnedHandle input = inheritable_copy(STD_INPUT_HANDLE);
  OwnedHandle output = inheritable_copy(STD_OUTPUT_HANDLE);
  OwnedHandle error = inheritable_copy(STD_ERROR_HANDLE);
  auto started = how(record, input.handle, output.handle, error.handle);
  if (!started) return fail(os_error(static_cast<int>(started.error())));
  // Not waited for: the handles go at once.
  CloseHandle(started->hThread);
  CloseHandle(started->hProcess);
  return {};
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env_overrides) {
  return start_not_waited(detached_spawn(program, args, env_overrides), start_detached);
}

Status restart_running_program() {
  auto program = running_executable();
  if (!program) return fail(program.error());
  // The command line as this process got it: the same arguments, quoted as
  // they were.
  return start_not_waited(SpawnRecord{program->native(), GetCommandLineW(), 0, std::nullopt}, start);
}

Status start_program(const std::filesystem::path& program) {
  // The shell, unlike CreateProcessW, honours a program's request for
  // elevation (CreateProcessW fails with ERROR_ELEVATION_REQUIRED) and asks
  // the user; the file is named by its full path, never looked up.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  const std::wstring file = program.native();
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(last_os_error());
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  return {};
}

}  // namespace zentarix::platform
