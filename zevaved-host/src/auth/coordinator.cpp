// The coordinator's cached state, the store, revocation and sign-out.
#include "zevaved_platform/outside_file.h"
#include "zevaved_host/coordinator.h"

#include <fcntl.h>
#include <unistd.h>

#include "coordinator_detail.h"
#include "zevaved_contracts/text.h"

namespace zevaved_host::credentials {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_core::sync::net::HttpRequest;

namespace detail {

std::string compact_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Value body = json::Value::object();
  for (const auto& [name, value] : members) body.add(std::string(name), std::string(value));
  return json::write(body);
}

}  // namespace detail

Coordinator::Coordinator(http::ApiClient api, std::string client_id, std::shared_ptr<Vault> vault,
                         std::optional<fs::path> marker)
    : api_(std::move(api)), client_id_(std::move(client_id)), vault_(std::move(vault)), marker_(std::move(marker)) {}

Coordinator::~Coordinator() = default;

std::shared_ptr<Coordinator> Coordinator::for_host(http::ApiClient api, std::shared_ptr<Vault> vault,
                                                   const fs::path& state_dir) {
  std::optional<fs::path> marker;
  if (vault->is_platform()) marker = state_dir / MARKER_FILE;
  return std::make_shared<Coordinator>(std::move(api), std::string(CLIENT_ID), std::move(vault), std::move(marker));
}

void Coordinator::ensure_loaded() {
  if (state_.loaded || state_.load_failed) return;
  auto loaded = vault_->load();
  if (!loaded) {
    state_.load_error = loaded.error().text();
    state_.load_failed = true;
    return;
  }
  state_.loaded = true;
  if (!*loaded) return;
  detail::Wiped bytes{std::move(**loaded)};
  auto document = Stored::from_bytes(bytes.text);
  if (!document) {
    state_.load_error = std::string(UNREADABLE_TEXT);
    return;
  }
  if (document->issuer != issuer()) {
    state_.load_error = std::string(ISSUER_MISMATCH_TEXT);
    return;
  }
  if (document->phase == Phase::Consuming) {
    state_.cleanup_unconfirmed = true;
    state_.sign_in_required = true;
    return;
  }
  if (!document->credential || !document->valid_for_profile(issuer())) {
    state_.load_error = std::string(NOT_VALID_TEXT);
    return;
  }
  state_.stored = std::move(*document);
}

std::expected<void, VaultError> Coordinator::store(const std::optional<Stored>& document) {
  if (!document) {
    if (auto cleared = vault_->clear(); !cleared) return cleared;
    if (marker_) {
      std::error_code ignored;
      fs::remove(*marker_, ignored);
    }
    state_.sign_in_required = false;
    state_.stored.reset();
    state_.load_error.reset();
    state_.load_failed = false;
    return {};
  }
  detail::Wiped bytes{document->to_bytes()};
  if (auto saved = vault_->save(bytes.text); !saved) return saved;
  if (marker_) {
    // Only its presence counts: opened without blocking, so that a pipe in
    // its place holds no sign-in.
    if (auto marker = zevaved_platform::open_outside_file(*marker_, O_WRONLY | O_CREAT | O_TRUNC, 0600))
      ::close(*marker);
  }
  const bool ready = document->phase == Phase::Ready;
  state_.sign_in_required = !ready;
  if (ready) state_.stored = *document;
  else state_.stored.reset();
  state_.load_error.reset();
  state_.load_failed = false;
  return {};
}

void Coordinator::forget_failed_load() {
  auto lock = lock_state();
  if (!state_.load_failed) return;
  state_.load_failed = false;
  state_.load_error.reset();
}

std::expected<Issued, SyncError> Coordinator::credential_for(const Account& expected) {
  auto lock = lock_state();
  ensure_loaded();
  const auto& stored = state_.stored;
  if (stored && stored->credential && stored->account_id == expected.accountID &&
      stored->device_id == expected.deviceID)
    return *stored->credential;
  return std::unexpected(SyncError::sign_in_required());
}

Coordinator::Revocation Coordinator::send_revocation(const Issued& issued) {
  auto key = zevaved_core::sync::wire::new_id();
  if (!key) return Revocation::Unconfirmed;
  HttpRequest request{"POST", "/devices/" + issued.device_id + "/revoke", {}, std::string("{}"), std::move(*key)};
  auto reply = api_.send(request, issued.access_token);
  if (!reply) return Revocation::Unconfirmed;
  if (reply->status == 401) return Revocation::Unauthorized;
  if (reply->status != 200) return Revocation::Unconfirmed;
  auto value = http::decode_reply(reply->body);
  if (!value || !value->is_object()) return Revocation::Unconfirmed;
  const json::Value* device = value->find("deviceId");
  const json::Value* status = value->find("status");
  const bool confirmed = device && device->is_string() && device->as_string() == issued.device_id && status &&
                         status->is_string() && status->as_string() == "revoked";
  return confirmed ? Revocation::Confirmed : Revocation::Unconfirmed;
}

