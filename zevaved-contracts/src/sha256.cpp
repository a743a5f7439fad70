// SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA
// instructions where there are any.
#include <openssl/evp.h>

#include <cstdlib>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/spread.h"

namespace zevaved_contracts {
namespace {

// Fetched once: an implicit fetch on every digest costs more than hashing a
// small file.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

std::string to_hex(const unsigned char* digest, unsigned len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(len) * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // Only an allocation failure inside OpenSSL can make this fail; there is
  // no digest to return then.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha256_md(), nullptr) != 1) std::abort();
  return to_hex(digest, len);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> sha256_hex_each(std::span<const std::string> contents) {
  // Below this many bytes, starting threads costs more than it saves.
  constexpr std::size_t kSpreadBytes = 1 << 20;
  constexpr std::size_t kMaxHashers = 8;
  std::size_t total = 0;
  for (const auto& c : contents) total += c.size();
  std::vector<std::string> digests(contents.size());
  spread(contents.size(), total < kSpreadBytes ? 1 : spread_threads(kMaxHashers),
         [&](std::size_t i) { digests[i] = sha256_hex(contents[i]); });
  return digests;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_of(ctx_), sha256_md(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) std::abort();
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx_of(ctx_), digest, &len) != 1) std::abort();
  return to_hex(digest, len);
}

}  // namespace zevaved_contracts
