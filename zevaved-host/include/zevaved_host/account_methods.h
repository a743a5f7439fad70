#pragma once
// The account and credential-store methods the router answers itself: sign-in
// attempts (begin, wait, cancel, upgrade), sign-out, the account status, and
// choosing, resetting and unlocking the credential store.
#include <array>
#include <expected>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::array<std::string_view, 9> ACCOUNT_METHODS = {
    "auth.status",        "auth.login.begin", "auth.login.wait", "auth.login.cancel", "auth.upgrade.begin",
    "auth.logout",        "vault.select",     "vault.reset",     "vault.unlock",
};

inline constexpr std::string_view DEVICE_NAME_TOO_LONG_TEXT = "device names are at most 100 characters";
inline constexpr std::string_view UNKNOWN_GRANT_TEXT = "unknown grant {}";
inline constexpr std::string_view UNKNOWN_MODE_TEXT = "unknown mode {}";
inline constexpr std::string_view PUBLISHING_NEEDS_BROWSER_TEXT =
    "publishing needs a browser sign-in (device codes never grant it)";
inline constexpr std::string_view ONLY_PUBLISHING_TEXT = "only the publishing grant can be added";
inline constexpr std::string_view CAN_ALREADY_PUBLISH_TEXT = "this device can already publish";
inline constexpr std::string_view NOT_REMOVED_LOCALLY_TEXT = "{}; local sign-in could not be removed";
inline constexpr std::string_view VAULT_KIND_TEXT = "kind is passphrase or platform";
inline constexpr std::string_view CONFIRMATION_REQUIRED_TEXT = "confirmation is required";
inline constexpr std::string_view RESET_CONFIRMATION = "destroy-local-credentials";
inline constexpr std::string_view SIGN_OUT_FIRST_TEXT = "sign out first: credentials are not moved between vaults";
inline constexpr std::string_view NOT_CONFIRMED_EMPTY_TEXT =
    "the current credential store cannot be confirmed empty; unlock or reach it and sign out, or run `zevaved auth "
    "vault reset`";
inline constexpr std::string_view GITHUB_NOT_REMOVED_TEXT = "the stored GitHub token could not be removed: {}";

// One of ACCOUNT_METHODS. `params` is taken by value: `vault.unlock` wipes
// the passphrase out of it.
std::expected<zevaved_contracts::json::Value, RpcError> answer_account_method(Shared& shared, std::string_view method,
                                                                             zevaved_contracts::json::Value& params);

// Switches the profile's credential store kind ("passphrase" or "platform")
// while signed out with an empty store; the next host uses it.
std::expected<void, RpcError> select_vault(credentials::Coordinator& coordinator, const HostIdentity& identity,
                                           std::string_view kind);

}  // namespace zevaved_host::service
