/*
 * Tests the HTTP client (build_client, fetch, stream, status_text and the carried root
 * certificates) against an in-process test server. Plain-HTTP tests use HttpClientTest, whose
 * pre-routing hook counts every request reaching the server, so a test can prove that nothing was
 * sent. HTTPS tests use HttpsClientTest with a loopback certificate written to a temporary
 * directory. run_stream records each status given to the head handler, the body and the largest
 * chunk. Handlers that stall until stop() let the one-second header and body limits fire.
 */
#include "zentarix/common/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zentarix/common/file_read.hpp"
#include "zentarix/common/text.hpp"
#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Long enough never to end on its own within a test; stop() wakes it.
constexpr auto kForever = std::chrono::milliseconds(60'000);

Client make_client(ClientOptions options = {}) {
  // Fills a user agent only when the caller left it empty, keeping the one from short_limits or
  // the test.
  if (options.user_agent.empty()) options.user_agent = "Zentarix-Test/1";
  auto client = build_client(std::move(options));
  EXPECT_TRUE(client.has_value());
  // A failed build is recorded by the EXPECT, and a default Client is returned so the test goes on
  // and fails later.
  return client.value_or(Client{});
}

// One-second limits keep timeout tests short; the expected messages below say "1s".
ClientOptions short_limits(BodyTimeout kind) {
  ClientOptions o;
  o.user_agent = "Zentarix-Test/1";
  o.connect_timeout = 1000ms;
  o.response_timeout = 1000ms;
  o.body_timeout = 1000ms;
  o.body_timeout_kind = kind;
  return o;
}

struct StreamRun {
  std::expected<int, StreamError> result;
  std::vector<int> heads;
  std::string body;
  std::size_t largest_chunk = 0;
};

StreamRun run_stream(const Client& client, const std::string& url, bool read_body = true) {
  StreamRun run{std::unexpected(StreamError{StreamStage::request, make_error("not run")}), {}, {}, 0};
  run.result = stream(
      client, Request{.url = url},
      [&](int status) {
        run.heads.push_back(status);
        // Returning false here asks stream to stop before reading the body.
        return read_body;
      },
      [&](std::span<const char> chunk) {
        run.largest_chunk = std::max(run.largest_chunk, chunk.size());
        run.body.append(chunk.data(), chunk.size());
        // Always true, so the whole body is read.
        return true;
      });
  return run;
}

class HttpClientTest : public ::testing::Test {
 protected:
  zentarix::testing::HttpServer server;
  // Atomic because server threads increment it while the test thread reads it.
  std::atomic<int> requests{0};

  void SetUp() override {
    // Runs before routing for every request; returning Unhandled lets normal routing answer, so
    // counting changes no response.
    server.server().set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
};

TEST(HttpStatusText, StandardPhraseOrUnknown) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {451, "451 Unavailable For Legal Reasons"},
      {499, "499 <unknown status code>"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  // 499 and 599 have no standard phrase, so they render as "<unknown status code>".
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(HttpBuildClient, RefusesControlCharactersInHeaderValues) {
  // CR, LF, NUL, other control bytes such as 0x1F, and DEL are refused in header values; tab and
  // bytes of 0x80 and above are accepted, as the next test shows.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"line feed", "Agent/1\nX-Injected: 1"},
      {"carriage return", "Agent/1\r"},
      {"NUL", std::string("Agent\0/1", 8)},
      {"unit separator", "Agent\x1f/1"},
      {"DEL", "Agent\x7f/1"},
  };
  for (const auto& [what, agent] : refused) {
    auto client = build_client(ClientOptions{.user_agent = agent});
    ASSERT_FALSE(client.has_value()) << what;
    // The top message is generic; the header name appears only in the causes, so the check uses
    // full_text.
    EXPECT_EQ(client.error().message, "the HTTP client cannot be built") << what;
    EXPECT_THAT(client.error().full_text(), HasSubstr("invalid value for header `user-agent`"))
        << what;
  }
  auto with_header = build_client(ClientOptions{.user_agent = "Agent/1",
                                                .default_headers = {{"x-token", "a\nb"}}});
  ASSERT_FALSE(with_header.has_value());
  EXPECT_THAT(with_header.error().full_text(), HasSubstr("`x-token`"));
  // The value is not echoed: it may be a secret.
  EXPECT_THAT(with_header.error().full_text(), ::testing::Not(HasSubstr("a\nb")));

  // A space in a header name also makes the build fail.
  auto bad_name = build_client(ClientOptions{.user_agent = "Agent/1",
                                             .default_headers = {{"x token", "v"}}});
  EXPECT_FALSE(bad_name.has_value());
}

TEST(HttpBuildClient, AcceptsTabAndNonAsciiBytes) {
  EXPECT_TRUE(build_client(ClientOptions{.user_agent = "Agent/1\t(tab)"}).has_value());
  EXPECT_TRUE(build_client(ClientOptions{.user_agent = "Agent/1 (caf\xc3\xa9)"}).has_value());
  // An empty user agent is accepted.
  EXPECT_TRUE(build_client(ClientOptions{.user_agent = ""}).has_value());
}

TEST_F(HttpClientTest, FetchReadsStatusHeadersAndBodyOfAnyStatus) {
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Reason", "gone fishing");
    res.set_content("no such thing\nsecond line", "text/plain");
  });
  server.start();
  auto response = fetch(make_client(), Request{.url = server.url("/missing")});
  ASSERT_TRUE(response.has_value()) << response.error().full_text();
  // A 404 still comes back as a response with its headers and body, not as an error.
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "no such thing\nsecond line");
  EXPECT_THAT(response->headers, ::testing::Contains(Header{"X-Reason", "gone fishing"}));
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
  std::mutex mutex;
  httplib::Request seen;
  server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen = req;
    res.set_content("{}", "application/json");
  });
  server.start();
  ClientOptions options;
  options.user_agent = "Zentarix-Test/2 (unit)";
  options.default_headers = {{"x-default", "always"}};
  const std::string body = R"({"email":"a@b.example","password":"p"})";
  auto response = fetch(make_client(options),
                        Request{.method = "POST",
                                .url = server.url("/echo"),
                                .headers = {{"content-type", "application/json"},
                                            {"authorization", "Bearer t0k\ten"}},
                                .body = body});
  ASSERT_TRUE(response.has_value()) << response.error().full_text();
  EXPECT_EQ(response->status, 200);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  // The tab inside the value reaches the server unchanged.
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer t0k\ten");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Zentarix-Test/2 (unit)");
  EXPECT_EQ(seen.get_header_value("X-Default"), "always");
  // No Expect header (such as 100-continue) is sent ahead of the body.
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST_F(HttpClientTest, PostWithEmptyBodySendsZeroLength) {
  std::string length;
  server.server().Post("/empty", [&](const httplib::Request& req, httplib::Response& res) {
    length = req.get_header_value("Content-Length");
    res.status = 204;
  });
  server.start();
  auto response = fetch(make_client(), Request{.method = "POST", .url = server.url("/empty")});
  ASSERT_TRUE(response.has_value()) << response.error().full_text();
  EXPECT_EQ(response->status, 204);
  // An empty POST still sends an explicit Content-Length of 0.
  EXPECT_EQ(length, "0");
}

