// Bearer tokens for the sync engine and the refresh after a 401.
#include "zevaved_host/coordinator.h"

namespace zevaved_host::credentials {

std::expected<AccessToken, SyncError> Coordinator::access_token(const Account& expected) {
  // Waits for a running sign-in, sign-out, reset, refresh or upgrade and then
  // sees its result.
  { auto operation = lock_operation(); }
  auto credential = credential_for(expected);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return AccessToken(expected, credential->access_token);
}

std::expected<AccessToken, SyncError> Coordinator::refresh_after_unauthorized(const Account& expected) {
  auto operation = lock_operation();
  auto current = credential_for(expected);
  if (!current) return std::unexpected(std::move(current.error()));
  Stored prior;
  {
    auto lock = lock_state();
    if (!state_.stored) return std::unexpected(SyncError::sign_in_required());
    prior = *state_.stored;
    // The refresh token is spent only once no stored document holds it: a
    // crash from here on leaves a consuming document, never a spent token.
    if (!store(Stored::consuming(prior))) {
      state_.stored.reset();
      state_.pending_revocation = *current;
      return std::unexpected(SyncError::sign_in_required());
    }
  }

  auto rotated = spend_refresh(prior.client_id, *current);
  if (!rotated) {
    const auto& failed = rotated.error();
    if (failed && failed->never_sent) {
      // The token never left: the device keeps its session, and the network
      // failure passes through to the caller.
      auto lock = lock_state();
      if (store(prior)) return std::unexpected(failed->error);
    }
    revoke_device(*current);
    return std::unexpected(SyncError::sign_in_required());
  }
  if (!rotated->validate(audience_of(issuer()), current->scopes, &*current)) {
    revoke_device(*rotated);
    return std::unexpected(SyncError::sign_in_required());
  }
  {
    auto lock = lock_state();
    if (!store(Stored::ready(prior.issuer, prior.client_id, *rotated, prior.identity))) {
      state_.stored.reset();
      state_.pending_revocation = *rotated;
      return std::unexpected(SyncError::sign_in_required());
    }
  }
  auto account = Account::create(rotated->account_id, rotated->device_id);
  if (!account) return std::unexpected(std::move(account.error()));
  return AccessToken(std::move(*account), rotated->access_token);
}

}  // namespace zevaved_host::credentials
