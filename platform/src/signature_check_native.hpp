#pragma once
// The platform's own code-signature checker, one per operating system.

#include <filesystem>

#include "zentarix/platform/platform.hpp"

namespace zentarix::platform {

Result<SignatureCheckRun> run_native_signature_check(const std::filesystem::path& executable);

}  // namespace zentarix::platform
