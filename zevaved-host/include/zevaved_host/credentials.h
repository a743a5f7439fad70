#pragma once
// What the host process asks of the profile's credentials: the credential
// store (`Vault`) that `serve` opens and hands to the host, and the account
// side of the credentials coordinator (`Credentials`) that the scheduler, the
// status snapshot and the idle watch read.
//
// The stores themselves are in vault.h; the issued credential and its stored
// document in issued.h; the coordinator with sign-in and token refresh in
// coordinator.h.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <expected>
#include <filesystem>

#include "zevaved_core/sync/wire.h"

namespace zevaved_host::credentials {

struct VaultError {
  enum class Kind { Locked, Unavailable, Absent, Failed };
  Kind kind = Kind::Failed;
  std::string detail;

  // "secure storage is locked: {}" and its siblings.
  std::string text() const;
};

inline constexpr std::string_view NO_PASSPHRASE_TEXT = "this credential store has no passphrase";

// A credential store, used through a shared, thread-safe handle.
class Vault {
 public:
  virtual ~Vault() = default;
  // The stored secret; none when nothing is stored.
  virtual std::expected<std::optional<std::string>, VaultError> load() = 0;
  virtual std::expected<void, VaultError> save(std::string_view bytes) = 0;
  // Nothing stored counts as success.
  virtual std::expected<void, VaultError> clear() = 0;
  // The store's name for status displays.
  virtual std::string describe() const = 0;
  virtual std::expected<void, VaultError> unlock(std::string_view passphrase, bool create);
  virtual bool initialized() const { return true; }
  // True while the store keeps an unlocked key in memory.
  virtual bool holds_unlock() const { return false; }
  virtual bool is_platform() const { return false; }
  virtual std::expected<void, VaultError> reset() { return clear(); }
};

// The signed-in identity as the service reported it.
struct Identity {
  std::string account_id;
  std::string display_name;
  std::string status;

  static constexpr std::string_view json_name = "Identity";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("accountId", &Identity::account_id),
        field("displayName", &Identity::display_name),
        field("status", &Identity::status),
    };
  }
  bool operator==(const Identity&) const = default;
};

// The sign-in status that the account status object is written from.
struct AccountStatus {
  bool signed_in = false;
  std::optional<Identity> account;
  std::optional<std::string> device_id;
  std::vector<std::string> scopes;
  bool sign_in_required = false;
  bool cleanup_unconfirmed = false;
  std::string vault;  // the store's describe()
  bool vault_initialized = true;
  std::optional<bool> vault_empty;
  std::optional<std::string> vault_error;
  bool operator==(const AccountStatus&) const = default;
};

// The credentials coordinator as the host process reads it. Implementations
// keep their own locks; any host thread may call them.
class Credentials {
 public:
  virtual ~Credentials() = default;
  // The signed-in account binding; none when signed out or unusable.
  virtual std::optional<zevaved_core::sync::wire::Account> account() = 0;
  virtual AccountStatus status() = 0;
  // Whether the store currently holds an unlocked passphrase key (the idle
  // exit of a temporary host then waits longer).
  virtual bool holds_unlock() = 0;
};

// A coordinator that is always signed out, reporting the store it was given
// (tools and benchmarks that need a host without sign-in).
std::shared_ptr<Credentials> signed_out(std::shared_ptr<Vault> vault);

}  // namespace zevaved_host::credentials

namespace zevaved_host::vault {

inline constexpr std::string_view NO_STORAGE_TEXT = "no secure credential storage is available in this build";
// Why a profile on the passphrase vault keeps no named secret: the vault file
// holds the sign-in only, and switching to it removes the keyring copy.
inline constexpr std::string_view KEYRING_ONLY_TEXT =
    "this profile uses the passphrase vault, and tokens are kept only in a Secret Service keyring";

// A store that holds nothing and refuses to save, saying why.
class Unavailable final : public credentials::Vault {
 public:
  explicit Unavailable(std::string_view detail = NO_STORAGE_TEXT) : detail_(detail) {}
  std::expected<std::optional<std::string>, credentials::VaultError> load() override { return std::nullopt; }
  std::expected<void, credentials::VaultError> save(std::string_view) override;
  std::expected<void, credentials::VaultError> clear() override { return {}; }
  std::string describe() const override { return "unavailable"; }

 private:
  std::string detail_;
};

// Keyring item names: the service is "zevaved.host.<vault key>" (and
// ".<secret name>" for a named secret); the account is always "credential".
inline constexpr std::string_view SIGN_IN_LABEL = "zevaved sign-in";
inline constexpr std::string_view GITHUB_LABEL = "zevaved GitHub token";
inline constexpr std::string_view SECRET_LABEL = "zevaved secret";
inline constexpr std::string_view GITHUB_SECRET = "github";

// The store of the profile's signed-in credential: the passphrase vault when
// profile.json says "vault": "passphrase", else the session keyring. Reads
// profile.json once; a missing, unreadable or undecodable file selects the
// keyring. Never fails.
std::shared_ptr<credentials::Vault> for_profile(std::string_view name, const std::filesystem::path& state_dir);
// The store of a named secret: the keyring, or `Unavailable` (refusing with
// KEYRING_ONLY_TEXT) while the profile uses the passphrase vault. Never fails.
std::shared_ptr<credentials::Vault> for_secret(std::string_view name, const std::filesystem::path& state_dir,
                                               std::string_view secret);
// The keyring item of a named secret whatever the profile's choice (labelled
// as the GitHub token). Never fails.
std::shared_ptr<credentials::Vault> platform_secret(std::string_view name, const std::filesystem::path& state_dir,
                                                    std::string_view secret);

}  // namespace zevaved_host::vault
