/*
 * Tests the static server's argument parsing, content types, path resolution and replies, and then
 * serves a real folder over loopback. `PageFolder` builds a page tree, a sibling folder holding a
 * secret, and links that point in and out. The network tests send raw requests that are never
 * normalized on the client side, so encoded and dotted paths reach the server exactly as written.
 */
#include "static_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zentarix::frontend::add_static_routes;
using zentarix::frontend::content_type_for;
using zentarix::frontend::parse_server_args;
using zentarix::frontend::resolve_static_file;
using zentarix::frontend::serve_static;
using zentarix::testing::read_file;
using zentarix::testing::TempDir;
using zentarix::testing::write_file;

// The content of the file outside the served folder; no answer may contain it.
constexpr const char* kSecret = "outside the served folder";

// root/ holds the page; outside/ sits next to it and must never be served.
struct PageFolder {
  // `temp` is declared before `root`, so `root` can be built from its path.
  TempDir temp;
  fs::path root = temp.path() / "root";
  PageFolder() {
    fs::create_directories(root / "sub");
    fs::create_directories(temp.path() / "outside");
    write_file(root / "index.html", "<!doctype html><title>page</title>");
    write_file(root / "app.js", "console.log('hi');");
    write_file(root / "Logo.SVG", "<svg/>");
    write_file(root / "empty.txt", "");
    write_file(root / "sub" / "nested.txt", "nested");
    write_file(temp.path() / "outside" / "secret.txt", kSecret);
    // The link's target is relative to the link's own folder, so it leads from root to
    // ../outside/secret.txt.
    fs::create_symlink("../outside/secret.txt", root / "link-out");
    fs::create_symlink("app.js", root / "link-in");
  }
};

TEST(ParseServerArgs, AcceptsTheDocumentedForms) {
  struct Case {
    std::vector<std::string_view> args;
    std::string root, host;
    int port;
  };
  const std::vector<Case> cases = {
      {{"--root", "web"}, "web", "127.0.0.1", 1420},
      {{"--root", "web", "--host", "127.0.0.1", "--port", "1420"}, "web", "127.0.0.1", 1420},
      {{"--port", "8080", "--root", "/srv/page", "--host", "localhost"}, "/srv/page", "localhost", 8080},
      {{"--root", "a", "--port", "1"}, "a", "127.0.0.1", 1},
      {{"--root", "a", "--port", "65535"}, "a", "127.0.0.1", 65535},
  };
  for (const auto& c : cases) {
    auto options = parse_server_args(c.args);
    ASSERT_TRUE(options) << c.args.size() << " args: " << options.error().full_text();
    EXPECT_EQ(options->root, fs::path(c.root));
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->port, c.port);
    EXPECT_TRUE(options->cert.empty() && options->key.empty()) << "plain HTTP unless asked";
  }
}

TEST(ParseServerArgs, TakesACertificateAndKeyForHttps) {
  auto options = parse_server_args({"--root", "feed", "--port", "1421", "--cert", "c.pem", "--key", "k.pem"});
  ASSERT_TRUE(options) << options.error().full_text();
  EXPECT_EQ(options->cert, fs::path("c.pem"));
  EXPECT_EQ(options->key, fs::path("k.pem"));
  EXPECT_EQ(options->port, 1421);
}

// Each case fixes the exact error text. The same message for "0", "65536", "-1", "14x" and ""
// shows that range and syntax failures share one path.
TEST(ParseServerArgs, RefusesBadArguments) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "--root DIR is required"},
      {{"--host", "127.0.0.1"}, "--root DIR is required"},
      {{"--root"}, "--root needs a value"},
      {{"--root", ""}, "--root needs a folder"},
      {{"--root", "a", "--host", ""}, "--host needs a host name or address"},
      {{"--root", "a", "--port", "0"}, "--port must be a number from 1 to 65535, not \"0\""},
      {{"--root", "a", "--port", "65536"}, "--port must be a number from 1 to 65535, not \"65536\""},
      {{"--root", "a", "--port", "-1"}, "--port must be a number from 1 to 65535, not \"-1\""},
      {{"--root", "a", "--port", "14x"}, "--port must be a number from 1 to 65535, not \"14x\""},
      {{"--root", "a", "--port", ""}, "--port must be a number from 1 to 65535, not \"\""},
      {{"--root", "a", "--verbose"}, "unknown argument \"--verbose\""},
      {{"web"}, "unknown argument \"web\""},
      {{"--root", "a", "--cert", "c.pem"}, "--cert and --key go together"},
      {{"--root", "a", "--key", "k.pem"}, "--cert and --key go together"},
      {{"--root", "a", "--cert", "", "--key", "k.pem"}, "--cert needs a PEM file"},
  };
  for (const auto& c : cases) {
    auto options = parse_server_args(c.args);
    ASSERT_FALSE(options) << c.error;
    EXPECT_EQ(options.error().full_text(), c.error);
  }
}

TEST(ContentTypeFor, NamesTheTypesOfThePageFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"LOGO.SVG", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"photo.JPeG", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"font.woff2", "font/woff2"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".html", "application/octet-stream"},  // a dot file has no extension
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

