#pragma once
// The credential stores of this build: the passphrase vault file and the
// Secret Service keyring of the desktop session. Both implement
// `credentials::Vault`; `for_profile` and `for_secret` (credentials.h) pick one.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_host/credentials.h"

namespace zevaved_host::vault::passphrase {

inline constexpr std::string_view FILE_NAME = "credentials.vault";
inline constexpr std::string_view TEMP_FILE_NAME = "credentials.vault.tmp";
inline constexpr std::string_view FORMAT = "zevaved.vault.v1";
inline constexpr std::string_view KDF = "argon2id";

inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t MIN_PASSPHRASE_BYTES = 12;

// Argon2id costs: memory in KiB, passes, lanes.
struct KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  bool operator==(const KdfParams&) const = default;
};

// A new vault's costs, and the bounds (inclusive) a vault file may name.
inline constexpr KdfParams NEW_VAULT_PARAMS{65536, 3, 1};
inline constexpr KdfParams MIN_PARAMS{65536, 3, 1};
inline constexpr KdfParams MAX_PARAMS{1048576, 16, 8};

inline constexpr std::string_view DESCRIPTION = "passphrase vault";
inline constexpr std::string_view SHORT_PASSPHRASE_TEXT = "use a passphrase of at least 12 characters";
inline constexpr std::string_view EXISTS_TEXT = "a passphrase vault already exists";
inline constexpr std::string_view NO_VAULT_TEXT = "no passphrase vault exists yet; create one";
inline constexpr std::string_view DAMAGED_TEXT =
    "the passphrase vault file is damaged ({}); `zevaved auth vault reset` removes it and you sign in again";
inline constexpr std::string_view WRONG_PASSPHRASE_TEXT = "wrong passphrase, or the vault file was changed";
inline constexpr std::string_view LOCKED_TEXT = "the passphrase vault is locked; run `zevaved auth unlock`";
inline constexpr std::string_view ENCRYPTION_FAILED_TEXT = "encryption failed";
inline constexpr std::string_view RANDOM_FAILED_TEXT = "the system's random source failed: {}";

// The named moment between the written temporary file and its rename.
inline constexpr std::string_view TEMP_WRITTEN_POINT = "vault-temp-written";

// The Argon2id (version 0x13) key of a passphrase; the error is the
// derivation's own description.
std::expected<std::array<unsigned char, KEY_BYTES>, std::string> derive_key(
    std::string_view passphrase, std::string_view salt, const KdfParams& params);

// The associated data bound into every encryption: format, profile name,
// costs and the salt's Base64 text, one per line.
std::string associated_data(std::string_view profile_name, const KdfParams& params, std::string_view salt_text);

// A profile's signed-in credential in `credentials.vault`, encrypted with
// XChaCha20-Poly1305 under a key derived from the user's passphrase. The key
// is held in memory after `unlock` until `reset` or the store's end; the
// passphrase itself is never kept.
class PassphraseVault final : public credentials::Vault {
 public:
  PassphraseVault(const std::filesystem::path& state_dir, std::string profile_name);
  ~PassphraseVault() override;
  PassphraseVault(const PassphraseVault&) = delete;
  PassphraseVault& operator=(const PassphraseVault&) = delete;

  std::expected<std::optional<std::string>, credentials::VaultError> load() override;
  std::expected<void, credentials::VaultError> save(std::string_view bytes) override;
  std::expected<void, credentials::VaultError> clear() override;
  std::string describe() const override { return std::string(DESCRIPTION); }
  std::expected<void, credentials::VaultError> unlock(std::string_view passphrase, bool create) override;
  bool initialized() const override;
  bool holds_unlock() const override;
  std::expected<void, credentials::VaultError> reset() override;

  const std::filesystem::path& vault_path() const { return vault_path_; }

 private:
  struct Unlocked {
    std::array<unsigned char, SALT_BYTES> salt{};
    std::array<unsigned char, KEY_BYTES> derived_key{};
    KdfParams params;
  };

  // Replaces (or with none, drops) the held state, wiping the old key.
  void hold(std::optional<Unlocked> next);
  std::expected<void, credentials::VaultError> write_locked(std::string_view bytes);

  std::filesystem::path vault_path_;
  std::string profile_name_;
  mutable std::mutex mutex_;
  std::optional<Unlocked> unlocked_;
};

}  // namespace zevaved_host::vault::passphrase

namespace zevaved_host::vault::secret_service {

inline constexpr std::string_view DESCRIPTION = "Secret Service keyring";
// Every item's `account` attribute.
inline constexpr std::string_view ACCOUNT = "credential";
inline constexpr std::string_view LOCKED_TEXT = "the keyring is locked or not available in this session";
inline constexpr std::string_view NO_DEFAULT_TEXT = "no default keyring in this session";
inline constexpr std::string_view ABSENT_TEXT =
    "no Secret Service answers here; use `zevaved auth vault passphrase`";
inline constexpr std::string_view FAILED_TEXT = "Secret Service error: {}";

// One item in the session's default collection, matched by its `service`
// and `account` attributes, holding the secret's bytes. It never prompts: a
// locked collection or item fails at once.
class Keyring final : public credentials::Vault {
 public:
  Keyring(std::string item_service, std::string item_label);

  std::expected<std::optional<std::string>, credentials::VaultError> load() override;
  std::expected<void, credentials::VaultError> save(std::string_view bytes) override;
  std::expected<void, credentials::VaultError> clear() override;
  std::string describe() const override { return std::string(DESCRIPTION); }
  bool is_platform() const override { return true; }

  const std::string& item_service() const { return item_service_; }
  const std::string& item_label() const { return item_label_; }

 private:
  std::string item_service_;
  std::string item_label_;
};

}  // namespace zevaved_host::vault::secret_service
