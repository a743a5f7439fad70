// The account configuration, the authorization address check, the grants and
// the signed-in identity.
#include "ruroz_native_account/account_configuration.h"

#include <QByteArray>
#include <cstdlib>
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/loopback.h"

namespace ruroz {

namespace {

constexpr std::string_view kAuthorizePath = "/native/authorize";
constexpr std::string_view kRequestItem = "request";
constexpr std::size_t kRequestMin = 32;
constexpr std::size_t kRequestMax = 2048;

// An address as written, cut into its components the way RFC 3986's
// reference grammar cuts it. QUrl lower-cases the scheme and host while
// parsing, and the check compares both as written.
struct WrittenAddress {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;

  explicit WrittenAddress(std::string_view s) {
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
      fragment = s.substr(hash + 1);
      s = s.substr(0, hash);
    }
    if (auto mark = s.find('?'); mark != std::string_view::npos) {
      query = s.substr(mark + 1);
      s = s.substr(0, mark);
    }
    if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0 &&
                                  s.substr(0, colon).find('/') == std::string_view::npos) {
      scheme = s.substr(0, colon);
      s = s.substr(colon + 1);
    }
    if (s.starts_with("//")) {
      s.remove_prefix(2);
      const auto end = s.find('/');
      authority = s.substr(0, end);
      s = end == std::string_view::npos ? std::string_view() : s.substr(end);
    }
    path = s;
  }

  bool hasUserInfo() const { return authority && authority->find('@') != std::string_view::npos; }

  std::optional<std::string_view> host() const {
    if (!authority) return std::nullopt;
    std::string_view h = *authority;
    if (auto at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
    if (h.starts_with('[')) {
      const auto close = h.find(']');
      return close == std::string_view::npos ? h : h.substr(0, close + 1);
    }
    return h.substr(0, h.rfind(':'));
  }
};

std::string percentDecoded(std::string_view text) {
  return QByteArray::fromPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

bool requestToken(std::string_view value) {
  if (value.size() < kRequestMin || value.size() > kRequestMax) return false;
  for (char c : value) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

QUrl withPath(QUrl url, std::string_view component) {
  QString path = url.path();
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + QString::fromUtf8(component.data(), static_cast<qsizetype>(component.size())));
  return url;
}

}  // namespace

AccountConfiguration::AccountConfiguration(MacBuildEnvironment environment, bool enabled)
    : issuer_(QUrl(QString::fromStdString(environment.origin()), QUrl::StrictMode)),
      issuerText_(environment.origin()),
      enabled_(enabled) {}

AccountConfiguration AccountConfiguration::production(bool enabled) {
  AccountConfiguration configuration(MacBuildEnvironment::production, enabled);
  const char* allow = std::getenv("ZEVAVED_ALLOW_LOOPBACK_ISSUER");
  const char* test = std::getenv("ZEVAVED_TEST_ISSUER");
  if (!allow || std::string_view(allow) != "1" || !test) return configuration;
  std::string_view origin(test);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  if (!zevaved_contracts::is_loopback_origin(origin)) return configuration;
  configuration.issuerText_ = std::string(origin);
  configuration.issuer_ = QUrl(QString::fromStdString(configuration.issuerText_), QUrl::StrictMode);
  return configuration;
}

QUrl AccountConfiguration::apiRoot() const { return withPath(issuer_, "api/native/v1"); }

const QUrl& AccountConfiguration::managementURL() {
  static const QUrl url = withPath(
      QUrl(QString::fromStdString(MacBuildEnvironment(MacBuildEnvironment::production).origin()), QUrl::StrictMode),
      "account");
  return url;
}

std::expected<QUrl, AccountFailure> AccountConfiguration::validateAuthorizationURL(std::string_view address) const {
  const auto refuse = std::unexpected(AccountFailure::invalidResponse);
  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  if (!url.isValid()) return refuse;
  const WrittenAddress written(address);
  const WrittenAddress issuer(issuerText_);
  if (written.scheme != issuer.scheme) return refuse;
  if (written.host() != issuer.host()) return refuse;
  if (url.port() != issuer_.port()) return refuse;
  if (written.hasUserInfo() || written.fragment) return refuse;
  if (written.path != kAuthorizePath) return refuse;
  if (!written.query || written.query->find('&') != std::string_view::npos) return refuse;
  const std::string_view item = *written.query;
  const auto equals = item.find('=');
  if (percentDecoded(item.substr(0, equals)) != kRequestItem) return refuse;
  const std::string value = equals == std::string_view::npos ? std::string() : percentDecoded(item.substr(equals + 1));
  if (!requestToken(value)) return refuse;
  return url;
}

std::optional<QUrl> AccountConfiguration::groupWebURL(const QUrl& issuer, const GroupWebHandoff& handoff) {
  // The issuer is taken as its own components, never resolved against a base.
  if (!issuer.isValid() || issuer.isRelative()) return std::nullopt;
  // The ids go into a path set as already-encoded text, so a final line
  // break (which a "$" pattern lets through) must not pass.
  auto id = [](const std::string& text) { return record_rules::canonicalIDInAddress(text); };
  QUrl url = issuer;
  std::string path;
  if (const auto* group = std::get_if<GroupWebHandoff::Group>(&handoff.value)) {
    if (!id(group->groupID)) return std::nullopt;
    path = "/groups/" + group->groupID;
  } else if (const auto* collection = std::get_if<GroupWebHandoff::Collection>(&handoff.value)) {
    if (!id(collection->key.groupID()) || !id(collection->key.collectionID())) return std::nullopt;
    path = collection->key.path();
  } else {
    path = "/groups";
    url.setQuery(QStringLiteral("view=mine"), QUrl::StrictMode);
  }
  url.setPath(QString::fromStdString(path), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::string_view rawValue(AccountGrant grant) { return grant == AccountGrant::standard ? "standard" : "publishing"; }

std::optional<AccountGrant> accountGrantFrom(std::string_view raw) {
  for (auto grant : {AccountGrant::standard, AccountGrant::publishing})
    if (rawValue(grant) == raw) return grant;
  return std::nullopt;
}

RecordResult<AccountGrant> readAccountGrant(const JSONValue& value) {
  const auto text = value.string();
  if (!text) return std::unexpected(RecordError{"(not a string)"});
  if (auto grant = accountGrantFrom(*text)) return *grant;
  return std::unexpected(RecordError{"(not a grant)"});
}

std::vector<std::string> scopes(AccountGrant grant) {
  std::vector<std::string> list(AccountConfiguration::scopes.begin(), AccountConfiguration::scopes.end());
  if (grant == AccountGrant::publishing) list.emplace_back("skills:publish");
  return list;
}

std::string NativeAccountIdentity::toJSON() const {
  return JSONValue::writeObject({{"accountId", accountId}, {"displayName", displayName}, {"status", status}})
      .value_or("{}");
}

RecordResult<NativeAccountIdentity> NativeAccountIdentity::read(const JSONValue& value) {
  RecordReader r(value);
  NativeAccountIdentity identity;
  identity.accountId = r.text("accountId");
  identity.displayName = r.text("displayName");
  identity.status = r.text("status");
  return r.finish(std::move(identity));
}

}  // namespace ruroz
