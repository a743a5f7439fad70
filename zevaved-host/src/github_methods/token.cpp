// The profile's GitHub token: reading the stored secret, and the three token
// methods. They run in the dispatcher, under the shared-state lock, so a
// set and a clear never interleave.
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/github.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/params.h"
#include "zevaved_host/vault.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
using credentials::VaultError;

namespace {

std::shared_ptr<credentials::Vault> github_store(const HostIdentity& host) {
  return vault::for_secret(host.profile, host.state_dir, vault::GITHUB_SECRET);
}

// A store that holds nothing by its nature: the Unavailable store of a
// passphrase-vault profile, and a keyring in a session without a Secret
// Service (which counts as empty, so that such a profile still works).
bool holds_nothing(const credentials::Vault& store, const VaultError& error) {
  return store.describe() == "unavailable" || error.kind == VaultError::Kind::Absent;
}

// {"login":…,"token":…}, compact, in that order.
std::string secret_text(std::string_view login, std::string_view token) {
  json::Value secret = json::Value::object();
  secret.add("login", login).add("token", token);
  return json::write(secret);
}

json::Value not_stored() {
  json::Value out = json::Value::object();
  out.add("stored", false);
  return out;
}

}  // namespace

std::expected<std::optional<json::Value>, RpcError> load_github_secret(const HostIdentity& host) {
  auto store = github_store(host);
  auto loaded = store->load();
  if (!loaded) {
    if (holds_nothing(*store, loaded.error())) return std::nullopt;
    return std::unexpected(
        RpcError(code::SECURE_STORAGE, zevaved_contracts::fill(TOKEN_NOT_READ_TEXT, {loaded.error().text()})));
  }
  if (!*loaded) return std::nullopt;
  auto secret = json::parse(**loaded);
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

std::expected<std::optional<std::string>, RpcError> github_token(const HostIdentity& host) {
  auto secret = ZV_TRY(load_github_secret(host));
  const json::Value* token = secret && secret->is_object() ? secret->find("token") : nullptr;
  if (!token || !token->is_string()) return std::nullopt;
  return token->as_string();
}

bool has_space_or_control(std::string_view text) {
  while (!text.empty()) {
    const auto d = zevaved_contracts::decode_utf8(text);
    if (!d) return false;  // a JSON string is UTF-8; nothing else reaches here
    const char32_t cp = d->value;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || zevaved_core::manage::text::white_space(cp)) return true;
    text.remove_prefix(d->length);
  }
  return false;
}

std::expected<json::Value, RpcError> github_token_status(Shared& shared) {
  auto secret = ZV_TRY(load_github_secret(shared.identity));
  if (!secret) return not_stored();
  const json::Value* login = secret->is_object() ? secret->find("login") : nullptr;
  json::Value out = json::Value::object();
  out.add("login", login ? *login : json::Value()).add("stored", true);
  return out;
}

std::expected<json::Value, RpcError> github_token_set(Shared& shared, const json::Value& params) {
  const std::string given = ZV_TRY(required_str(params, "token"));
  const std::string_view token = zevaved_core::manage::text::trim(given);
  if (token.empty() || token.size() > MAX_TOKEN_BYTES || has_space_or_control(token))
    return std::unexpected(RpcError::invalid_input(INVALID_TOKEN_TEXT));

  auto login = github::GitHub::create().login(token);
  if (!login) return std::unexpected(github_token_check(std::move(login).error()));

  if (auto saved = github_store(shared.identity)->save(secret_text(*login, token)); !saved)
    return std::unexpected(
        RpcError(code::UNSUPPORTED, zevaved_contracts::fill(text::TOKEN_NOT_STORED, {saved.error().text()})));
  emit_status_changed(shared, {"library"}, "github.token.set");
  json::Value out = json::Value::object();
  out.add("login", *login).add("stored", true);
  return out;
}

std::expected<json::Value, RpcError> github_token_clear(Shared& shared) {
  auto store = github_store(shared.identity);
  if (auto cleared = store->clear(); !cleared && !holds_nothing(*store, cleared.error()))
    return std::unexpected(RpcError(code::SECURE_STORAGE, cleared.error().text()));
  emit_status_changed(shared, {"library"}, "github.token.clear");
  return not_stored();
}

}  // namespace zevaved_host::service
