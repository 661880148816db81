// The code-signature check: PowerShell's Get-AuthenticodeSignature on the
// file, unless a test has put its own checker in place.

#include <mutex>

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

struct CheckerHook {
  std::mutex mutex;
  SignatureChecker checker;
};

CheckerHook& hook() {
  static CheckerHook instance;
  return instance;
}

Result<SignatureCheckRun> run_powershell(const std::filesystem::path& executable) {
  auto run = run_captured_with_env(
      "powershell", {"-NoProfile", "-NonInteractive", "-Command", authenticode_script},
      {{signed_file_variable, path_to_text(executable)}});
  if (!run) return fail(run.error());
  return SignatureCheckRun{run->exit_code, std::move(run->stderr_bytes)};
}

}  // namespace

Result<SignatureCheckRun> run_signature_check(const std::filesystem::path& executable) {
  SignatureChecker checker;
  {
    std::lock_guard guard(hook().mutex);
    checker = hook().checker;
  }
  if (checker) return checker(executable);
  return run_powershell(executable);
}

void set_signature_checker_for_tests(SignatureChecker checker) {
  std::lock_guard guard(hook().mutex);
  hook().checker = std::move(checker);
}

}  // namespace zentarix::platform
