/*
 * Streams one URL into dest while the head and chunk callbacks record what happened in a Transfer,
 * and the result is judged only after http::stream returns. The head callback checks the status
 * before it touches the disk, then opens the sink file and starts the progress display; the chunk
 * callback appends to the sink and advances the display. Afterwards the outcome is chosen in a
 * fixed order: transport failure before the file existed, refused status, create failure, write
 * failure, body read failure, then checksum.
 */
#include "zentarix/core/download.hpp"

#include <optional>
#include <span>
#include <system_error>

#include "payload_sink.hpp"
#include "progress.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/common/log.hpp"
#include "zentarix/common/text.hpp"
#include "zentarix/common/unicode.hpp"
#include "zentarix/platform/platform.hpp"

namespace zentarix::core {
namespace {

constexpr std::string_view kLogTarget = "zentarix_installer_core::download";

// Trims surrounding Unicode white space and lower-cases, so " AB12…\n" compares equal to the
// sink's lower-case digest; nothing checks length or digits, so any other text simply mismatches.
std::string normalise_checksum(std::string_view announced) {
  return ascii_lower(trim_unicode_white_space(announced));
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

// Errors are ignored so that a failed removal never replaces the error being reported.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// What the streaming callbacks learned; judged after the transfer ends.
struct Transfer {
  // Stays 0 unless on_head saw a status below 200 or above 299, for example 403.
  int refused_status = 0;                // a status outside 200..299
  std::optional<Error> create_failure;   // the file could not be created
  bool sink_started = false;             // the file is open and the sink runs
  bool write_failed = false;
  PayloadSink sink;
  std::optional<progress::Display> display;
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
  // Returning false stops the transfer. The status is tested before any directory or file is
  // created, so a refused status leaves dest untouched. The display is set only after the file
  // opens, and on_chunk and drop_file dereference it, which relies on chunks arriving only after
  // on_head returned true.
  const auto on_head = [&](int status) {
    if (status < 200 || status > 299) {
      t.refused_status = status;
      return false;
    }
    if (dest.has_parent_path()) {
      std::error_code ignored;  // a real problem shows up when the file is created
      std::filesystem::create_directories(dest.parent_path(), ignored);
    }
    if (auto error = open_sink_file(t.sink, dest)) {
      t.create_failure = make_error("create " + platform::path_to_text(dest), *error);
      return false;
    }
    // Announced size 0 gets a spinner, any other size a bar scaled to it.
    t.display = request.expected_size != 0 ? progress::start_bar(request.expected_size)
                                           : progress::start_spinner("Downloading…");
    start_sink(t.sink);
    t.sink_started = true;
    return true;
  };
  // Only a successful append counts towards bytes, so bytes_written equals what reached the sink.
  const auto on_chunk = [&](std::span<const char> chunk) {
    if (!append_to_sink(t.sink, chunk)) {
      t.write_failed = true;
      return false;
    }
    t.bytes += chunk.size();
    progress::set_position(*t.display, t.bytes);
    return true;
  };

  const auto drop_file = [&](std::string_view display_message) {
    progress::abandon(*t.display, display_message);
    remove_quietly(dest);
  };

  auto streamed = http::stream(*client, http::Request{.url = std::string(url)}, on_head, on_chunk);
  // A failure in the request stage, or any failure before the file was opened, means dest was
  // never written, so the transport error is returned without deleting anything.
  if (!streamed && (streamed.error().stage == http::StreamStage::request || !t.sink_started)) {
    return fail(make_error("GET " + std::string(url), streamed.error().error));
  }
  // Both are set only when on_head returned false, which happens before a file exists, so nothing
  // is removed here.
  if (t.refused_status != 0) return fail(status_refused(t.refused_status));
  if (t.create_failure) return fail(*t.create_failure);

  // Bytes received before a failed read were written before it: a write
  // error among them comes first, as it would have stopped the transfer.
  const bool body_complete = streamed.has_value() && !t.write_failed;
  // Every path past this point closes the sink before the file is deleted or reported;
  // body_complete tells close_sink whether the transfer ended normally.
  if (auto write_failure = close_sink(t.sink, body_complete)) {
    drop_file("write failed");
    return fail(make_error("write to disk", *write_failure));
  }
  if (!streamed) {
    drop_file("download failed");
    return fail(make_error("read response body", streamed.error().error));
  }
  progress::finish(*t.display, "Download complete");

  // The digest covers exactly the bytes appended to the sink.
  const std::string digest = sink_sha256_hex(t.sink);
  if (request.expected_sha256) {
    const std::string expected = normalise_checksum(*request.expected_sha256);
    // Plain string comparison after normalising: expected "AB12…" becomes "ab12…" and must match
    // all 64 digits.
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
  // The file is kept and its path returned as given in the request.
  return DownloadOutcome{digest, dest, t.bytes};
}

}  // namespace zentarix::core
