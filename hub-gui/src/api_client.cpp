#include "zentarix/hub/api_client.hpp"

#include <utility>

#include <fmt/format.h>

namespace zentarix::hub {

namespace {

template <class Record>
Result<Record> read_answer(const Result<std::string>& text) {
  if (!text) return fail(text.error());
  return json::read<Record>(*text);
}

std::string compact_body(const JsonBody& body) {
  return json::write_compact(json::Value(body));
}

}  // namespace

Result<http::Client> build_api_client(const ApiLimits& limits) {
  http::ClientOptions options;
  options.user_agent = std::string(kApiUserAgent);
  // Connecting is part of "sending the request and receiving the headers".
  options.connect_timeout = limits.response_timeout;
  options.response_timeout = limits.response_timeout;
  options.body_timeout = limits.body_timeout;
  options.body_timeout_kind = http::BodyTimeout::total;
  return http::build_client(std::move(options));
}

Result<std::string> api_request(std::string_view method, std::string_view api_base,
                                std::string_view path, const std::optional<std::string>& body,
                                const std::optional<std::string>& token,
                                const ApiLimits& limits) {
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

  auto response = http::fetch(*client, request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("HTTP {} {}: {}", response->status, path, response->body));
  }
  return std::move(response->body);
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
