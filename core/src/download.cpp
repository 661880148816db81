#include "zentarix/core/download.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "progress.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/unicode.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {
namespace {

constexpr std::string_view kLogTarget = "zentarix_installer_core::download";
constexpr std::size_t kWriteBuffer = 8192;

std::string errno_text(int error) {
  if (error == 0) return "unknown error";
  return std::generic_category().message(error);
}

// The payload file behind an 8192-byte buffer. Pieces at least as large as
// the buffer go straight to the file, so memory stays bounded by the buffer.
struct PayloadFile {
  std::ofstream out;
  std::vector<char> buffer;
  std::size_t used = 0;

  // An errno text on failure.
  std::optional<std::string> write(std::span<const char> data) {
    if (used + data.size() <= buffer.size()) {
      std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
      used += data.size();
      return std::nullopt;
    }
    if (auto error = flush_buffer()) return error;
    if (data.size() >= buffer.size()) return write_through(data);
    std::copy(data.begin(), data.end(), buffer.begin());
    used = data.size();
    return std::nullopt;
  }

  std::optional<std::string> flush_buffer() {
    if (used == 0) return std::nullopt;
    auto error = write_through(std::span<const char>(buffer.data(), used));
    used = 0;
    return error;
  }

  std::optional<std::string> write_through(std::span<const char> data) {
    errno = 0;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return errno_text(errno);
    return std::nullopt;
  }

  // Buffered bytes out, then the file closed: a failing close can lose data too.
  std::optional<std::string> finish() {
    if (auto error = flush_buffer()) return error;
    errno = 0;
    out.close();
    if (out.fail()) return errno_text(errno);
    return std::nullopt;
  }
};

// Opens (creating or emptying) `path` unbuffered: PayloadFile does the buffering.
std::optional<std::string> open_payload_file(PayloadFile& file, const std::filesystem::path& path) {
  file.buffer.resize(kWriteBuffer);
  file.out.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  file.out.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file.out.is_open()) return errno_text(errno);
  return std::nullopt;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest start_sha256() {
  Digest ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    fatal("SHA-256 is not available from libcrypto");
  }
  return ctx;
}

std::string finish_sha256_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) fatal("SHA-256 could not be finished");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}


std::string normalise_checksum(std::string_view announced) {
  std::string text(trim_unicode_white_space(announced));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Error checksum_mismatch(const std::string& expected, const std::string& got) {
  return make_error(
      "payload integrity check failed (sha256 mismatch).\n"
      "Expected: " + expected + "\n"
      "Got:      " + got + "\n"
      "Most likely cause: antivirus quarantined the file mid-download. Add an AV exclusion for the "
      "install directory and try again.");
}

Error status_refused(int status) {
  return make_error("download URL returned HTTP " + http::status_text(status) +
                    " — most likely the per-license download cap is reached or the session "
                    "expired. Contact the vendor for help.");
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// What the streaming callbacks learned; judged after the transfer ends.
struct Transfer {
  int refused_status = 0;                // a status outside 200..299
  std::optional<Error> create_failure;   // the file could not be created
  std::optional<std::string> write_failure;
  bool file_open = false;
  PayloadFile file;
  std::optional<progress::Display> display;
  Digest sha256;
  std::uint64_t bytes = 0;
};

}  // namespace

Result<DownloadOutcome> download_payload(std::string_view url, const DownloadRequest& request,
                                         const DownloadLimits& limits) {
  const std::filesystem::path& dest = request.dest;
  const std::string user_agent = request.user_agent.value_or(std::string(kDefaultInstallerUserAgent));

  http::ClientOptions options;
  options.user_agent = user_agent;
  options.connect_timeout = limits.connect_timeout;
  options.response_timeout = limits.response_timeout;
  options.body_timeout = limits.per_read_timeout;
  options.body_timeout_kind = http::BodyTimeout::per_read;
  options.extra_ca_file = limits.extra_ca_file;
  auto client = http::build_client(std::move(options));
  if (!client) {
    return fail(make_error("cannot build the HTTP client for the payload download", client.error()));
  }

  log::emit(log::Level::info, kLogTarget, "starting payload download",
            {log::field("url", url), log::field("dest", platform::path_to_text(dest))});

  Transfer t;
  const auto on_head = [&](int status) {
    if (status < 200 || status > 299) {
      t.refused_status = status;
      return false;
    }
    if (dest.has_parent_path()) {
      std::error_code ignored;  // a real problem shows up when the file is created
      std::filesystem::create_directories(dest.parent_path(), ignored);
    }
    if (auto error = open_payload_file(t.file, dest)) {
      t.create_failure = make_error("create " + platform::path_to_text(dest), *error);
      return false;
    }
    t.file_open = true;
    t.display = request.expected_size != 0 ? progress::start_bar(request.expected_size)
                                           : progress::start_spinner("Downloading…");
    t.sha256 = start_sha256();
    return true;
  };
  const auto on_chunk = [&](std::span<const char> chunk) {
    EVP_DigestUpdate(t.sha256.get(), chunk.data(), chunk.size());
    if (auto error = t.file.write(chunk)) {
      t.write_failure = std::move(error);
      return false;
    }
    t.bytes += chunk.size();
    progress::set_position(*t.display, t.bytes);
    return true;
  };

  const auto drop_file = [&](std::string_view display_message) {
    if (t.display) progress::abandon(*t.display, display_message);
    t.file.out.close();
    remove_quietly(dest);
  };

  auto streamed = http::stream(*client, http::Request{.url = std::string(url)}, on_head, on_chunk);
  if (!streamed) {
    if (streamed.error().stage == http::StreamStage::request || !t.file_open) {
      return fail(make_error("GET " + std::string(url), streamed.error().error));
    }
    drop_file("download failed");
    return fail(make_error("read response body", streamed.error().error));
  }
  if (t.refused_status != 0) return fail(status_refused(t.refused_status));
  if (t.create_failure) return fail(*t.create_failure);
  if (!t.write_failure) t.write_failure = t.file.finish();
  if (t.write_failure) {
    drop_file("write failed");
    return fail(make_error("write to disk", *t.write_failure));
  }
  progress::finish(*t.display, "Download complete");

  const std::string digest = finish_sha256_hex(t.sha256.get());
  if (request.expected_sha256) {
    const std::string expected = normalise_checksum(*request.expected_sha256);
    if (expected != digest) {
      remove_quietly(dest);
      return fail(checksum_mismatch(expected, digest));
    }
    log::emit(log::Level::info, kLogTarget, "payload sha256 verified", {log::field("sha256", digest)});
  } else {
    log::emit(log::Level::warn, kLogTarget,
              "manifest had no sha256 (security downgrade — accepting payload)",
              {log::field("sha256", digest)});
  }
  return DownloadOutcome{digest, dest, t.bytes};
}

}  // namespace zentarix::core
