// Update packages: minisign signature check, download, and start.

#include "zentarix/shell/update_package.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "zentarix/common/base64.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/common/text.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::shell {

namespace {

constexpr std::string_view kLogTarget = "zentarix_shell::updater";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The signature line's record holds two algorithm bytes, an 8-byte key id and a 64-byte Ed25519
// signature, 74 bytes in all.
constexpr std::size_t kSignatureRecordSize = 2 + 8 + 64;

Error signature_error(std::string reason) {
  return make_error("invalid update signature", std::move(reason));
}

// A trailing newline adds no empty line ("a\nb\n" gives two lines), and a '\r' stays part of its
// line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Returns false, without failing, when the key cannot be built or the context cannot be set up.
// The digest arguments are null because Ed25519 takes the whole message in one EVP_DigestVerify
// call.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                          data.size()) == 1;
}


}  // namespace

// The argument is the whole signature file in base64. Once decoded it must be exactly four lines:
// an untrusted comment, a base64 signature record, a trusted comment and a base64 global
// signature. Each check fails with its own reason, and a signature is returned only when all of
// them pass.
Result<MinisignSignature> parse_minisign_signature(std::string_view signature_base64) {
  auto file = base64_decode(signature_base64);
  if (!file) return fail(signature_error("not base64: " + file.error().full_text()));
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  if (lines.size() != 4) {
    return fail(signature_error(fmt::format("expected 4 lines, found {}", lines.size())));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return fail(signature_error("the first line is not an untrusted comment"));
  }
  auto record = base64_decode(lines[1]);
  if (!record) return fail(signature_error("signature line is not base64: " + record.error().full_text()));
  if (record->size() != kSignatureRecordSize) {
    return fail(signature_error(fmt::format("signature line holds {} bytes, expected {}",
                                            record->size(), kSignatureRecordSize)));
  }
  // Only the "Ed" algorithm tag is accepted, and any other tag is refused before verification is
  // tried.
  if ((*record)[0] != 'E' || (*record)[1] != 'd') {
    return fail(signature_error(
        "unsupported signature algorithm (only \"Ed\", a signature of the file itself, is accepted)"));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return fail(signature_error("the third line is not a trusted comment"));
  }
  auto global = base64_decode(lines[3]);
  if (!global) return fail(signature_error("global signature is not base64: " + global.error().full_text()));
  if (global->size() != 64) {
    return fail(signature_error(fmt::format("global signature holds {} bytes, expected 64", global->size())));
  }
  MinisignSignature signature;
  std::copy_n(record->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(record->begin() + 10, 64, signature.signature.begin());
  // The trusted comment is kept without its prefix, because the global signature covers exactly
  // these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

// Checks run in this order: parse, key id match, signature over the data, then global signature
// over the signature bytes followed by the trusted comment. A mismatched key id fails before any
// cryptography and names both ids in upper-case hex.
Status verify_minisign(const MinisignKey& key, std::string_view signature_base64,
                       std::span<const std::uint8_t> data) {
  auto signature = parse_minisign_signature(signature_base64);
  if (!signature) return fail(signature.error());
  if (signature->key_id != key.key_id) {
    return fail(fmt::format("the package was signed with key {}, not with the updater's key {}",
                            hex_encode(signature->key_id, HexDigits::upper),
                            hex_encode(key.key_id, HexDigits::upper)));
  }
  if (!ed25519_verify(key.public_key, signature->signature, data)) {
    return fail("the package's signature does not match its content");
  }
  // These are the bytes the global signature covers: the 64 signature bytes, then the trusted
  // comment text. Changing the comment therefore breaks it even when the data still verifies.
  std::vector<std::uint8_t> signed_comment(signature->signature.begin(), signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (!ed25519_verify(key.public_key, signature->global_signature, signed_comment)) {
    return fail("the signature's trusted comment was altered");
  }
  return {};
}

Result<VerifiedPackage> download_verified(const Updater& updater, const AvailableUpdate& update,
                                          const std::filesystem::path& folder) {
  const std::string& url = update.package.url;
  // The timeouts fit a large download: 30 seconds to connect, and 600 seconds for the response and
  // for the body, the body one counted per read.
  auto client = http::build_client(http::ClientOptions{
      .user_agent = fmt::format("Zentarix-Shell-Updater/{}", updater.current_version),
      .connect_timeout = std::chrono::seconds(30),
      .response_timeout = std::chrono::seconds(600),
      .body_timeout = std::chrono::seconds(600),
      .body_timeout_kind = http::BodyTimeout::per_read,
      .default_headers = {},
      .extra_ca_file = updater.extra_ca_file,
      .https_only = true,
  });
  if (!client) return fail(client.error());
  auto response = http::fetch(*client, http::Request{.method = "GET", .url = url});
  if (!response) return fail(with_context(fmt::format("download update {}", url), response.error()));
  // Any status outside 200–299 is an error here, and the body is not looked at.
  if (response->status < 200 || response->status > 299) {
    return fail(make_error(fmt::format("download update {}", url),
                           "HTTP " + http::status_text(response->status)));
  }
  const std::string& body = response->body;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  // Verified in memory first: an unverified package never reaches the disk.
  if (auto verified = verify_minisign(updater.key, update.package.signature, bytes); !verified) {
    return fail(with_context(fmt::format("verify update {}", update.version), verified.error()));
  }
  std::error_code error;
  // Creating a folder that already exists reports no error. The permissions call then replaces the
  // folder's rights with the owner's alone.
  std::filesystem::create_directories(folder, error);
  if (error) return fail(make_error(fmt::format("create {}", platform::path_to_text(folder)), error.message()));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  // A program file by its name (".exe" on Windows), so that Windows starts it
  // as one and can ask for the elevation its manifest wants.
  const auto path = platform::join_path(
      folder, fmt::format("update-{}{}", update.version, platform::program_file_suffix()));
  if (auto written =
          platform::write_file_atomically(path, body, platform::FileAccess::owner_only_program);
      !written) {
    return fail(make_error(fmt::format("write {}", platform::path_to_text(path)), written.error()));
  }
  log::emit(log::Level::info, kLogTarget, "update package verified",
            {log::field("version", update.version), log::field("path", platform::path_to_text(path))});
  // Reports the version, the written path and the byte count of the verified body.
  return VerifiedPackage{update.version, path, body.size()};
}

// The parameters are taken by value, so the coroutine owns them across the suspension, and the
// lambda copies them again into the blocking job. A job that does not finish becomes an error
// carrying its description; otherwise the job's own Result passes through unchanged.
Task<Result<VerifiedPackage>> download_package(Updater updater, AvailableUpdate update,
                                               std::filesystem::path folder) {
  auto job = [updater, update, folder] { return download_verified(updater, update, folder); };
  auto joined = co_await run_blocking(job);
  if (!joined) co_return fail(make_error("update download did not finish", joined.error().description));
  co_return std::move(*joined);
}

// Returns as soon as the program is started, and logs only on success.
Status start_package(const VerifiedPackage& package) {
  const std::string shown = platform::path_to_text(package.path);
  // Started without arguments and not waited for.
  if (auto started = platform::start_program(package.path); !started) {
    return fail(make_error(fmt::format("start {}", shown), started.error()));
  }
  log::emit(log::Level::info, kLogTarget, "update package started",
            {log::field("version", package.version), log::field("path", shown)});
  return {};
}

}  // namespace zentarix::shell
