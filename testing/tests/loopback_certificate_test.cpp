// The certificates of the HTTPS test servers: each is one of its own (serial
// and issuer), and each is a valid trust anchor for localhost and 127.0.0.1.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"

namespace zentarix::testing {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr read_certificate(const std::filesystem::path& path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) return {nullptr, X509_free};
  X509Ptr cert(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
  std::fclose(file);
  return cert;
}

std::string name_text(const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, nullptr, 0);
  std::string copy = text == nullptr ? "" : text;
  OPENSSL_free(text);
  return copy;
}

std::string serial_text(const X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = number == nullptr ? nullptr : BN_bn2hex(number);
  std::string copy = hex == nullptr ? "" : hex;
  OPENSSL_free(hex);
  BN_free(number);
  return copy;
}

// Whether `cert` verifies as its own anchor for `host` (a DNS name or an
// address), as a client trusting only it would check it.
bool verifies_as_anchor(X509* cert, const std::string& host, bool is_address) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  if (!store || !ctx || X509_STORE_add_cert(store.get(), cert) != 1) return false;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  const int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  return set == 1 && X509_verify_cert(ctx.get()) == 1;
}

TEST(LoopbackCertificate, EachIsItsOwnAndAnAnchorForTheLoopbackNames) {
  TempDir temp;
  std::set<std::string> serials;
  std::set<std::string> issuers;
  constexpr int kCount = 20;
  for (int i = 0; i < kCount; ++i) {
    const auto folder = temp.path() / std::to_string(i);
    std::filesystem::create_directories(folder);
    const TestCertificate files = write_loopback_certificate(folder);
    X509Ptr cert = read_certificate(files.cert_pem);
    ASSERT_NE(cert, nullptr) << "certificate " << i << " cannot be read back";
    serials.insert(serial_text(cert.get()));
    issuers.insert(name_text(X509_get_issuer_name(cert.get())));
    EXPECT_EQ(name_text(X509_get_issuer_name(cert.get())), name_text(X509_get_subject_name(cert.get())))
        << "a self-signed certificate is its own issuer";
    EXPECT_TRUE(verifies_as_anchor(cert.get(), "localhost", false)) << "certificate " << i;
    EXPECT_TRUE(verifies_as_anchor(cert.get(), "127.0.0.1", true)) << "certificate " << i;
    EXPECT_FALSE(verifies_as_anchor(cert.get(), "example.test", false)) << "certificate " << i;
  }
  // Windows' chain building finds an issuer by name and serial: two test
  // certificates sharing them could be taken for each other.
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(issuers.size(), static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace zentarix::testing