// "/APP.JS" expects none, which relies on the file system here being case-sensitive.
// "/sub/../app.js" would land inside the root, yet it is refused because any ".." segment is
// rejected before resolving. The NUL case builds its string with an explicit length of 12 so the
// NUL stays in it.
TEST(ResolveStaticFile, ServesOnlyRegularFilesInsideTheRoot) {
  PageFolder page;
  const fs::path root = fs::canonical(page.root);
  struct Case {
    std::string request;
    std::optional<fs::path> file;
  };
  const std::vector<Case> cases = {
      {"/", root / "index.html"},
      {"/index.html", root / "index.html"},
      {"/app.js", root / "app.js"},
      {"/sub/nested.txt", root / "sub" / "nested.txt"},
      {"/link-in", root / "app.js"},
      {"/missing.js", std::nullopt},
      {"/APP.JS", std::nullopt},
      // folders are never listed, with or without the slash
      {"/sub", std::nullopt},
      {"/sub/", std::nullopt},
      // ways out of the folder
      {"/../outside/secret.txt", std::nullopt},
      {"/sub/../../outside/secret.txt", std::nullopt},
      {"/sub/../app.js", std::nullopt},
      {"/./app.js", std::nullopt},
      {"//app.js", std::nullopt},
      {"/link-out", std::nullopt},
      {"/..\\outside\\secret.txt", std::nullopt},
      {std::string("/app.js\0.png", 12), std::nullopt},
      {"", std::nullopt},
      {"app.js", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_static_file(page.root, c.request), c.file) << "request " << c.request;
  }
}

TEST(ResolveStaticFile, MissingRootServesNothing) {
  TempDir temp;
  EXPECT_EQ(resolve_static_file(temp.path() / "absent", "/"), std::nullopt);
}

TEST(ServeStatic, AnswersWithContentAndType) {
  PageFolder page;
  const auto index = serve_static(page.root, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(index.body, read_file(page.root / "index.html"));

  const auto logo = serve_static(page.root, "/Logo.SVG");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.content_type, "image/svg+xml");
  EXPECT_EQ(logo.body, "<svg/>");

  const auto empty = serve_static(page.root, "/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");

  const auto missing = serve_static(page.root, "/nope.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found\n");
}

// Sends `target` exactly as given (no client-side clean-up of the path) and
// returns the whole raw answer.
std::string raw_request(int port, const std::string& method, const std::string& target) {
  // Returns an empty string when the socket cannot be created. A connection or send that fails
  // leaves the answer empty.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" makes the server close after its reply, so the recv loop ends when recv
    // returns 0.
    const std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Everything after the first blank line; empty when the answer has no end of headers.
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class ServedPage : public ::testing::Test {
 protected:
  // The test server takes ownership of the httplib server, and `port()` reports the port it
  // listens on.
  void SetUp() override {
    auto server = std::make_unique<httplib::Server>();
    add_static_routes(*server, page_.root);
    http_ = std::make_unique<zentarix::testing::HttpServer>(std::move(server));
    http_->start();
  }
  PageFolder page_;
  std::unique_ptr<zentarix::testing::HttpServer> http_;
};

TEST_F(ServedPage, ServesTheIndexForTheRootWithItsType) {
  const std::string answer = raw_request(http_->port(), "GET", "/");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_THAT(answer, ::testing::HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(answer, ::testing::HasSubstr("Cache-Control: no-cache\r\n"));
  EXPECT_EQ(body_of(answer), read_file(page_.root / "index.html"));

  // The query string must not affect which file is chosen.
  const std::string script = raw_request(http_->port(), "GET", "/app.js?v=2");
  EXPECT_EQ(status_line(script), "HTTP/1.1 200 OK");
  EXPECT_THAT(script, ::testing::HasSubstr("Content-Type: text/javascript; charset=utf-8\r\n"));
  EXPECT_EQ(body_of(script), "console.log('hi');");
}

TEST_F(ServedPage, HeadAnswersWithoutBody) {
  const std::string answer = raw_request(http_->port(), "HEAD", "/app.js");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_THAT(answer, ::testing::HasSubstr("Content-Type: text/javascript; charset=utf-8\r\n"));
  // HEAD comes from the GET route; its answer keeps the headers and has no body.
  EXPECT_EQ(body_of(answer), "");
}

TEST_F(ServedPage, RefusesFoldersMissingFilesAndEveryWayOut) {
  const std::vector<std::string> targets = {
      "/missing.html",
      "/sub/",
      "/sub",
      "/../outside/secret.txt",
      "/%2e%2e/outside/secret.txt",
      "/%2E%2E%2Foutside%2Fsecret.txt",
      "/sub/%2e%2e/%2e%2e/outside/secret.txt",
      "/..%5coutside%5csecret.txt",
      "/link-out",
      "/app.js%00.png",
  };
  // Any 4xx status is accepted for these targets. The two checks below pin a 404 for a folder and
  // for an encoded ".." that reach the handler.
  for (const auto& target : targets) {
    const std::string answer = raw_request(http_->port(), "GET", target);
    EXPECT_THAT(status_line(answer), ::testing::StartsWith("HTTP/1.1 4")) << target;
    EXPECT_THAT(answer, ::testing::Not(::testing::HasSubstr(kSecret))) << target;
  }
  EXPECT_EQ(status_line(raw_request(http_->port(), "GET", "/sub/")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(status_line(raw_request(http_->port(), "GET", "/%2e%2e/outside/secret.txt")),
            "HTTP/1.1 404 Not Found");
}

}  // namespace
