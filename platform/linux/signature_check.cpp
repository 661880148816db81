// The code-signature check: osslsigncode against the trust store chosen at
// build time (ZENTARIX_CODESIGN_CA_FILE, by default the system's), unless a
// test has put its own checker in place.

#include <mutex>

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

#ifndef ZENTARIX_CODESIGN_CA_FILE
#error "ZENTARIX_CODESIGN_CA_FILE must name the trust store of the code-signature check"
#endif
constexpr const char* trust_store = ZENTARIX_CODESIGN_CA_FILE;

struct CheckerHook {
  std::mutex mutex;
  SignatureChecker checker;
};

CheckerHook& hook() {
  static CheckerHook instance;
  return instance;
}

Result<SignatureCheckRun> run_osslsigncode(const std::filesystem::path& executable) {
  // An argument vector, never a command line: the path needs no quoting.
  auto run = run_captured("osslsigncode",
                          {"verify", "-in", executable.native(), "-CAfile", trust_store});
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
  // Called outside the lock, so a slow checker never holds up another.
  if (checker) return checker(executable);
  return run_osslsigncode(executable);
}

void set_signature_checker_for_tests(SignatureChecker checker) {
  std::lock_guard guard(hook().mutex);
  hook().checker = std::move(checker);
}

}  // namespace zentarix::platform
