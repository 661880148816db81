#pragma once
// The self-update facility, check only: is a newer release published?
//
// Update feed format. The first configured endpoint (an https URL) serves one
// JSON object:
//
//   {
//     "version": "1.2.3",
//     "notes": "What changed.",
//     "pub_date": "2026-02-01T12:00:00Z",
//     "platforms": {
//       "windows-x64": {
//         "url": "https://downloads.example.test/zentarix-hub-1.2.3-setup.exe",
//         "signature": "<minisign signature of the package, base64>"
//       }
//     }
//   }
//
// `version` (a semantic version) and `platforms` (one member per build, each
// with `url` and `signature`) are required; `notes` and `pub_date` (RFC 3339)
// may be absent or null; other members are ignored. A feed server with
// nothing to offer may answer 204 No Content instead. The release is newer
// when its version is strictly greater than the running program's
// (major.minor.patch; a pre-release ranks below its release; build metadata
// is ignored). A newer release without a member for this program's platform
// is an error of the feed. The feed is fetched over https only; a redirect to
// any other scheme fails.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentarix/common/error.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/common/time.hpp"
#include "zentarix/shell/runtime.hpp"

namespace zentarix::shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // update feed URLs; the first one is read
  std::string pubkey;                  // minisign public key file, base64
  std::string extra_ca_file;           // extra trust anchor (PEM) for test servers
  std::string current_version;         // the running program's version
  std::string platform;                // this build's member of the feed's `platforms`
};

// A minisign Ed25519 public key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct Updater {
  std::string endpoint;
  MinisignKey key;
  std::string extra_ca_file;
  std::string current_version;
  std::string platform;
};

struct FeedPackage {
  std::string url;
  std::string signature;
};
ZENTARIX_JSON_RECORD(FeedPackage, url, signature)

struct UpdateFeed {
  std::string version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  std::map<std::string, FeedPackage> platforms;
};
ZENTARIX_JSON_RECORD(UpdateFeed, version, notes, pub_date, platforms)

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  FeedPackage package;  // this platform's package
};

// Fails when there is no endpoint, an endpoint is not https, the public key
// is not a minisign Ed25519 public key, or the current version is not a
// semantic version.
Result<Updater> build_updater(const UpdaterConfig& config);

// `pubkey` decodes (standard base64) to two lines, a comment and the key
// line; the key line decodes to 42 bytes: "Ed", key id, public key.
Result<MinisignKey> parse_minisign_public_key(std::string_view pubkey);

// Judges a feed's text against the running version and platform: none when
// the release is not newer.
Result<std::optional<AvailableUpdate>> evaluate_feed(std::string_view feed_text,
                                                     std::string_view current_version,
                                                     std::string_view platform);

// Fetches the feed (on the blocking pool) and evaluates it.
Task<Result<std::optional<AvailableUpdate>>> check(Updater updater);

}  // namespace zentarix::shell
