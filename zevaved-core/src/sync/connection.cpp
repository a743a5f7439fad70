#include "zevaved_core/sync/connection.h"

namespace zevaved_core::sync::net {

namespace {

std::string key_of(const wire::Account& account) { return account.accountID + account.deviceID; }

bool same_identity(const AccessToken& token, const wire::Account& expected) {
  return token.account.accountID == expected.accountID && token.account.deviceID == expected.deviceID;
}

// The checks after every wait: an interruption first, then a token that
// belongs to someone else.
std::expected<void, SyncError> still_ours(const Guard& guard, const AccessToken& token, const wire::Account& expected) {
  if (guard.changed()) return std::unexpected(SyncError::paused());
  if (!same_identity(token, expected)) return std::unexpected(SyncError::account_mismatch());
  return {};
}

}  // namespace

bool Connection::stopped(const wire::Account& account) const {
  std::lock_guard lock(stopped_mutex_);
  return stopped_.contains(key_of(account));
}

void Connection::stop(const wire::Account& account) {
  std::lock_guard lock(stopped_mutex_);
  stopped_.insert(key_of(account));
}

std::expected<HttpResponse, SyncError> Connection::send(const HttpRequest& request, const wire::Account& expected,
                                                        const Guard& guard) {
  if (auto valid = request.validate(); !valid) return std::unexpected(std::move(valid).error());
  if (stopped(expected)) return std::unexpected(SyncError::sign_in_required());

  auto token = credentials_->access_token(expected);
  if (!token) return std::unexpected(std::move(token).error());
  if (auto ours = still_ours(guard, *token, expected); !ours) return std::unexpected(std::move(ours).error());
  auto reply = transport_->send(request, *token);
  if (!reply) return std::unexpected(std::move(reply).error());
  if (guard.changed()) return std::unexpected(SyncError::paused());
  if (reply->status != 401) return reply;

  // One retry. Someone else may have refreshed meanwhile: then the new token
  // is used as it is, so that one call never spends the refresh token twice.
  auto retry = [&]() -> std::expected<HttpResponse, SyncError> {
    auto again = credentials_->access_token(expected);
    if (!again) return std::unexpected(std::move(again).error());
    if (auto ours = still_ours(guard, *again, expected); !ours) return std::unexpected(std::move(ours).error());
    if (again->value == token->value) {
      again = credentials_->refresh_after_unauthorized(expected);
      if (!again) return std::unexpected(std::move(again).error());
      if (auto ours = still_ours(guard, *again, expected); !ours) return std::unexpected(std::move(ours).error());
    }
    auto second = transport_->send(request, *again);
    if (!second) return std::unexpected(std::move(second).error());
    if (guard.changed()) return std::unexpected(SyncError::paused());
    if (second->status == 401) return std::unexpected(SyncError::sign_in_required());
    return second;
  };
  auto second = retry();
  if (second) return second;

  // A network failure says nothing about the credentials; every other
  // failure after a 401 means the service will not take this device's
  // tokens any more.
  const auto kind = second.error().kind();
  if (kind == SyncError::Kind::Paused || kind == SyncError::Kind::Transport) return second;
  if (guard.changed()) return std::unexpected(SyncError::paused());
  stop(expected);
  return std::unexpected(SyncError::sign_in_required());
}

}  // namespace zevaved_core::sync::net
