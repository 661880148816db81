/*
 * Builds an Updater from configuration and checks a release feed against the running version.
 * build_updater checks that every endpoint is https, decodes the minisign public key and checks
 * the current version, then keeps the first endpoint. check fetches that endpoint on a blocking
 * job, treats 204 as no update and other statuses outside 2xx as errors. It hands the body to
 * evaluate_feed, which decides whether the feed names a newer release with a package for this
 * platform.
 */
#include "zentarix/shell/updater.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/shell/semver.hpp"
#include "zentarix/common/text.hpp"

namespace zentarix::shell {

namespace {

constexpr std::size_t kKeyRecordSize = 42;  // "Ed", 8-byte key id, 32-byte key

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  return equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

Error key_error(std::string reason) {
  return make_error("invalid updater public key", std::move(reason));
}

// The feed's answer before judging it.
struct FeedAnswer {
  int status = 0;
  std::string body;
};

// Only transport failures are errors here. The status is returned unjudged, so check can treat 204
// apart from other codes.
Result<FeedAnswer> fetch_feed(const Updater& updater) {
  auto client = http::build_client(http::ClientOptions{
      .user_agent = fmt::format("Zentarix-Shell-Updater/{}", updater.current_version),
      .default_headers = {{"accept", "application/json"}},
      .extra_ca_file = updater.extra_ca_file,
      .https_only = true,
  });
  if (!client) return fail(client.error());
  auto response = http::fetch(*client, http::Request{.method = "GET", .url = updater.endpoint});
  if (!response) return fail(response.error());
  return FeedAnswer{response->status, std::move(response->body)};
}

}  // namespace

// Once decoded, the key file must be a comment line and a key line. One trailing newline is
// dropped first, and any further line break fails. The comment line's content is not checked.
Result<MinisignKey> parse_minisign_public_key(std::string_view pubkey) {
  auto file = base64_decode(pubkey);
  if (!file) return fail(key_error("not base64: " + file.error().full_text()));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  const auto line_break = text.find('\n');
  if (line_break == std::string_view::npos || text.find('\n', line_break + 1) != std::string_view::npos) {
    return fail(key_error("expected a comment line and a key line"));
  }
  auto record = base64_decode(text.substr(line_break + 1));
  if (!record) return fail(key_error("key line is not base64: " + record.error().full_text()));
  if (record->size() != kKeyRecordSize) {
    return fail(key_error(fmt::format("key line holds {} bytes, expected {}", record->size(),
                                      kKeyRecordSize)));
  }
  if ((*record)[0] != 'E' || (*record)[1] != 'd') {
    return fail(key_error("not an Ed25519 key (the key record must start with \"Ed\")"));
  }
  MinisignKey key;
  // Bytes 2–9 are the key id and bytes 10–41 the public key, which fills the 42-byte record.
  std::copy_n(record->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(record->begin() + 10, key.public_key.size(), key.public_key.begin());
  return key;
}

Result<Updater> build_updater(const UpdaterConfig& config) {
  // Every endpoint must be https, though only the first one is used.
  if (config.endpoints.empty()) return fail("no update endpoint is configured");
  for (const auto& endpoint : config.endpoints) {
    if (!is_https_url(endpoint)) {
      return fail(fmt::format("update endpoint {} is not an https URL", endpoint));
    }
  }
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return fail(key.error());
  // Checking the version here means evaluate_feed, given this updater's version, never fails on
  // the running version.
  if (!parse_semver(config.current_version)) {
    return fail(fmt::format("current version \"{}\" is not a semantic version",
                            config.current_version));
  }
  return Updater{.endpoint = config.endpoints.front(),
                 .key = *key,
                 .extra_ca_file = config.extra_ca_file,
                 .current_version = config.current_version,
                 .platform = config.platform};
}

Result<std::optional<AvailableUpdate>> evaluate_feed(std::string_view feed_text,
                                                     std::string_view current_version,
                                                     std::string_view platform) {
  auto feed = json::read<UpdateFeed>(feed_text);
  if (!feed) return fail(feed.error());
  auto release = parse_semver(feed->version);
  if (!release) {
    return fail(fmt::format("release version \"{}\" is not a semantic version", feed->version));
  }
  auto current = parse_semver(current_version);
  if (!current) {
    return fail(fmt::format("current version \"{}\" is not a semantic version", current_version));
  }
  // Equal or older releases mean no update: a feed of 1.2.0 against a running 1.2.0-beta is newer,
  // while 1.2.0 against 1.2.0 is not. The platform is looked up only for a newer release, so a
  // missing package is an error only then.
  if (compare(*release, *current) <= 0) return std::optional<AvailableUpdate>();
  auto package = feed->platforms.find(std::string(platform));
  if (package == feed->platforms.end()) {
    return fail(fmt::format("release {} has no package for platform {}", feed->version, platform));
  }
  return std::optional<AvailableUpdate>(AvailableUpdate{.version = std::move(feed->version),
                                                        .notes = std::move(feed->notes),
                                                        .pub_date = feed->pub_date,
                                                        .package = std::move(package->second)});
}

// updater is taken by value so it outlives the suspension. Errors come in two layers: the job not
// finishing, then the fetch itself failing.
Task<Result<std::optional<AvailableUpdate>>> check(Updater updater) {
  auto job = [updater] { return fetch_feed(updater); };
  auto joined = co_await run_blocking(job);
  if (!joined) co_return fail(make_error("update check did not finish", joined.error().description));
  if (!*joined) {
    co_return fail(with_context(fmt::format("fetch update feed {}", updater.endpoint),
                                joined->error()));
  }
  const FeedAnswer& answer = **joined;
  // 204 counts as no update and is tested before the general 2xx check.
  if (answer.status == 204) co_return std::optional<AvailableUpdate>();
  if (answer.status < 200 || answer.status > 299) {
    co_return fail(make_error(fmt::format("fetch update feed {}", updater.endpoint),
                              "HTTP " + http::status_text(answer.status)));
  }
  auto result = evaluate_feed(answer.body, updater.current_version, updater.platform);
  if (!result) {
    co_return fail(with_context(fmt::format("read update feed {}", updater.endpoint),
                                result.error()));
  }
  co_return result;
}

}  // namespace zentarix::shell
