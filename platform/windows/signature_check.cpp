// The code-signature check: PowerShell's Get-AuthenticodeSignature on the
// file.

#include "../src/signature_check_native.hpp"
#include "support.hpp"

namespace zentarix::platform {
namespace {

// Windows PowerShell is part of the system and is taken from the system
// folder, so that no file of that name elsewhere can answer the check; PATH
// only serves a system that lacks it there.
std::string checker_program() {
  wchar_t system_folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::wstring candidate =
        std::wstring(system_folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    if (is_existing_file(candidate)) return narrow(candidate);
  }
  return "powershell";
}

}  // namespace

Result<SignatureCheckRun> run_native_signature_check(const std::filesystem::path& executable) {
  auto run = run_captured(
      checker_program(),
      {"-NoProfile", "-NonInteractive", "-Command", std::string(authenticode_check_script())},
      {{std::string(kSignedFileVariable), path_to_text(executable)}});
  if (!run) return fail(run.error());
  return SignatureCheckRun{run->exit_code, std::move(run->stderr_bytes)};
}

}  // namespace zentarix::platform