TEST_F(HttpClientTest, InvalidRequestHeaderSendsNothing) {
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  server.start();
  auto response = fetch(make_client(), Request{.url = server.url("/"),
                                               .headers = {{"authorization", "Bearer a\r\nX: y"}}});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().full_text(), HasSubstr("`authorization`"));
  // A zero count proves the header is checked before any connection is made.
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttp) {
  server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  server.start();
  const auto client = make_client();
  // The ftp URL names the live server's port, so a request that went out anyway would be counted;
  // file and empty URLs fail at the request stage too.
  for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x",
                                std::string("file:///etc/hostname"), std::string("")}) {
    auto run = run_stream(client, url);
    ASSERT_FALSE(run.result.has_value()) << url;
    EXPECT_EQ(run.result.error().stage, StreamStage::request) << url;
    EXPECT_EQ(run.result.error().error.message, "error sending request") << url;
    EXPECT_TRUE(run.heads.empty()) << url;
  }
  EXPECT_EQ(requests.load(), 0);

  // A redirect may not leave http and https either.
  auto redirected = fetch(client, Request{.url = server.url("/to-file")});
  ASSERT_FALSE(redirected.has_value());
  EXPECT_THAT(redirected.error().full_text(), HasSubstr("error sending request"));
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalAnswer) {
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new", 302);
    res.set_content("redirect body", "text/plain");
  });
  server.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content("final", "text/plain");
  });
  server.start();
  auto run = run_stream(make_client(), server.url("/old"));
  ASSERT_TRUE(run.result.has_value()) << run.result.error().error.full_text();
  EXPECT_EQ(*run.result, 201);
  // The head handler sees only the final 201, never the 302, and the redirect's own body is not
  // delivered.
  EXPECT_EQ(run.heads, std::vector<int>{201});
  EXPECT_EQ(run.body, "final");
}

