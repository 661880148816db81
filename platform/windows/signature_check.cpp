// The code-signature check: PowerShell's Get-AuthenticodeSignature on the
// file.

#include "../src/signature_check_native.hpp"
#include "support.hpp"

namespace zentarix::platform {
namespace {

// The file to check reaches the script through the child's environment,
// never through the script text, so no file name can change what it runs.
constexpr const char* signed_file_variable = "ZENTARIX_SIGNED_FILE";
constexpr const char* authenticode_script =
    "$ErrorActionPreference='Stop'; $s = Get-AuthenticodeSignature -LiteralPath "
    "$env:ZENTARIX_SIGNED_FILE; if ($s.Status -ne 'Valid') { Write-Error "
    "\"status=$($s.Status)\"; exit 2 }; exit 0";

}  // namespace

Result<SignatureCheckRun> run_native_signature_check(const std::filesystem::path& executable) {
  auto run = run_captured_with_env(
      "powershell", {"-NoProfile", "-NonInteractive", "-Command", authenticode_script},
      {{signed_file_variable, path_to_text(executable)}});
  if (!run) return fail(run.error());
  return SignatureCheckRun{run->exit_code, std::move(run->stderr_bytes)};
}

}  // namespace zentarix::platform
