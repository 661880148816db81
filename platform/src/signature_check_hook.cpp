// The code-signature check as callers see it: the platform's own checker
// (platform/<os>/signature_check.cpp), unless a test has put its own in place.

#include <mutex>

#include "signature_check_native.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

struct CheckerHook {
  std::mutex mutex;
  SignatureChecker checker;
};

CheckerHook& hook() {
  static CheckerHook instance;
  return instance;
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
  return run_native_signature_check(executable);
}

void set_signature_checker_for_tests(SignatureChecker checker) {
  std::lock_guard guard(hook().mutex);
  hook().checker = std::move(checker);
}

}  // namespace zentarix::platform