bool Coordinator::revoke_device(const Issued& issued, std::optional<std::string_view> refresh_client) {
  auto outcome = send_revocation(issued);
  if (outcome == Revocation::Unauthorized && refresh_client) {
    // The access token expired: one refresh buys a token that can end the
    // session. The rotated set is never stored.
    auto rotated = spend_refresh(*refresh_client, issued);
    if (rotated) {
      const bool continues = rotated->validate(audience_of(issuer()), issued.scopes, &issued).has_value();
      outcome = send_revocation(*rotated);
      if (!continues) outcome = Revocation::Unconfirmed;
    }
  }
  if (outcome == Revocation::Confirmed) return true;
  auto lock = lock_state();
  state_.cleanup_unconfirmed = true;
  return false;
}

std::expected<Issued, std::optional<http::Undelivered>> Coordinator::spend_refresh(std::string_view client_id,
                                                                                    const Issued& current) {
  HttpRequest request{"POST", "/auth/refresh", {}, std::nullopt, std::nullopt};
  request.body = detail::compact_body({{"clientId", client_id}, {"refreshToken", current.refresh_token}});
  auto reply = api_.deliver(request, std::nullopt);
  zevaved_contracts::wipe(*request.body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  detail::Wiped body{std::move(reply->body)};
  if (reply->status != 200) return std::unexpected(std::nullopt);
  auto issued = Issued::decode(body.text);
  if (!issued) return std::unexpected(std::nullopt);
  return std::move(*issued);
}

std::optional<Account> Coordinator::account() {
  auto lock = lock_state();
  ensure_loaded();
  if (!state_.stored) return std::nullopt;
  auto account = Account::create(state_.stored->account_id, state_.stored->device_id);
  if (!account) return std::nullopt;
  return std::move(*account);
}

std::optional<AccessToken> Coordinator::bearer() {
  auto signed_in = account();
  if (!signed_in) return std::nullopt;
  auto credential = credential_for(*signed_in);
  if (!credential) return std::nullopt;
  return AccessToken(std::move(*signed_in), credential->access_token);
}

AccountStatus Coordinator::status() {
  auto lock = lock_state();
  ensure_loaded();
  AccountStatus out;
  if (const auto& stored = state_.stored) {
    out.signed_in = true;
    out.account = stored->identity;
    out.device_id = stored->device_id;
    if (stored->credential) out.scopes = stored->credential->scopes;
  }
  out.sign_in_required = !out.signed_in && state_.sign_in_required;
  out.cleanup_unconfirmed = state_.cleanup_unconfirmed;
  out.vault = vault_->describe();
  out.vault_initialized = vault_->initialized();
  out.vault_error = state_.load_error;
  return out;
}

bool Coordinator::holds_unlock() { return vault_->holds_unlock(); }

std::optional<bool> Coordinator::vault_empty() {
  if (!vault_->initialized()) return true;
  auto loaded = vault_->load();
  if (loaded) {
    forget_failed_load();
    if (!*loaded) return true;
    detail::Wiped bytes{std::move(**loaded)};
    return false;
  }
  if (loaded.error().kind == VaultError::Kind::Absent) {
    if (!marker_) return true;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*marker_, ec))) return std::nullopt;
    return true;
  }
  return std::nullopt;
}

std::expected<void, VaultError> Coordinator::vault_ready() {
  if (!vault_->initialized())
    return std::unexpected(VaultError{VaultError::Kind::Unavailable, std::string(CREATE_VAULT_FIRST_TEXT)});
  auto loaded = vault_->load();
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (*loaded) detail::Wiped bytes{std::move(**loaded)};
  forget_failed_load();
  return {};
}

std::expected<void, VaultError> Coordinator::unlock(std::string_view passphrase, bool create) {
  if (auto unlocked = vault_->unlock(passphrase, create); !unlocked) return unlocked;
  auto lock = lock_state();
  state_.loaded = false;
  state_.load_failed = false;
  state_.load_error.reset();
  return {};
}

std::expected<void, VaultError> Coordinator::reset_vault() {
  auto operation = lock_operation();
  if (auto reset = vault_->reset(); !reset) return reset;
  auto lock = lock_state();
  state_.stored.reset();
  state_.pending_revocation.reset();
  state_.sign_in_required = false;
  state_.load_error.reset();
  state_.loaded = false;
  state_.load_failed = false;
  return {};
}

std::expected<bool, VaultError> Coordinator::sign_out() {
  auto operation = lock_operation();
  std::optional<Issued> to_revoke;
  std::string client_id = client_id_;
  {
    auto lock = lock_state();
    ensure_loaded();
    if (state_.stored) {
      to_revoke = state_.stored->credential;
      client_id = state_.stored->client_id;
      (void)store(Stored::consuming(*state_.stored));
      state_.stored.reset();
    } else {
      to_revoke = state_.pending_revocation;
    }
    state_.pending_revocation = to_revoke;
    if (auto cleared = store(std::nullopt); !cleared) return std::unexpected(std::move(cleared.error()));
    state_.pending_revocation.reset();
    state_.loaded = true;
  }
  if (!to_revoke) return true;
  return revoke_device(*to_revoke, client_id);
}

}  // namespace zevaved_host::credentials
