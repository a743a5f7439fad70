#pragma once
// Which service the app belongs to, the check an authorization address from
// the host must pass before anything is opened, the two kinds of sign-in and
// the signed-in account as the views show it. The host runs the OAuth
// exchange; the app only checks and opens the consent page it is handed.
#include <QUrl>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/group_sync/group_collection.h"

namespace ruroz {

// A page of the service's website that group matters are handed off to.
struct GroupWebHandoff {
  struct Group {
    std::string groupID;
    bool operator==(const Group&) const = default;
  };
  struct Collection {
    GroupCollectionKey key;
    bool operator==(const Collection&) const = default;
  };
  // The list of the account's own groups.
  struct Memberships {
    bool operator==(const Memberships&) const = default;
  };
  std::variant<Group, Collection, Memberships> value;
  bool operator==(const GroupWebHandoff&) const = default;
};

class AccountConfiguration {
 public:
  // The app's own OAuth client; no flow sends it, the host signs in with its own.
  static constexpr std::string_view clientID = "spqxiba-adkxh-s2";
  static constexpr std::array<std::string_view, 6> scopes{"account:read", "devices:read", "devices:manage",
                                                          "skills:read",  "skills:write", "groups:read"};

  AccountConfiguration(MacBuildEnvironment environment, bool enabled);
  // The production environment's origin, except that while
  // ZEVAVED_ALLOW_LOOPBACK_ISSUER is "1" a loopback origin in
  // ZEVAVED_TEST_ISSUER takes its place, so that the app can run against a
  // test service. Any other value of either variable changes nothing.
  static AccountConfiguration production(bool enabled);

  const QUrl& issuer() const { return issuer_; }
  bool enabled() const { return enabled_; }
  QUrl apiRoot() const;
  // The production service's account page, whatever the issuer.
  static const QUrl& managementURL();

  // The consent page's address from the host, parsed strictly without a base,
  // on the issuer's own scheme, host and port (compared as written: a host in
  // other letter case or an explicit default port is a different address),
  // without user, password or fragment, at the path "/native/authorize" with
  // one query item "request" of 32 to 2048 URL-safe base64 characters.
  // Anything else is invalidResponse.
  std::expected<QUrl, AccountFailure> validateAuthorizationURL(std::string_view address) const;

  // The website page of a hand-off on the issuer: its path replaced by the
  // page's ("/groups/<id>", "/groups/<id>/collections/<id>", "/groups" with
  // the query "view=mine"), every other component kept. None when an id is
  // not a canonical id without a final line break, or the issuer does not
  // form an address.
  std::optional<QUrl> groupWebURL(const GroupWebHandoff& handoff) const { return groupWebURL(issuer_, handoff); }
  static std::optional<QUrl> groupWebURL(const QUrl& issuer, const GroupWebHandoff& handoff);

 private:
  QUrl issuer_;
  std::string issuerText_;
  bool enabled_;
};

enum class AccountGrant { standard, publishing };

std::string_view rawValue(AccountGrant grant);
// Exact raw values only.
std::optional<AccountGrant> accountGrantFrom(std::string_view raw);
RecordResult<AccountGrant> readAccountGrant(const JSONValue& value);
// The configuration's scopes, and for publishing "skills:publish" after them.
std::vector<std::string> scopes(AccountGrant grant);

struct NativeAccountIdentity {
  std::string accountId;
  std::string displayName;
  std::string status;

  // {"accountId", "displayName", "status"} in that order.
  std::string toJSON() const;
  static RecordResult<NativeAccountIdentity> read(const JSONValue& value);
  bool operator==(const NativeAccountIdentity&) const = default;
};

}  // namespace ruroz
