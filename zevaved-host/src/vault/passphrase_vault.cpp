// The passphrase vault: one JSON file whose payload is sealed with
// XChaCha20-Poly1305 under an Argon2id key. The file names its own costs and
// salt, and those are bound into the associated data, so an edited or copied
// file fails to open instead of yielding a weaker key or another profile's
// secret.
#include <argon2.h>
#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "zevaved_platform/outside_file.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/io.h"
#include "zevaved_host/vault.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::vault::passphrase {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace base64 = zevaved_core::sync::base64;
using credentials::VaultError;
using zevaved_contracts::fill;
using Kind = VaultError::Kind;

namespace {

// The most read of a vault file: a few hundred bytes in use.
constexpr std::uint64_t kVaultFileLimit = 1'000'000;

VaultError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }

VaultError os_failed(int err) { return failed(IoError::from_errno(err).text()); }
VaultError damaged(std::string_view detail) { return failed(fill(DAMAGED_TEXT, {detail})); }
VaultError locked() { return {Kind::Locked, std::string(LOCKED_TEXT)}; }

bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Fresh bytes from the system's random source. A failure is an error, never
// a fallback: a repeated nonce would expose the key stream.
std::expected<void, VaultError> random_fill(unsigned char* out, std::size_t size) {
  namespace fault = zevaved_platform::fault;
  if (int injected = fault::take(fault::Point::Random); injected >= 0)
    return std::unexpected(failed(fill(RANDOM_FAILED_TEXT, {IoError::from_errno(injected).text()})));
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, 256);
    if (::getentropy(out, chunk) != 0)
      return std::unexpected(failed(fill(RANDOM_FAILED_TEXT, {IoError::from_errno(errno).text()})));
    out += chunk;
    size -= chunk;
  }
  return {};
}

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

struct VaultFile {
  KdfParams params;
  std::string salt;
  std::string nonce;
  std::string ciphertext;
};

bool in_range(const KdfParams& p) {
  auto within = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; };
  return within(p.memory_kib, MIN_PARAMS.memory_kib, MAX_PARAMS.memory_kib) &&
         within(p.passes, MIN_PARAMS.passes, MAX_PARAMS.passes) &&
         within(p.lanes, MIN_PARAMS.lanes, MAX_PARAMS.lanes);
}

std::expected<VaultFile, VaultError> parse_file(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::unexpected(damaged("unreadable"));
  const std::string_view string_keys[] = {"format", "kdf", "salt", "nonce", "ciphertext"};
  const std::string_view number_keys[] = {"memoryKiB", "passes", "lanes"};
  std::string strings[5];
  std::uint32_t numbers[3] = {};
  bool seen[8] = {};
  for (const auto& member : value->as_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      if (member.key != string_keys[i]) continue;
      if (seen[i] || !member.value.is_string()) return std::unexpected(damaged("unreadable"));
      seen[i] = true;
      strings[i] = member.value.as_string();
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (member.key != number_keys[i]) continue;
      if (seen[5 + i] || !member.value.is_number()) return std::unexpected(damaged("unreadable"));
      const auto n = member.value.as_number().as_u64();
      if (member.value.as_number().kind != json::Number::Kind::Unsigned || !n ||
          *n > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(damaged("unreadable"));
      seen[5 + i] = true;
      numbers[i] = static_cast<std::uint32_t>(*n);
    }
  }
  for (bool s : seen)
    if (!s) return std::unexpected(damaged("unreadable"));
  if (strings[0] != FORMAT || strings[1] != KDF) return std::unexpected(damaged("unknown format"));
  return VaultFile{{numbers[0], numbers[1], numbers[2]}, strings[2], strings[3], strings[4]};
}

// The file, none when it does not exist.
std::expected<std::optional<VaultFile>, VaultError> read_file(const fs::path& path) {
  auto text = read_whole_file(path, kVaultFileLimit);
  if (!text) {
    if (text.error().kind == zevaved_platform::OutsideReadError::Kind::Missing) return std::optional<VaultFile>();
    return std::unexpected(failed(read_failure_text(text.error())));
  }
  auto file = ZV_TRY(parse_file(*text));
  return std::optional<VaultFile>(std::move(file));
}

