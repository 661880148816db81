#pragma once
// Blocking HTTP(S) client over libcurl, one handle per call. Only http and
// https URLs are used, redirects included. TLS trusts the public root
// certificates the program carries (never the machine's store), handed to
// libcurl in memory, so that the same set is checked on Linux (OpenSSL) and
// on Windows (Schannel).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zentarix/common/error.hpp"

namespace zentarix::http {

using Header = std::pair<std::string, std::string>;

enum class BodyTimeout {
  total,     // the whole body must arrive within body_timeout of the start of the read
  per_read,  // each single read must deliver data within body_timeout
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30'000};
  // Connecting, sending, and receiving the status line and headers.
  std::chrono::milliseconds response_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  BodyTimeout body_timeout_kind = BodyTimeout::total;
  // Extra headers sent with every request of this client.
  std::vector<Header> default_headers;
  // An extra trust-anchor file in PEM form, trusted besides the carried roots
  // (tests' HTTPS servers); empty: the carried roots alone.
  std::string extra_ca_file;
  // Only https, redirects included (the update feed); otherwise http and https.
  bool https_only = false;
};

// A validated client profile. Building fails when the user agent or a default
// header value holds a control character other than tab, or DEL.
struct Client {
  ClientOptions options;
};
Result<Client> build_client(ClientOptions options);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;  // refused like default headers when invalid
  std::string body;             // sent when method is not GET or body is not empty
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
};

// Sends the request and reads the whole body. Errors: the request failed
// (URL, connection, TLS, response timeout) or the body read failed (body
// timeout, connection lost); the message says which.
Result<Response> fetch(const Client& client, const Request& request);

// Streaming form.
enum class StreamStage { request, body };
struct StreamError {
  StreamStage stage;  // request: no response; body: failure while reading the body
  Error error;
};
// Called once with the status when the headers are in; return false to stop
// without reading the body (the call then ends successfully).
using HeadHandler = std::function<bool(int status)>;
// Called for each piece of body (at most 65536 bytes); return false to abort
// the transfer (the call then ends successfully; the caller keeps its reason).
using ChunkHandler = std::function<bool(std::span<const char> chunk)>;
// Returns the status code on success.
std::expected<int, StreamError> stream(const Client& client, const Request& request,
                                       const HeadHandler& on_head, const ChunkHandler& on_chunk);

// The carried root certificates in PEM form, made at build time from the
// bundle named by the build setting ZENTARIX_CA_BUNDLE_FILE.
std::string_view carried_root_certificates();

// "404 Not Found"; "499 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace zentarix::http
