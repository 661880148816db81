#pragma once
// Test helper: an HTTPS update-feed server on 127.0.0.1 with a self-signed
// certificate made for the test run, plus a minisign-format public key text.
// The feed is addressed as "localhost": Windows' TLS name check matches a
// certificate's DNS names only, never an address.
// Shared by the updater tests and the hub's update-command tests.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "zentarix/common/base64.hpp"
#include "zentarix/testing/http_server.hpp"

namespace zentarix::testing {

// The text of a minisign public-key file for an arbitrary 32-byte key,
// base64-encoded as the updater configuration carries it. `algorithm` is the
// two-byte tag ("Ed" for Ed25519).
inline std::string minisign_pubkey(std::string algorithm = "Ed") {
  std::string record = algorithm;
  for (int i = 0; i < 8; ++i) record.push_back(static_cast<char>(0xA0 + i));   // key id
  for (int i = 0; i < 32; ++i) record.push_back(static_cast<char>(i));         // key
  const std::string file = "untrusted comment: minisign public key A7A6A5A4A3A2A1A0\n" +
                           base64_encode(record) + "\n";
  return base64_encode(file);
}

// Serves GET /feed.json with the status and body set by the test, and
// GET /to-http, which redirects to the same feed on a plain-http server.
class UpdateFeedServer {
 public:
  explicit UpdateFeedServer(const std::filesystem::path& folder)
      : tls_(write_loopback_certificate(folder)),
        server_(std::make_unique<httplib::SSLServer>(tls_.cert_pem.string().c_str(),
                                                     tls_.key_pem.string().c_str())) {
    auto serve_feed = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++feed_requests_;
      res.status = status_;
      if (status_ != 204) res.set_content(body_, "application/json");
    };
    server_.server().Get("/feed.json", serve_feed);
    plain_.server().Get("/feed.json", serve_feed);
    server_.server().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_.url("/feed.json"));
    });
    plain_.start();
    server_.start();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  int feed_requests() {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }

  std::string feed_url() const { return url("/feed.json"); }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(server_.port()) + path;
  }
  std::string ca_file() const { return tls_.cert_pem.string(); }

 private:
  TestCertificate tls_;
  HttpServer server_;
  HttpServer plain_;
  std::mutex mutex_;
  int status_ = 204;
  std::string body_;
  int feed_requests_ = 0;
};

// A feed whose release has one package, for `platform`.
inline std::string feed_json(const std::string& version, const std::string& platform = "windows-x64") {
  return R"({"version":")" + version +
         R"(","notes":"Fixes.","pub_date":"2026-02-01T12:00:00+01:00","platforms":{")" + platform +
         R"(":{"url":"https://downloads.example.test/hub-)" + version +
         R"(.exe","signature":"c2lnbmF0dXJl"}}})";
}

}  // namespace zentarix::testing
