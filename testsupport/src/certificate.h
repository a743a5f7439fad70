#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made in memory.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>

namespace zevaved_testsupport::detail {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Certificate {
  std::unique_ptr<X509, X509Deleter> cert;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::string pem;  // the certificate, for a client to trust
};

std::expected<Certificate, std::string> make_self_signed();

}  // namespace zevaved_testsupport::detail
