#pragma once
// Test helper: an HTTPS update-feed server on 127.0.0.1 with a self-signed
// certificate made for the test run, plus a minisign-format public key text.
// The feed is addressed as "localhost": Windows' TLS name check matches a
// certificate's DNS names only, never an address.
// Shared by the updater tests and the hub's update-command tests.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "zentarix/common/base64.hpp"
#include "zentarix/testing/http_server.hpp"

namespace zentarix::testing {

// Writes a fresh key and a self-signed certificate for localhost and IP
// 127.0.0.1 as PEM
// files "<stem>.key" and "<stem>.crt"; the certificate is its own trust anchor.
struct SelfSignedTls {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

inline SelfSignedTls make_self_signed_tls(const std::filesystem::path& folder) {
  auto fail = [](const char* what) { throw std::runtime_error(std::string("test TLS: ") + what); };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) fail("key generation");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) fail("certificate extension");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing");

  SelfSignedTls files{folder / "feed-server.crt", folder / "feed-server.key"};
  auto write_pem = [&](const std::filesystem::path& path, auto writer) {
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    if (out == nullptr) fail("cannot write PEM file");
    const bool ok = writer(out) == 1;
    std::fclose(out);
    if (!ok) fail("PEM writing");
  };
  write_pem(files.certificate, [&](std::FILE* out) { return PEM_write_X509(out, cert.get()); });
  write_pem(files.private_key, [&](std::FILE* out) {
    return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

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
      : tls_(make_self_signed_tls(folder)),
        server_(std::make_unique<httplib::SSLServer>(tls_.certificate.string().c_str(),
                                                     tls_.private_key.string().c_str())) {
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
  std::string ca_file() const { return tls_.certificate.string(); }

 private:
  SelfSignedTls tls_;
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
