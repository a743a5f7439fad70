#pragma once
// The credentials coordinator: the signed-in credential of one profile inside
// the host. It reads the stored document once and serves it from memory,
// writes and clears it, refreshes the access token in a crash-safe order,
// completes sign-ins and publishing upgrades, and revokes every device
// session it does not keep.
//
// Two locks, always in this order: the operation lock, held for the whole of
// every operation that changes the credential (network exchanges included),
// and the state mutex, held only around the cached state and the store's
// load, save and clear, never across an exchange with the service.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/issued.h"

namespace zevaved_host::credentials {

using zevaved_core::sync::net::AccessToken;
using zevaved_core::sync::wire::Account;

// The OAuth client identifier of the host.
inline constexpr std::string_view CLIENT_ID = "ybaqgge-iexm-oglll-x8";
// Beside the profile's state: present while a keyring store holds a document.
inline constexpr std::string_view MARKER_FILE = "platform-vault-used";

inline constexpr std::string_view UNREADABLE_TEXT = "stored credential could not be read";
inline constexpr std::string_view ISSUER_MISMATCH_TEXT = "issuer mismatch";
inline constexpr std::string_view NOT_VALID_TEXT = "stored credential is not valid for this profile";
inline constexpr std::string_view CREATE_VAULT_FIRST_TEXT = "create the passphrase vault first: zevaved auth unlock";
inline constexpr std::string_view ALREADY_SIGNED_IN_TEXT = "already signed in; sign out first";
inline constexpr std::string_view ACCOUNT_READ_TEXT = "account read returned {}";
inline constexpr std::string_view ACCOUNT_SHAPE_TEXT = "account: {}";
inline constexpr std::string_view IDENTITY_MISMATCH_TEXT = "account identity does not match the credential";
inline constexpr std::string_view STORE_NOT_UPDATED_TEXT = "the credential store could not be updated; try again";
inline constexpr std::string_view PUBLISHING_NOT_ADDED_TEXT =
    "publishing was not added ({}); this device is still signed in. Start again";
inline constexpr std::string_view REFRESH_REUSED = "refresh_reused";

class Coordinator final : public Credentials {
 public:
  // `marker` is the state folder's MARKER_FILE when the store is the
  // platform's, none otherwise.
  Coordinator(http::ApiClient api, std::string client_id, std::shared_ptr<Vault> vault,
              std::optional<std::filesystem::path> marker);
  ~Coordinator() override;
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // As the host builds it at start: the host's client id, and the marker
  // beside `state_dir` when the store `is_platform`.
  static std::shared_ptr<Coordinator> for_host(http::ApiClient api, std::shared_ptr<Vault> vault,
                                               const std::filesystem::path& state_dir);

  // --- Reading the cached state (state mutex only) ---
  std::optional<Account> account() override;
  AccountStatus status() override;
  bool holds_unlock() override;
  // The account and its access token as cached; never waits or refreshes.
  std::optional<AccessToken> bearer();

  // --- The store (no coordinator lock; the store keeps its own) ---
  // True: holds nothing; false: holds something; none: cannot tell.
  std::optional<bool> vault_empty();
  std::expected<void, VaultError> vault_ready();
  std::expected<void, VaultError> unlock(std::string_view passphrase, bool create);

  // --- Credential-changing operations (operation lock) ---
  std::expected<void, VaultError> reset_vault();
  // Clears the store, then revokes the device session; true when the service
  // confirmed it or there was nothing to revoke.
  std::expected<bool, VaultError> sign_out();
  // The token set a sign-in obtained, checked against the request and the
  // account it belongs to, stored as the profile's credential.
  std::expected<Identity, SyncError> complete_sign_in(const Issued& issued, const std::vector<std::string>& requested);
  // Adds the publishing scope by redeeming the consent's code together with
  // the current refresh token.
  std::expected<Identity, SyncError> redeem_upgrade(std::string_view code, std::string_view code_verifier,
                                                    std::string_view redirect_uri);

  // --- Tokens for the sync engine ---
  // Waits behind a running operation, then answers from the cache.
  std::expected<AccessToken, SyncError> access_token(const Account& expected);
  // Spends the refresh token: consuming document first, rotated one after.
  std::expected<AccessToken, SyncError> refresh_after_unauthorized(const Account& expected);

  // The operation lock, for callers that change the store around the
  // coordinator (switching the store kind).
  std::unique_lock<std::mutex> lock_operation() { return std::unique_lock(operation_); }

  const std::string& issuer() const { return api_.issuer(); }
  // The client sign-in requests go through.
  const http::ApiClient& api() const { return api_; }

 private:
  struct State {
    std::optional<Stored> stored;  // only ready documents
    std::optional<Issued> pending_revocation;
    std::optional<std::string> load_error;
    bool loaded = false;
    // The last read of the store failed. A store that cannot be read (no
    // Secret Service answering, a locked keyring) is slow to ask and rarely
    // recovers by itself, so the failure stands until an unlock, a write or
    // reset, or a direct read that succeeds.
    bool load_failed = false;
    bool cleanup_unconfirmed = false;
    bool sign_in_required = false;
  };

  std::unique_lock<std::mutex> lock_state() { return std::unique_lock(state_mutex_); }
  void ensure_loaded();
  // After a direct read of the store succeeded: a remembered failure no
  // longer holds, and the next cache read asks the store again.
  void forget_failed_load();
  std::expected<void, VaultError> store(const std::optional<Stored>& document);
  std::expected<Issued, SyncError> credential_for(const Account& expected);
  // With `refresh_client` set, a 401 to the revocation spends the refresh
  // token once and revokes with the rotated access token, which is never
  // stored (access tokens expire long before the session does).
  bool revoke_device(const Issued& issued, std::optional<std::string_view> refresh_client = std::nullopt);
  enum class Revocation { Confirmed, Unauthorized, Unconfirmed };
  Revocation send_revocation(const Issued& issued);
  // POST /auth/refresh with `current`'s refresh token: the rotated set, or
  // the failed exchange, or none when the service refused or the reply is
  // not a token set.
  std::expected<Issued, std::optional<http::Undelivered>> spend_refresh(std::string_view client_id,
                                                                        const Issued& current);

  http::ApiClient api_;
  std::string client_id_;
  std::shared_ptr<Vault> vault_;
  std::optional<std::filesystem::path> marker_;
  std::mutex operation_;
  std::mutex state_mutex_;
  State state_;
};

}  // namespace zevaved_host::credentials

namespace zevaved_host::service {

// The coordinator as the sync engine's credentials: shared ownership, every
// call forwarded unchanged.
class CoordinatorRef final : public zevaved_core::sync::net::Credentials {
 public:
  explicit CoordinatorRef(std::shared_ptr<credentials::Coordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  std::expected<zevaved_core::sync::net::AccessToken, zevaved_core::sync::SyncError> access_token(
      const zevaved_core::sync::wire::Account& expected) override {
    return coordinator_->access_token(expected);
  }
  std::expected<zevaved_core::sync::net::AccessToken, zevaved_core::sync::SyncError> refresh_after_unauthorized(
      const zevaved_core::sync::wire::Account& expected) override {
    return coordinator_->refresh_after_unauthorized(expected);
  }

 private:
  std::shared_ptr<credentials::Coordinator> coordinator_;
};

}  // namespace zevaved_host::service
