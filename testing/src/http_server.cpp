#include "zentarix/testing/http_server.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>

#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::testing {

HttpServer::HttpServer() : HttpServer(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)),
      scheme_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr ? "https" : "http") {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port for the test server");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_returned_ = true;
  });
  // The socket already listens, but stop() only works once the accept loop runs.
  while (!server_->is_running() && !listen_returned_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (listen_returned_) throw std::runtime_error("the test server stopped at once");
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(const std::string& path) const { return base_url() + path; }

bool HttpServer::stall(std::chrono::milliseconds at_most) {
  std::unique_lock lock(mutex_);
  return stopping_cv_.wait_for(lock, at_most, [this] { return stopping_; });
}

namespace {

template <class T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* file = open_file(path, "wb");
  check(file != nullptr, "opening the PEM file");
  const int ok = write(file);
  std::fclose(file);
  check(ok == 1, "writing the PEM file");
}

// Sets a serial number of 63 random bits and returns it as hex text.
// Windows' chain building tells certificates apart by issuer and serial, so
// no two test certificates share them.
std::string set_random_serial(X509* cert) {
  unsigned char bytes[8];
  check(RAND_bytes(bytes, sizeof bytes) == 1, "random serial");
  bytes[0] &= 0x7F;
  bytes[7] |= 0x01;  // never zero
  std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  check(number != nullptr && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr,
        "serial number");
  char* hex = BN_bn2hex(number.get());
  check(hex != nullptr, "serial text");
  std::string text = hex;
  OPENSSL_free(hex);
  return text;
}

// Whether both integers of the certificate's ECDSA signature take the full
// 32 bytes. Wine's crypt32 refuses a P-256 signature whose r or s is shorter
// (about one in 128 signatures) as "not signature valid", so the tests'
// certificates keep to the form every verifier reads.
bool signature_integers_full_length(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  std::unique_ptr<ECDSA_SIG, OpenSslDeleter<ECDSA_SIG, ECDSA_SIG_free>> parsed(
      d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)));
  check(parsed != nullptr, "reading the signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
}

}  // namespace

TestCertificate write_loopback_certificate(const std::filesystem::path& folder) {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");
  const std::string serial = set_random_serial(cert.get());
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr, "not after");
  // A subject (and so issuer) of its own as well. Names are matched through
  // the subject-alternative-name extension, never the common name.
  const std::string common_name = "Zentarix loopback test " + serial;
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                   0) == 1,
        "subject name");
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer name");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr && X509_add_ext(cert.get(), ext.get(), -1) == 1, "extension");
  }
  // Each signing draws a fresh nonce; a short integer comes once in about
  // 128 signings, so a few tries always suffice.
  bool signed_in_full = false;
  for (int attempt = 0; attempt < 32 && !signed_in_full; ++attempt) {
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
    signed_in_full = signature_integers_full_length(cert.get());
  }
  check(signed_in_full, "a signature with full-length integers");

  TestCertificate out{folder / "cert.pem", folder / "key.pem"};
  write_pem(out.cert_pem, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(out.key_pem, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace zentarix::testing