// The payload of a file under a key; none when it is empty.
std::expected<std::optional<std::string>, VaultError> open_payload(const VaultFile& file,
                                                                   std::string_view profile_name,
                                                                   const unsigned char* key) {
  auto nonce = base64::decode(file.nonce);
  if (!nonce || nonce->size() != NONCE_BYTES) return std::unexpected(damaged("nonce"));
  auto sealed = base64::decode(file.ciphertext);
  if (!sealed) return std::unexpected(damaged("ciphertext"));
  const std::string ad = associated_data(profile_name, file.params, file.salt);
  const VaultError wrong{Kind::Locked, std::string(WRONG_PASSPHRASE_TEXT)};
  if (sealed->size() < TAG_BYTES || !sodium_ready()) return std::unexpected(wrong);
  std::string plain(sealed->size() - TAG_BYTES, '\0');
  unsigned long long plain_size = 0;
  const int rc = ::crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_size, nullptr,
      reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
      reinterpret_cast<const unsigned char*>(nonce->data()), key);
  if (rc != 0) return std::unexpected(wrong);
  if (plain_size == 0) return std::optional<std::string>();
  plain.resize(plain_size);
  return std::optional<std::string>(std::move(plain));
}

std::string file_text(const KdfParams& params, std::string_view salt, std::string_view nonce,
                      std::string_view ciphertext) {
  std::string out = "{\n";
  auto key = [&out](std::string_view name, bool first) {
    if (!first) out += ",\n";
    out += "  ";
    json::write_string(out, name);
    out += ": ";
  };
  key("format", true);
  json::write_string(out, FORMAT);
  key("kdf", false);
  json::write_string(out, KDF);
  key("memoryKiB", false);
  out += std::to_string(params.memory_kib);
  key("passes", false);
  out += std::to_string(params.passes);
  key("lanes", false);
  out += std::to_string(params.lanes);
  key("salt", false);
  json::write_string(out, salt);
  key("nonce", false);
  json::write_string(out, nonce);
  key("ciphertext", false);
  json::write_string(out, ciphertext);
  out += "\n}";
  return out;
}

// Writes the document beside the vault and renames it into place. The
// temporary file is opened without following a link and forced to 0600 even
// when a leftover of an earlier attempt is reused; the folder is flushed after
// the rename so that the new file survives a crash.
std::expected<void, VaultError> replace_file(const fs::path& target, std::string_view text) {
  const fs::path temp = target.parent_path() / TEMP_FILE_NAME;
  // A pipe left at the temporary name is refused, not waited on.
  auto opened = zevaved_platform::open_outside_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opened)
    return std::unexpected(opened.error().os_error != 0 ? os_failed(opened.error().os_error)
                                                        : failed(opened.error().text(temp)));
  Fd fd(*opened);
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_failed(errno));
  if (int err = write_all(fd.get(), text)) return std::unexpected(os_failed(err));
  if (int err = sync_fd(fd.get())) return std::unexpected(os_failed(err));
  const int fd_num = fd.release();
  if (::close(fd_num) != 0) return std::unexpected(os_failed(errno));
  zevaved_platform::fault::crash_point(TEMP_WRITTEN_POINT);
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_failed(errno));
  sync_dir(target.parent_path());
  return {};
}

}  // namespace

std::expected<std::array<unsigned char, KEY_BYTES>, std::string> derive_key(std::string_view passphrase,
                                                                           std::string_view salt,
                                                                           const KdfParams& params) {
  std::array<unsigned char, KEY_BYTES> key{};
  const int rc = ::argon2id_hash_raw(params.passes, params.memory_kib, params.lanes, passphrase.data(),
                                     passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    ::sodium_memzero(key.data(), key.size());
    return std::unexpected(std::string(::argon2_error_message(rc)));
  }
  return key;
}

std::string associated_data(std::string_view profile_name, const KdfParams& params, std::string_view salt_text) {
  std::string out(FORMAT);
  out += '\n';
  out += profile_name;
  out += "\nargon2id m=" + std::to_string(params.memory_kib) + " t=" + std::to_string(params.passes) +
         " p=" + std::to_string(params.lanes) + "\n";
  out += salt_text;
  return out;
}

PassphraseVault::PassphraseVault(const fs::path& state_dir, std::string profile_name)
    : vault_path_(state_dir / FILE_NAME), profile_name_(std::move(profile_name)) {}

PassphraseVault::~PassphraseVault() { hold(std::nullopt); }

void PassphraseVault::hold(std::optional<Unlocked> next) {
  if (unlocked_) ::sodium_memzero(unlocked_->derived_key.data(), unlocked_->derived_key.size());
  unlocked_ = next;
  if (next) ::sodium_memzero(next->derived_key.data(), next->derived_key.size());
}

