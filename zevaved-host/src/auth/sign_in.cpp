// Completing a sign-in and redeeming the publishing upgrade.
#include "zevaved_host/coordinator.h"

#include "coordinator_detail.h"
#include "zevaved_contracts/text.h"

namespace zevaved_host::credentials {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
using zevaved_core::sync::net::HttpRequest;

namespace {

// The reply of GET /account.
struct AccountReply {
  Identity account;
  static constexpr std::string_view json_name = "AccountReply";
  static constexpr auto json_fields() { return std::tuple{json::field("account", &AccountReply::account)}; }
};

SyncError store_failed(std::string detail) { return SyncError(zevaved_core::Error::unsupported(std::move(detail))); }

}  // namespace

std::expected<Identity, SyncError> Coordinator::complete_sign_in(const Issued& issued,
                                                                 const std::vector<std::string>& requested) {
  auto operation = lock_operation();
  auto refuse = [&](SyncError error) {
    revoke_device(issued);
    return std::unexpected(std::move(error));
  };
  if (auto valid = issued.validate(audience_of(issuer()), requested); !valid)
    return refuse(SyncError::protocol(std::move(valid.error())));

  auto reply = api_.send(HttpRequest{"GET", "/account", {}, std::nullopt, std::nullopt}, issued.access_token);
  if (!reply) return refuse(std::move(reply.error()));
  if (reply->status != 200) return refuse(SyncError::protocol(fill(ACCOUNT_READ_TEXT, {std::to_string(reply->status)})));
  auto value = http::decode_reply(reply->body);
  if (!value) return refuse(std::move(value.error()));
  auto read = json::from_value<AccountReply>(*value);
  if (!read) return refuse(SyncError::protocol(fill(ACCOUNT_SHAPE_TEXT, {read.error().text()})));
  Identity identity = std::move(read->account);
  if (identity.account_id != issued.account_id || identity.status != "active")
    return refuse(SyncError::protocol(std::string(IDENTITY_MISMATCH_TEXT)));

  {
    auto lock = lock_state();
    // The new document replaces what the store holds: read it afresh, even
    // after a failed read, so that a credential the store could not show
    // before is never written over unseen.
    state_.load_failed = false;
    ensure_loaded();
    // A consuming document does not count: the new one replaces it.
    if (state_.stored || state_.pending_revocation) {
      lock.unlock();
      return refuse(SyncError::local_conflict(std::string(ALREADY_SIGNED_IN_TEXT)));
    }
    if (auto stored = store(Stored::ready(issuer(), client_id_, issued, identity)); !stored) {
      lock.unlock();
      return refuse(store_failed(stored.error().text()));
    }
  }
  return identity;
}

std::expected<Identity, SyncError> Coordinator::redeem_upgrade(std::string_view code, std::string_view code_verifier,
                                                               std::string_view redirect_uri) {
  auto operation = lock_operation();
  auto signed_in = account();
  if (!signed_in) return std::unexpected(SyncError::sign_in_required());
  auto current = credential_for(*signed_in);
  if (!current) return std::unexpected(std::move(current.error()));
  auto end_session = [&](const Issued& session) {
    revoke_device(session);
    return std::unexpected(SyncError::sign_in_required());
  };

  Stored prior;
  {
    auto lock = lock_state();
    if (!state_.stored) return std::unexpected(SyncError::sign_in_required());
    prior = *state_.stored;
    if (!store(Stored::consuming(prior))) return std::unexpected(store_failed(std::string(STORE_NOT_UPDATED_TEXT)));
  }

  HttpRequest request{"POST", "/auth/upgrade", {}, std::nullopt, std::nullopt};
  request.body = detail::compact_body({{"clientId", prior.client_id},
                                       {"code", code},
                                       {"codeVerifier", code_verifier},
                                       {"redirectUri", redirect_uri},
                                       {"refreshToken", current->refresh_token}});
  auto reply = api_.send(request, std::nullopt);
  zevaved_contracts::wipe(*request.body);
  if (!reply) return end_session(*current);
  detail::Wiped body{std::move(reply->body)};

  if (reply->status >= 400 && reply->status <= 499) {
    auto value = http::decode_reply(body.text);
    const auto error_code = value ? reply_error_code(*value) : std::nullopt;
    if (!error_code || error_code->empty() || *error_code == REFRESH_REUSED) return end_session(*current);
    // The refresh token was not spent: the device keeps its token set.
    auto lock = lock_state();
    (void)store(prior);
    return std::unexpected(SyncError::local_conflict(fill(PUBLISHING_NOT_ADDED_TEXT, {*error_code})));
  }
  if (reply->status != 200) return end_session(*current);
  auto widened = Issued::decode(body.text);
  if (!widened) return end_session(*current);

  auto scopes = current->scopes;
  if (!has_publish_scope(scopes)) scopes.emplace_back(PUBLISH_SCOPE);
  if (!widened->validate(audience_of(issuer()), scopes, &*current)) return end_session(*widened);
  {
    auto lock = lock_state();
    if (!store(Stored::ready(prior.issuer, prior.client_id, *widened, prior.identity))) {
      state_.stored.reset();
      state_.pending_revocation = *widened;
      return std::unexpected(SyncError::sign_in_required());
    }
  }
  if (!prior.identity) return std::unexpected(SyncError::sign_in_required());
  return *prior.identity;
}

}  // namespace zevaved_host::credentials
