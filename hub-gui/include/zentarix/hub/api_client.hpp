#pragma once
// The client of the vendor's end-user web API. Every call builds its own
// client, makes exactly one request and judges the answer by one rule:
// a status outside 200..299 is the error "HTTP {status} {path}: {body}",
// otherwise the body is read as the endpoint's record. Answers are bounded
// (see api_request). Nothing is retried,
// logged, or given added context. All calls block.

#include "zentarix/common/version.hpp"
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zentarix/common/error.hpp"
#include "zentarix/common/http.hpp"
#include "zentarix/common/json.hpp"
#include "zentarix/hub/records.hpp"

namespace zentarix::hub {

inline constexpr std::string_view kApiUserAgent = "Zentarix-Hub/" ZENTARIX_VERSION_TEXT " (Zentarix Shell)";

inline constexpr std::string_view kLoginPath = "/v1/end-user/login";
inline constexpr std::string_view kRegisterPath = "/v1/end-user/register";
inline constexpr std::string_view kLogoutPath = "/v1/end-user/logout";
inline constexpr std::string_view kMePath = "/v1/end-user/me";
inline constexpr std::string_view kLibraryPath = "/v1/end-user/library";
inline constexpr std::string_view kHeartbeatPath = "/v1/end-user/heartbeat";
inline constexpr std::string_view kManifestPath = "/v1/public/installer/manifest";

// The largest answer body read from the web API. The largest real answer is
// the library: 20,000 entries come to under 6 MiB, so 8 MiB leaves room for
// longer names while one call can never hold more than this in memory.
inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
// An error text quotes at most this much of a failed answer's body.
inline constexpr std::size_t kErrorBodyQuoteBytes = 4096;

// The two waits of one request: sending it and receiving status and headers;
// then, counted afresh from the start of the read, the whole body. And the
// largest body read.
struct ApiLimits {
  std::chrono::milliseconds response_timeout{30'000};
  std::chrono::milliseconds body_timeout{30'000};
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

// A request body built as a key-to-value map: written compact, keys ascending.
using JsonBody = std::map<std::string, json::Value>;

Result<http::Client> build_api_client(const ApiLimits& limits = {});

// One request: `api_base` + `path` (nothing added or removed), the body (if
// any) as "application/json", the token (if any) as "Bearer {}". Returns the
// body text of a 2xx answer; one larger than `max_answer_bytes` is an error
// ("answer to {path} is larger than 8 MiB"). A failed answer's body is read
// only as far as the error text quotes it: its first 4 KiB, then the mark
// " [cut after 4096 bytes]" when there is more. Used by the jobs below and
// by the install job for kManifestPath.
Result<std::string> api_request(std::string_view method, std::string_view api_base,
                                std::string_view path, const std::optional<std::string>& body,
                                const std::optional<std::string>& token,
                                const ApiLimits& limits = {});

// POST of a map body without token, answered by a SessionResponse.
Result<SessionResponse> api_post_json(std::string_view api_base, std::string_view path,
                                      const JsonBody& body, const ApiLimits& limits = {});

// Body: email, password.
Result<SessionResponse> api_login(std::string_view api_base, const JsonBody& body,
                                  const ApiLimits& limits = {});
// Body: display_name (text or null), email, password.
Result<SessionResponse> api_register(std::string_view api_base, const JsonBody& body,
                                     const ApiLimits& limits = {});
// Posts an empty object; returns the answer's JSON value unexamined.
Result<json::Value> api_logout(std::string_view api_base, const std::string& token,
                               const ApiLimits& limits = {});
Result<MeResponse> api_me(std::string_view api_base, const std::string& token,
                          const ApiLimits& limits = {});
Result<LibraryResponse> api_library(std::string_view api_base, const std::string& token,
                                    const ApiLimits& limits = {});
Result<HeartbeatResponseDto> api_heartbeat(std::string_view api_base, const std::string& token,
                                           const HeartbeatRequest& request,
                                           const ApiLimits& limits = {});

}  // namespace zentarix::hub