bool PassphraseVault::initialized() const {
  struct stat st;
  return ::lstat(vault_path_.c_str(), &st) == 0;
}

bool PassphraseVault::holds_unlock() const {
  std::lock_guard lock(mutex_);
  return unlocked_.has_value();
}

std::expected<void, VaultError> PassphraseVault::unlock(std::string_view passphrase, bool create) {
  if (passphrase.size() < MIN_PASSPHRASE_BYTES) return std::unexpected(failed(std::string(SHORT_PASSPHRASE_TEXT)));
  auto file = ZV_TRY(read_file(vault_path_));
  if (file) {
    if (create) return std::unexpected(failed(std::string(EXISTS_TEXT)));
    if (!in_range(file->params)) return std::unexpected(damaged("unsupported key derivation parameters"));
    auto salt = base64::decode(file->salt);
    if (!salt || salt->size() != SALT_BYTES) return std::unexpected(damaged("salt"));
    Unlocked next;
    std::copy(salt->begin(), salt->end(), next.salt.begin());
    next.params = file->params;
    auto key = derive_key(passphrase, *salt, file->params);
    if (!key) return std::unexpected(failed(key.error()));
    next.derived_key = *key;
    ::sodium_memzero(key->data(), key->size());
    auto opened = open_payload(*file, profile_name_, next.derived_key.data());
    if (opened && *opened) ::sodium_memzero((*opened)->data(), (*opened)->size());
    if (!opened) {
      ::sodium_memzero(next.derived_key.data(), next.derived_key.size());
      return std::unexpected(opened.error());
    }
    std::lock_guard lock(mutex_);
    hold(next);
    ::sodium_memzero(next.derived_key.data(), next.derived_key.size());
    return {};
  }
  if (!create) return std::unexpected(VaultError{Kind::Unavailable, std::string(NO_VAULT_TEXT)});
  Unlocked next;
  next.params = NEW_VAULT_PARAMS;
  ZV_TRY(random_fill(next.salt.data(), next.salt.size()));
  auto key = derive_key(passphrase, as_text(next.salt.data(), next.salt.size()), next.params);
  if (!key) return std::unexpected(failed(key.error()));
  next.derived_key = *key;
  ::sodium_memzero(key->data(), key->size());
  std::lock_guard lock(mutex_);
  hold(next);
  ::sodium_memzero(next.derived_key.data(), next.derived_key.size());
  return write_locked({});
}

std::expected<std::optional<std::string>, VaultError> PassphraseVault::load() {
  auto file = ZV_TRY(read_file(vault_path_));
  if (!file) return std::optional<std::string>();
  std::lock_guard lock(mutex_);
  if (!unlocked_) return std::unexpected(locked());
  return open_payload(*file, profile_name_, unlocked_->derived_key.data());
}

std::expected<void, VaultError> PassphraseVault::save(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  return write_locked(bytes);
}

std::expected<void, VaultError> PassphraseVault::write_locked(std::string_view bytes) {
  if (!unlocked_) return std::unexpected(locked());
  const std::string salt_text = base64::encode(as_text(unlocked_->salt.data(), unlocked_->salt.size()));
  unsigned char nonce[NONCE_BYTES];
  ZV_TRY(random_fill(nonce, sizeof nonce));
  const std::string ad = associated_data(profile_name_, unlocked_->params, salt_text);
  std::string sealed(bytes.size() + TAG_BYTES, '\0');
  unsigned long long sealed_size = 0;
  if (!sodium_ready() ||
      ::crypto_aead_xchacha20poly1305_ietf_encrypt(
          reinterpret_cast<unsigned char*>(sealed.data()), &sealed_size,
          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
          unlocked_->derived_key.data()) != 0)
    return std::unexpected(failed(std::string(ENCRYPTION_FAILED_TEXT)));
  sealed.resize(sealed_size);
  const std::string text =
      file_text(unlocked_->params, salt_text, base64::encode(as_text(nonce, sizeof nonce)), base64::encode(sealed));
  return replace_file(vault_path_, text);
}

std::expected<void, VaultError> PassphraseVault::clear() {
  auto file = ZV_TRY(read_file(vault_path_));
  if (!file) return {};
  return save({});
}

std::expected<void, VaultError> PassphraseVault::reset() {
  {
    std::lock_guard lock(mutex_);
    hold(std::nullopt);
  }
  if (::unlink(vault_path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failed(errno));
  return {};
}

}  // namespace zevaved_host::vault::passphrase