TEST_F(HttpClientTest, ConnectionRefusedIsARequestFailure) {
  server.start();
  const std::string url = server.url("/");
  // After stop nothing listens on that port, so the connection is refused.
  server.stop();
  auto run = run_stream(make_client(short_limits(BodyTimeout::per_read)), url);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().stage, StreamStage::request);
  EXPECT_EQ(run.result.error().error.message, "error sending request");
  // The causes carry the lower-level reason below the generic message.
  EXPECT_FALSE(run.result.error().error.causes.empty());
}

TEST_F(HttpClientTest, StreamDeliversBodyInPiecesOfAtMost64KiB) {
  std::string big(1'000'003, '\0');
  // The pattern i*7919 mod 251 makes reordered or repeated chunks visible; 1 000 003 bytes end in
  // a partial 64 KiB piece.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.start();
  auto run = run_stream(make_client(), server.url("/big"));
  ASSERT_TRUE(run.result.has_value()) << run.result.error().error.full_text();
  EXPECT_EQ(run.heads, std::vector<int>{200});
  // 65536 bytes is the 64 KiB upper bound on each chunk.
  EXPECT_LE(run.largest_chunk, 65536u);
  EXPECT_GT(run.largest_chunk, 0u);
  EXPECT_TRUE(run.body == big);
}

TEST_F(HttpClientTest, HeadHandlerRefusingStopsWithoutReadingTheBody) {
  server.server().Get("/denied", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(std::string(200'000, 'x'), "text/plain");
  });
  server.start();
  auto run = run_stream(make_client(), server.url("/denied"), /*read_body=*/false);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().error.full_text();
  // Refusing at the head is still success and returns the status, although the server sent 200 000
  // bytes.
  EXPECT_EQ(*run.result, 403);
  EXPECT_EQ(run.heads, std::vector<int>{403});
  EXPECT_TRUE(run.body.empty());
}

TEST_F(HttpClientTest, ChunkHandlerRefusingEndsTheCallSuccessfully) {
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(500'000, 'y'), "text/plain");
  });
  server.start();
  int chunks = 0;
  auto result = stream(
      make_client(), Request{.url = server.url("/big")}, [](int) { return true; },
      [&](std::span<const char>) {
        ++chunks;
        return false;
      });
  ASSERT_TRUE(result.has_value()) << result.error().error.full_text();
  EXPECT_EQ(*result, 200);
  // Returning false from the chunk handler ends the call after the first chunk, with success and
  // status 200.
  EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, ServerStallingBeforeTheHeadersTimesOut) {
  server.server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
    // The handler blocks before answering, so the client's one-second response limit fires while
    // it waits for headers.
    server.stall(kForever);
    res.set_content("late", "text/plain");
  });
  server.start();
  auto run = run_stream(make_client(short_limits(BodyTimeout::per_read)), server.url("/silent"));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().stage, StreamStage::request);
  EXPECT_EQ(run.result.error().error.full_text(),
            "timed out waiting for the response headers after 1s");
  EXPECT_TRUE(run.heads.empty());
}

// Sends `first` at once, then stays silent until the server stops.
void serve_then_stall(zentarix::testing::HttpServer& server, const std::string& path,
                      std::string first) {
  // first is captured by value because the handlers run after this function returns.
  server.server().Get(path, [&server, first](const httplib::Request&, httplib::Response& res) {
    // Declaring 100 bytes more than the first write leaves the response unfinished, so the client
    // waits for more.
    res.set_content_provider(first.size() + 100, "application/octet-stream",
                             [&server, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write(first.data(), first.size());
                                 return true;
                               }
                               // The second call blocks until the server stops, then returns
                               // false.
                               server.stall(kForever);
                               return false;
                             });
  });
}

TEST_F(HttpClientTest, ServerStallingInsideTheBodyTimesOutPerRead) {
  serve_then_stall(server, "/stall", "partial");
  server.start();
  auto run = run_stream(make_client(short_limits(BodyTimeout::per_read)), server.url("/stall"));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().stage, StreamStage::body);
  EXPECT_EQ(run.result.error().error.full_text(),
            "timed out reading the response body: no data arrived for 1s");
  // The status and "partial" reached the handlers before the per-read limit fired, so the failure
  // is in the body stage.
  EXPECT_EQ(run.heads, std::vector<int>{200});
  EXPECT_EQ(run.body, "partial");
}

// Sends `pieces` small pieces `gap` apart.
void serve_drip(zentarix::testing::HttpServer& server, const std::string& path, int pieces,
                std::chrono::milliseconds gap) {
  server.server().Get(path, [&server, pieces, gap](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/plain", [&server, pieces, gap, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == pieces) {
            sink.done();
            return true;
          }
          // There is no wait before the first piece; when stall returns true the provider returns
          // false and the response ends.
          if (sent > 0 && server.stall(gap)) return false;
          sink.write("drop.", 5);
          ++sent;
          return true;
        });
  });
}

