#include "zevaved_host/account_methods.h"

#include <thread>
#include <utility>

#include "../auth/coordinator_detail.h"
#include "json_helpers.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/json_number.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/auth.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/issued.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile_record.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/status.h"
#include "zevaved_host/vault.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
using credentials::VaultError;

namespace {

using Result = std::expected<json::Value, RpcError>;

constexpr std::size_t kMaxDeviceName = 100;
constexpr auto kWaitStep = std::chrono::milliseconds(200);
constexpr std::uint64_t kDefaultWaitSeconds = 20;
constexpr std::uint64_t kMaxWaitSeconds = 60;

RpcError store_error(std::string_view code, const VaultError& error) { return RpcError(code, error.text()); }
// Locked: sign_in_required; otherwise `other`.
RpcError lock_aware(const VaultError& error, std::string_view other) {
  return store_error(error.kind == VaultError::Kind::Locked ? code::SIGN_IN_REQUIRED : other, error);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Drops settled entries that nobody read within their lifetime; the attempts
// lock is held.
void purge_settled(Shared& shared) {
  const auto now = shared.now();
  for (auto it = shared.attempts.begin(); it != shared.attempts.end();) {
    AttemptEntry& entry = it->second;
    if (entry.cell->read().pending()) {
      ++it;
      continue;
    }
    if (!entry.settled_seen) entry.settled_seen = now;
    if (now - *entry.settled_seen >= SETTLED_ATTEMPT_LIFETIME) it = shared.attempts.erase(it);
    else ++it;
  }
}

Result record_attempt(Shared& shared, std::expected<auth::Attempt, zevaved_core::sync::SyncError> begun,
                      auth::SharedAttempt cell) {
  if (!begun) return std::unexpected(RpcError(begun.error()));
  auto id = zevaved_core::sync::wire::new_id();
  if (!id) {
    auth::AttemptState::settle(*cell, auth::AttemptState::failed(auth::CANCELLED_CODE, auth::CANCELLED_TEXT));
    return std::unexpected(RpcError(id.error()));
  }
  begun->attempt_id = *id;
  {
    std::lock_guard lock(shared.attempts_mutex);
    purge_settled(shared);
    shared.attempts.emplace(*id, AttemptEntry{std::move(cell), std::nullopt});
  }
  return begun->to_json();
}

Result login_begin(Shared& shared, credentials::Coordinator& coordinator,
                   const std::shared_ptr<credentials::Coordinator>& owner, const json::Value& params) {
  if (coordinator.account())
    return std::unexpected(RpcError(code::ALREADY_SIGNED_IN, std::string(credentials::ALREADY_SIGNED_IN_TEXT)));
  if (auto ready = coordinator.vault_ready(); !ready) return std::unexpected(lock_aware(ready.error(), code::UNSUPPORTED));
  auto device_name = ZV_TRY(required_str(params, "deviceName"));
  if (scalar_count(device_name) > kMaxDeviceName)
    return std::unexpected(RpcError::invalid_input(DEVICE_NAME_TOO_LONG_TEXT));
  auto cell = std::make_shared<auth::AttemptState::Cell>();

  bool publishing = false;
  if (auto grant = text_param(params, "grant")) {
    if (*grant == "publishing") publishing = true;
    else if (*grant != "standard")
      return std::unexpected(RpcError::invalid_input(fill(UNKNOWN_GRANT_TEXT, {zevaved_contracts::echoed(*grant)})));
  }
  const std::string mode = text_param(params, "mode").value_or("browser");
  if (mode == "device") {
    if (publishing) return std::unexpected(RpcError::invalid_input(PUBLISHING_NEEDS_BROWSER_TEXT));
    return record_attempt(shared, auth::begin_device(owner, device_name, cell), cell);
  }
  if (mode == "browser") return record_attempt(shared, auth::begin_browser(owner, device_name, cell, publishing), cell);
  return std::unexpected(RpcError::invalid_input(fill(UNKNOWN_MODE_TEXT, {zevaved_contracts::echoed(mode)})));
}

Result login_wait(Shared& shared, const json::Value& params) {
  auto id = ZV_TRY(required_str(params, "attemptId"));
  auth::SharedAttempt cell;
  {
    std::lock_guard lock(shared.attempts_mutex);
    auto it = shared.attempts.find(id);
    if (it == shared.attempts.end()) return std::unexpected(RpcError::invalid_input(text::UNKNOWN_ATTEMPT));
    cell = it->second.cell;
  }
  std::uint64_t seconds = kDefaultWaitSeconds;
  // A whole number past 64 bits is still a whole number: it asks for more
  // than the longest wait, not for the default.
  if (const json::Value* t = member(params, "timeoutSeconds"); t && t->is_number())
    if (const auto asked = json::saturated_u64(t->as_number())) seconds = std::min(*asked, kMaxWaitSeconds);
  const auto deadline = MonoClock::now() + std::chrono::seconds(seconds);

  while (true) {
    auth::AttemptState seen = cell->read();
    if (!seen.pending()) {
      {
        std::lock_guard lock(shared.attempts_mutex);
        auto it = shared.attempts.find(id);
        if (it != shared.attempts.end() && it->second.cell == cell) shared.attempts.erase(it);
      }
      auto state = shared.lock_state();
      attach_account(shared, *state);
      json::Value out = seen.to_json();
      out.add("deviceRecoveryRequired", state->device_recovery_required);
      return out;
    }
    if (MonoClock::now() >= deadline) return seen.to_json();
    std::this_thread::sleep_for(kWaitStep);
  }
}

Result login_cancel(Shared& shared, const json::Value& params) {
  auto id = ZV_TRY(required_str(params, "attemptId"));
  auth::SharedAttempt cell;
  {
    std::lock_guard lock(shared.attempts_mutex);
    auto it = shared.attempts.find(id);
    if (it != shared.attempts.end()) {
      cell = std::move(it->second.cell);
      shared.attempts.erase(it);
    }
  }
  json::Value out = json::Value::object();
  if (!cell) {
    out.add("cancelled", false).add("state", "unknown");
    return out;
  }
  std::lock_guard lock(cell->mutex);
  const bool was_pending = cell->state.pending();
  if (was_pending) cell->state = auth::AttemptState::failed(auth::CANCELLED_CODE, auth::CANCELLED_TEXT);
  out.add("cancelled", was_pending).add("result", cell->state.to_json());
  return out;
}

Result upgrade_begin(Shared& shared, credentials::Coordinator& coordinator,
                     const std::shared_ptr<credentials::Coordinator>& owner, const json::Value& params) {
  if (auto grant = text_param(params, "grant"); grant && *grant != "publishing")
    return std::unexpected(RpcError::invalid_input(ONLY_PUBLISHING_TEXT));
  const auto status = coordinator.status();
  if (!status.signed_in) return std::unexpected(RpcError(code::SIGN_IN_REQUIRED, std::string(text::SIGN_IN_FIRST)));
  if (credentials::has_publish_scope(status.scopes))
    return std::unexpected(RpcError::invalid_input(CAN_ALREADY_PUBLISH_TEXT));
  auto cell = std::make_shared<auth::AttemptState::Cell>();
  return record_attempt(shared, auth::begin_upgrade(owner, cell), cell);
}

bool github_token_kept(const Shared& shared) {
  auto store = vault::for_secret(shared.identity.profile, shared.identity.state_dir, vault::GITHUB_SECRET);
  auto loaded = store->load();
  return loaded && *loaded && !(*loaded)->empty();
}

// Ends the account's host state: the sync engine signed out, reviews dropped,
// the auth generation moved. The shared-state lock is held.
void end_account_state(Shared& shared, HostState& state) {
  state.sync->sign_out();
  state.reviews.clear();
  shared.auth_generation.fetch_add(1);
}

Result logout(Shared& shared, credentials::Coordinator& coordinator) {
  shared.sync_interruptions->fetch_add(1);
  auto state = shared.lock_state();
  end_account_state(shared, *state);
  state->device_recovery_required = false;
  state->refused_binding.reset();
  shared.device_recovery_mirror.store(false);

  auto signed_out = coordinator.sign_out();
  if (!signed_out)
    return std::unexpected(RpcError(code::SECURE_STORAGE, fill(NOT_REMOVED_LOCALLY_TEXT, {signed_out.error().text()})));
  emit_status_changed(shared, {"auth", "sync", "groups", "hosted"}, "auth.logout");
  emit_auth_changed(shared, *state);
  json::Value out = json::Value::object();
  out.add("signedOut", true).add("serverRevocationConfirmed", *signed_out).add("githubTokenKept",
                                                                              github_token_kept(shared));
  return out;
}

Result vault_select(Shared& shared, credentials::Coordinator& coordinator, const json::Value& params) {
  auto kind = ZV_TRY(required_str(params, "kind"));
  if (kind != "platform" && kind != "passphrase") return std::unexpected(RpcError::invalid_input(VAULT_KIND_TEXT));
  ZV_TRY(select_vault(coordinator, shared.identity, kind));
  // The connection loop stops the host once this reply is written.
  json::Value out = json::Value::object();
  out.add("vault", kind).add("restarting", true);
  return out;
}

Result vault_reset(Shared& shared, credentials::Coordinator& coordinator, const json::Value& params) {
  const json::Value* confirm = member(params, "confirm");
  if (!confirm || *confirm != json::Value(RESET_CONFIRMATION))
    return std::unexpected(RpcError::invalid_input(CONFIRMATION_REQUIRED_TEXT));
  shared.sync_interruptions->fetch_add(1);
  auto state = shared.lock_state();
  if (auto reset = coordinator.reset_vault(); !reset) return std::unexpected(store_error(code::SECURE_STORAGE, reset.error()));
  (void)vault::platform_secret(shared.identity.profile, shared.identity.state_dir, vault::GITHUB_SECRET)->clear();
  end_account_state(shared, *state);
  emit_status_changed(shared, {"auth", "sync"}, "vault.reset");
  emit_auth_changed(shared, *state);
  json::Value out = json::Value::object();
  out.add("reset", true);
  return out;
}

Result vault_unlock(Shared& shared, credentials::Coordinator& coordinator, json::Value& params) {
  // The passphrase leaves the request (its member is left null) and is wiped
  // on every path.
  credentials::detail::Wiped passphrase;
  if (params.is_object())
    for (auto& m : params.as_object()) {
      if (m.key != "passphrase") continue;
      json::Value taken = std::exchange(m.value, json::Value());
      if (taken.is_string()) passphrase.text.swap(const_cast<std::string&>(taken.as_string()));
    }
  const json::Value* create = member(params, "create");
  auto unlocked = coordinator.unlock(passphrase.text, create && *create == json::Value(true));
  if (!unlocked) return std::unexpected(lock_aware(unlocked.error(), code::INVALID_INPUT));
  auto state = shared.lock_state();
  attach_account(shared, *state);
  json::Value out = json::Value::object();
  out.add("unlocked", true).add("account", account_status_json(coordinator.status()));
  return out;
}

}  // namespace

std::expected<void, RpcError> select_vault(credentials::Coordinator& coordinator, const HostIdentity& identity,
                                           std::string_view kind) {
  auto operation = coordinator.lock_operation();
  if (coordinator.account()) return std::unexpected(RpcError::invalid_input(SIGN_OUT_FIRST_TEXT));
  if (coordinator.vault_empty() != std::optional<bool>(true))
    return std::unexpected(RpcError(code::SIGN_IN_REQUIRED, std::string(NOT_CONFIRMED_EMPTY_TEXT)));
  const Profile target{identity.profile, identity.state_dir, identity.runtime_dir};
  if (kind == "passphrase") {
    auto cleared = vault::platform_secret(identity.profile, identity.state_dir, vault::GITHUB_SECRET)->clear();
    // Without a Secret Service there is no item to remove.
    if (!cleared && cleared.error().kind != VaultError::Kind::Absent)
      return std::unexpected(RpcError(code::SECURE_STORAGE, fill(GITHUB_NOT_REMOVED_TEXT, {cleared.error().text()})));
    if (auto set = profile::set_vault(target, "passphrase"); !set)
      return std::unexpected(RpcError::invalid_input(set.error()));
    return {};
  }
  if (auto set = profile::set_vault(target, std::nullopt); !set) return std::unexpected(RpcError::invalid_input(set.error()));
  return {};
}

std::expected<json::Value, RpcError> answer_account_method(Shared& shared, std::string_view method,
                                                          json::Value& params) {
  auto owner = shared.coordinator();
  if (!owner) return std::unexpected(not_available_yet(method));
  credentials::Coordinator& coordinator = *owner;

  if (method == "auth.status") {
    auto status = coordinator.status();
    status.vault_empty = coordinator.vault_empty();
    json::Value out = json::Value::object();
    out.add("account", account_status_json(status))
        .add("deviceRecoveryRequired", shared.device_recovery_mirror.load())
        .add("issuer", coordinator.issuer())
        .add("clientId", credentials::CLIENT_ID);
    return out;
  }
  if (method == "auth.login.begin") return login_begin(shared, coordinator, owner, params);
  if (method == "auth.login.wait") return login_wait(shared, params);
  if (method == "auth.login.cancel") return login_cancel(shared, params);
  if (method == "auth.upgrade.begin") return upgrade_begin(shared, coordinator, owner, params);
  if (method == "auth.logout") return logout(shared, coordinator);
  if (method == "vault.select") return vault_select(shared, coordinator, params);
  if (method == "vault.reset") return vault_reset(shared, coordinator, params);
  return vault_unlock(shared, coordinator, params);
}

}  // namespace zevaved_host::service
