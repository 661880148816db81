// The code-signature check: osslsigncode against the trust store chosen at
// build time (ZENTARIX_CODESIGN_CA_FILE, by default the system's).

#include "../src/signature_check_native.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {
namespace {

#ifndef ZENTARIX_CODESIGN_CA_FILE
#error "ZENTARIX_CODESIGN_CA_FILE must name the trust store of the code-signature check"
#endif
constexpr const char* trust_store = ZENTARIX_CODESIGN_CA_FILE;

}  // namespace

Result<SignatureCheckRun> run_native_signature_check(const std::filesystem::path& executable) {
  // An argument vector, never a command line: the path needs no quoting.
  auto run = run_captured("osslsigncode",
                          {"verify", "-in", executable.native(), "-CAfile", trust_store});
  if (!run) return fail(run.error());
  return SignatureCheckRun{run->exit_code, std::move(run->stderr_bytes)};
}

}  // namespace zentarix::platform
