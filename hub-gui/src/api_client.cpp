/*
 * Every web-API call goes through api_request. It builds a client from the given limits, sends one
 * request with an optional JSON body and bearer token, and reads the answer through fetch_bounded,
 * which stops early once a failed answer has enough bytes to quote or a successful one passes the
 * size limit. api_request turns a non-2xx status or an oversized answer into an error text and
 * otherwise hands back the body. The typed wrappers then parse that body into their record with
 * read_answer.
 */
#include "zentarix/hub/api_client.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace zentarix::hub {

namespace {

// An error from the request is passed on unchanged, and only a received body is parsed. A parse
// failure therefore means the server answered 2xx with text that does not match Record.
template <class Record>
Result<Record> read_answer(const Result<std::string>& text) {
  if (!text) return fail(text.error());
  return json::read<Record>(*text);
}

std::string compact_body(const JsonBody& body) {
  return json::write_compact(json::Value(body));
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Whole mebibytes print as such and anything else prints in bytes: 8388608 gives "8 MiB", 1000000
// gives "1000000 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = 1024 * 1024;
  return bytes % mib == 0 ? fmt::format("{} MiB", bytes / mib) : fmt::format("{} bytes", bytes);
}

// The first `limit` bytes of a longer body, shortened so that no UTF-8
// sequence is split.
std::string_view quoted_head(std::string_view body, std::size_t limit) {
  // Steps back over at most three continuation bytes (10xxxxxx), the most a UTF-8 letter has after
  // its lead byte. Reading body[limit] stays in range because api_request calls this only for
  // bodies longer than limit. Example with limit 4 and body "abc" followed by a three-byte letter:
  // body[4] is a continuation byte, so end becomes 3; body[3] is the lead byte, so "abc" is
  // returned.
  std::size_t end = limit;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  return body.substr(0, end);
}

// The answer as far as it was read: a failed answer only as far as its error
// text quotes it (and one byte more, which shows whether the body goes on and
// whether the quote would split a letter), a successful one up to the limit.
struct BoundedAnswer {
  int status = 0;
  std::string body;
  bool too_large = false;  // a successful answer went past the limit
};

Result<BoundedAnswer> fetch_bounded(const http::Client& client, const http::Request& request,
                                    std::size_t max_answer_bytes) {
  BoundedAnswer answer;
  const http::HeadHandler on_head = [&](int status) {
    answer.status = status;
    return true;
  };
  // Returning false stops the transfer: nothing more is read.
  const http::ChunkHandler on_chunk = [&](std::span<const char> chunk) {
    // A failed answer keeps at most kErrorBodyQuoteBytes + 1 bytes, and the min stops one large
    // chunk from overshooting that. Returning false once the buffer is full ends the transfer.
    if (!is_success(answer.status)) {
      const std::size_t keep = kErrorBodyQuoteBytes + 1;
      answer.body.append(chunk.data(), std::min(chunk.size(), keep - answer.body.size()));
      return answer.body.size() < keep;
    }
    // The chunk that would pass the limit is not appended, so body never holds more than
    // max_answer_bytes.
    if (answer.body.size() + chunk.size() > max_answer_bytes) {
      answer.too_large = true;
      return false;
    }
    answer.body.append(chunk.data(), chunk.size());
    return true;
  };
  auto status = http::stream(client, request, on_head, on_chunk);
  if (!status) return fail(std::move(status.error().error));
  answer.status = *status;
  return answer;
}

}  // namespace

Result<http::Client> build_api_client(const ApiLimits& limits) {
  http::ClientOptions options;
  options.user_agent = std::string(kApiUserAgent);
  // Connecting is part of "sending the request and receiving the headers".
  options.connect_timeout = limits.response_timeout;
  options.response_timeout = limits.response_timeout;
  options.body_timeout = limits.body_timeout;
  // The body timeout covers the whole body transfer, not the gap between chunks.
  options.body_timeout_kind = http::BodyTimeout::total;
  return http::build_client(std::move(options));
}

Result<std::string> api_request(std::string_view method, std::string_view api_base,
                                std::string_view path, const std::optional<std::string>& body,
                                const std::optional<std::string>& token,
                                const ApiLimits& limits) {
  // A client is built on each call from these limits, so a failure to build one fails only this
  // request.
  auto client = build_api_client(limits);
  if (!client) return fail(client.error());

  http::Request request;
  request.method = std::string(method);
  request.url = fmt::format("{}{}", api_base, path);
  if (body) {
    request.body = *body;
    request.headers.emplace_back("content-type", "application/json");
  }
  if (token) request.headers.emplace_back("authorization", fmt::format("Bearer {}", *token));

  auto answer = fetch_bounded(*client, request, limits.max_answer_bytes);
  if (!answer) return fail(answer.error());
  // Failed statuses are checked first, so a failed answer is never reported as too large. A body
  // of up to kErrorBodyQuoteBytes is quoted whole. A longer one, which the extra byte kept by
  // fetch_bounded reveals, is cut at a letter boundary and tagged with the number of bytes quoted.
  if (!is_success(answer->status)) {
    if (answer->body.size() <= kErrorBodyQuoteBytes) {
      return fail(fmt::format("HTTP {} {}: {}", answer->status, path, answer->body));
    }
    const std::string_view head = quoted_head(answer->body, kErrorBodyQuoteBytes);
    return fail(fmt::format("HTTP {} {}: {} [cut after {} bytes]", answer->status, path, head,
                            head.size()));
  }
  if (answer->too_large) {
    return fail(fmt::format("answer to {} is larger than {}", path,
                            size_text(limits.max_answer_bytes)));
  }
  return std::move(answer->body);
}

Result<SessionResponse> api_post_json(std::string_view api_base, std::string_view path,
                                      const JsonBody& body, const ApiLimits& limits) {
  return read_answer<SessionResponse>(
      api_request("POST", api_base, path, compact_body(body), std::nullopt, limits));
}

Result<SessionResponse> api_login(std::string_view api_base, const JsonBody& body,
                                  const ApiLimits& limits) {
  return api_post_json(api_base, kLoginPath, body, limits);
}

Result<SessionResponse> api_register(std::string_view api_base, const JsonBody& body,
                                     const ApiLimits& limits) {
  return api_post_json(api_base, kRegisterPath, body, limits);
}

Result<json::Value> api_logout(std::string_view api_base, const std::string& token,
                               const ApiLimits& limits) {
  // Logout sends an empty JsonBody and accepts any JSON value back; auth_logout discards the
  // outcome either way.
  auto text = api_request("POST", api_base, kLogoutPath, compact_body({}), token, limits);
  if (!text) return fail(text.error());
  return json::parse_value(*text);
}

Result<MeResponse> api_me(std::string_view api_base, const std::string& token,
                          const ApiLimits& limits) {
  return read_answer<MeResponse>(
      api_request("GET", api_base, kMePath, std::nullopt, token, limits));
}

Result<LibraryResponse> api_library(std::string_view api_base, const std::string& token,
                                    const ApiLimits& limits) {
  return read_answer<LibraryResponse>(
      api_request("GET", api_base, kLibraryPath, std::nullopt, token, limits));
}

Result<HeartbeatResponseDto> api_heartbeat(std::string_view api_base, const std::string& token,
                                           const HeartbeatRequest& request,
                                           const ApiLimits& limits) {
  return read_answer<HeartbeatResponseDto>(api_request(
      "POST", api_base, kHeartbeatPath, json::write_compact(request), token, limits));
}

}  // namespace zentarix::hub
