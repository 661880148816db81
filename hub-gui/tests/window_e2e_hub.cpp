// zentarix-hub-e2e: the hub program for the window test. Its code-signature
// check is the Linux one (osslsigncode) trusting only the certificate
// authority the test makes, so that the test's signed payloads install; set
// through the platform's test seam before the program starts.

#include <filesystem>

#include "zentarix/hub/startup.hpp"
#include "zentarix/platform/platform.hpp"

#ifndef ZENTARIX_E2E_CA_FILE
#error "ZENTARIX_E2E_CA_FILE must name the window test's certificate authority"
#endif

int main() {
  namespace platform = zentarix::platform;
  platform::set_signature_checker_for_tests(
      [](const std::filesystem::path& executable) -> zentarix::Result<platform::SignatureCheckRun> {
        auto run = platform::run_captured(
            "osslsigncode", {"verify", "-in", executable.native(), "-CAfile", ZENTARIX_E2E_CA_FILE});
        if (!run) return zentarix::fail(run.error());
        return platform::SignatureCheckRun{run->exit_code, std::move(run->stderr_bytes)};
      });
  zentarix::hub::hub_main();
}
