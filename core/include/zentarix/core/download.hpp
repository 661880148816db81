#pragma once
// Payload download: streams one URL into a file while computing its SHA-256,
// then checks the digest against the announced checksum.

#include "zentarix/common/version.hpp"
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"

namespace zentarix::core {

// The installer's version text, also part of its default user agent.
inline constexpr std::string_view kInstallerVersion = kVersion;
inline constexpr std::string_view kDefaultInstallerUserAgent = "Zentarix-Installer/" ZENTARIX_VERSION_TEXT;

struct DownloadRequest {
  // The file to write; it is created or emptied, its folder created on demand.
  std::filesystem::path dest;
  // Announced size in bytes; drives the progress display only (0: unknown).
  std::uint64_t expected_size = 0;
  // Announced SHA-256 as hexadecimal text; absent: no check.
  std::optional<std::string> expected_sha256;
  // Absent: kDefaultInstallerUserAgent.
  std::optional<std::string> user_agent;
};

struct DownloadOutcome {
  std::string sha256_hex;  // 64 lower-case hexadecimal digits
  std::filesystem::path path;
  std::uint64_t bytes_written = 0;
};

// Waits of the download. The defaults are the product's; tests pass short ones.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // Connecting, sending and receiving the status line and headers.
  std::chrono::milliseconds response_timeout{600'000};
  // Each single read of the body: a transfer that keeps delivering never
  // times out.
  std::chrono::milliseconds per_read_timeout{600'000};
  // Extra trust anchor in PEM form for local HTTPS servers; empty: the
  // system trust store alone.
  std::string extra_ca_file;
};

// Downloads `url` into request.dest. After a failure of the body transfer,
// the write or the checksum the file is deleted; after a failure before the
// body (client, request, status) dest is left untouched.
Result<DownloadOutcome> download_payload(std::string_view url, const DownloadRequest& request,
                                         const DownloadLimits& limits = {});

}  // namespace zentarix::core
