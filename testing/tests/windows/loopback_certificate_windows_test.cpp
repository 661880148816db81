// The certificates of the HTTPS test servers pass the system's own signature
// check. Wine's crypt32 refuses a P-256 signature one of whose integers is
// shorter than 32 bytes (about one in 128), which failed TLS downloads now
// and then with "CertGetCertificateChain error mask: 0x00000008"; enough
// certificates are checked here that a generator without the guard fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zentarix/testing/http_server.hpp"
#include "zentarix/testing/temp_dir.hpp"

// OpenSSL before wincrypt.h, whose macros take some of OpenSSL's type names.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <windows.h>
#include <wincrypt.h>

namespace zentarix::testing {
namespace {

std::vector<unsigned char> certificate_der(const std::filesystem::path& pem) {
  std::FILE* file = open_file(pem, "rb");
  if (file == nullptr) return {};
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (cert == nullptr) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(i2d_X509(cert, nullptr)));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  X509_free(cert);
  return der;
}

TEST(LoopbackCertificateWindows, SystemVerifierAcceptsEverySignature) {
  TempDir temp;
  constexpr int kCount = 400;  // without the guard, all pass only about 4 runs in 100
  int refused = 0;
  for (int i = 0; i < kCount; ++i) {
    const TestCertificate files = write_loopback_certificate(temp.path());
    const std::vector<unsigned char> der = certificate_der(files.cert_pem);
    ASSERT_FALSE(der.empty()) << "certificate " << i << " cannot be read back";
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(context, nullptr) << "certificate " << i << ": error " << GetLastError();
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                           const_cast<CERT_CONTEXT*>(context),
                                           CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(context), 0, nullptr)) {
      ++refused;
    }
    CertFreeCertificateContext(context);
  }
  EXPECT_EQ(refused, 0) << "of " << kCount << " certificates";
}

}  // namespace
}  // namespace zentarix::testing
