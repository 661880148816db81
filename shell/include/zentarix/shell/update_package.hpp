#pragma once
// The self-update facility beyond the check: download the release's package,
// verify it against the configured minisign public key, and run it.
//
// Signature format (the feed's `signature`: standard base64 of the whole
// signature file):
//   untrusted comment: <text>
//   <base64 of "Ed" + 8-byte key id + 64-byte Ed25519 signature of the file>
//   trusted comment: <text>
//   <base64 of the 64-byte Ed25519 signature of (signature + trusted comment)>
// Only the "Ed" algorithm (signature over the file itself) is accepted.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/shell/runtime.hpp"
#include "zentarix/shell/updater.hpp"

namespace zentarix::shell {

struct MinisignSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view signature_base64);

// Key id, then the file's signature, then the trusted comment's.
Status verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                       std::span<const std::uint8_t> data);

// A package that passed verification, written to a private folder.
struct VerifiedPackage {
  std::string version;
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// Downloads `update`'s package (https only), verifies it in memory and only
// then writes it (owner-only) under `folder`. Nothing is written for a
// package that fails verification.
Result<VerifiedPackage> download_verified(const Updater& updater, const AvailableUpdate& update,
                                          const std::filesystem::path& folder);
Task<Result<VerifiedPackage>> download_package(Updater updater, AvailableUpdate update,
                                               std::filesystem::path folder);

// Runs the verified package as a program with the current user's rights and
// does not wait for it.
Status start_package(const VerifiedPackage& package);

}  // namespace zentarix::shell