TEST_F(HttpClientTest, SlowDripThatKeepsDeliveringOutlastsThePerReadLimit) {
  // Twenty pieces 100 ms apart: the transfer takes longer than the 1 s limit,
  // but no single wait comes near it, even on a loaded machine.
  serve_drip(server, "/drip", 20, 100ms);
  server.start();
  auto run = run_stream(make_client(short_limits(BodyTimeout::per_read)), server.url("/drip"));
  ASSERT_TRUE(run.result.has_value()) << run.result.error().error.full_text();
  EXPECT_EQ(run.body.size(), 100u);
}

TEST_F(HttpClientTest, TotalBodyLimitEndsASlowDrip) {
  // Forty pieces 250 ms apart need about ten seconds; with a total body limit of 1 s the fetch
  // fails although each gap stays under the limit.
  serve_drip(server, "/drip", 40, 250ms);
  server.start();
  auto response = fetch(make_client(short_limits(BodyTimeout::total)), Request{.url = server.url("/drip")});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().full_text(),
            "timed out reading the response body: not complete 1s after the read began");
}

TEST_F(HttpClientTest, ConnectionLostInsideTheBodyIsABodyFailure) {
  server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               // Sends 10 of the 1000 declared bytes before the connection drops.
                               sink.write("0123456789", 10);
                               return false;  // drops the connection
                             });
  });
  server.start();
  auto run = run_stream(make_client(short_limits(BodyTimeout::per_read)), server.url("/cut"));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().stage, StreamStage::body);
  // Losing the connection after the head is a body-stage failure with a generic message.
  EXPECT_EQ(run.result.error().error.message, "error reading response body");
}

class HttpsClientTest : public ::testing::Test {
 protected:
  zentarix::testing::TempDir dir;
  // Members initialise in declaration order: dir, then the certificate written into it, then the
  // server that loads those files.
  zentarix::testing::TestCertificate cert = zentarix::testing::write_loopback_certificate(dir.path());
  zentarix::testing::HttpServer server{std::make_unique<httplib::SSLServer>(
      cert.cert_pem.string().c_str(), cert.key_pem.string().c_str())};

  void SetUp() override {
    server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("over tls", "text/plain");
    });
    // Routes are registered before start.
    server.start();
  }
};

// The server's certificate is outside the carried roots (OpenSSL on Linux;
// Schannel checks the chain against them on Windows and under Wine).
TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
  EXPECT_THAT(server.base_url(), StartsWith("https://127.0.0.1:"));
  auto run = run_stream(make_client(), server.url("/secure"));
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().stage, StreamStage::request);
  // Lowercased because the wording, including case, depends on the TLS backend.
  EXPECT_THAT(ascii_lower(run.result.error().error.full_text()), HasSubstr("certificate"));
  EXPECT_TRUE(run.heads.empty());
}

TEST_F(HttpsClientTest, ExtraTrustAnchorIsAccepted) {
  ClientOptions options;
  options.extra_ca_file = cert.cert_pem.string();
  std::string by_name = server.url("/secure");
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  std::vector<std::string> urls = {by_name};
#ifndef _WIN32
  // With an extra trust anchor, libcurl's Schannel checks the server's name
  // itself and matches DNS names only, never an address.
  urls.push_back(server.url("/secure"));
#endif
  for (const auto& url : urls) {
    auto response = fetch(make_client(options), Request{.url = url});
    ASSERT_TRUE(response.has_value()) << url << ": " << response.error().full_text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "over tls");
  }
}

TEST_F(HttpsClientTest, AnUnreadableExtraTrustAnchorFailsBeforeSending) {
  ClientOptions options;
  // The file does not exist, so the failure comes before any request is sent.
  options.extra_ca_file = (dir.path() / "missing.pem").string();
  auto response = fetch(make_client(options), Request{.url = server.url("/secure")});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().full_text(),
              StartsWith("error sending request: cannot read the extra trust anchor "));
}

TEST(CarriedRoots, AreTheBundleNamedAtBuildTimeByteForByte) {
  const auto bundle = read_whole_file(ZENTARIX_CA_BUNDLE_FILE);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_THAT(carried_root_certificates(), StartsWith("-----BEGIN CERTIFICATE-----"));
  // Comparing inside EXPECT_TRUE avoids printing the whole bundle on failure;
  // ZENTARIX_CA_BUNDLE_FILE names the bundle file given at build time.
  EXPECT_TRUE(carried_root_certificates() == *bundle);
}

}  // namespace
}  // namespace zentarix::http
