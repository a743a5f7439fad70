#include "certificate.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace zevaved_testsupport::detail {

namespace {

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

std::expected<Certificate, std::string> make_self_signed() {
  Certificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  if (!out.key || !out.cert) return std::unexpected("certificate: out of memory");
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  // A different serial each start, so no client mistakes one run's
  // certificate for another's.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)) ^ 0x5a5a);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (!add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !add_extension(cert, NID_subject_key_identifier, "hash"))
    return std::unexpected("certificate: extensions refused");
  if (X509_sign(cert, out.key.get(), EVP_sha256()) == 0) return std::unexpected("certificate: signing failed");

  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return std::unexpected("certificate: out of memory");
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    out.pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  if (out.pem.empty()) return std::unexpected("certificate: PEM form failed");
  return out;
}

}  // namespace zevaved_testsupport::detail
