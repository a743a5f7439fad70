// The community catalogue client: the origin rule, the one GET every call
// makes, and the checks of each answer. Every check refuses the whole answer;
// nothing is repaired or skipped.
#include "ruroz_skill_core/community/community_client.h"

#include <QUrl>
#include <algorithm>
#include <charconv>
#include <set>

#include "../text_pieces.h"
#include "invalid_answer.h"
#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleTimeout = 12s;
constexpr auto kTotalTimeout = 15s;
constexpr std::int64_t kLargestRevision = 999'999'999'999'999;
constexpr std::int64_t kLatestSetupTime = 999'999'999'999;
constexpr std::size_t kLongestDisplayName = 1'000;
constexpr std::size_t kLongestSummary = 4'000;

using community_detail::invalid;

// The media type of a Content-Type field: the text before any parameter,
// without the spaces around it.
std::string mediaType(std::string_view field) {
  field = field.substr(0, field.find(';'));
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  return std::string(field);
}

// What a head says of the answer: none to go on and read the body.
std::optional<CommunityError> headRefusal(const network::Head& head, const QUrl& asked) {
  if (head.status == 0) return CommunityError::invalidResponse();
  if (head.url.isEmpty() || head.url != asked) return CommunityError::invalidResponse();
  switch (head.status) {
    case 200:
      break;
    case 404:
      return CommunityError::unavailable();
    case 413:
      return CommunityError::tooLarge();
    case 429:
      return CommunityError::rateLimited();
    default:
      if (head.status >= 300 && head.status <= 399) return CommunityError::invalidResponse();
      return CommunityError::service(head.status);
  }
  if (!head.contentType || mediaType(*head.contentType) != "application/json") return CommunityError::invalidResponse();
  if (head.declaredLength && *head.declaredLength > static_cast<std::int64_t>(CommunityClient::maximumBodyBytes))
    return CommunityError::tooLarge();
  return std::nullopt;
}

QString escaped(std::string_view text) {
  return QString::fromLatin1(
      QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

std::optional<std::int64_t> decimalValue(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool CommunityClient::setupHandle(std::string_view text) {
  static const record_rules::TextPattern rule("^[a-z0-9](?:[a-z0-9-]{0,37}[a-z0-9])?\\z");
  return rule.matches(text);
}

bool CommunityClient::setupsCursor(std::string_view text) {
  static const record_rules::TextPattern rule("^([1-9]|1[0-9]):[0-9]{1,12}:[a-z0-9](?:[a-z0-9-]{0,37}[a-z0-9])?\\z");
  return text.size() <= maximumCursorBytes && rule.matches(text);
}

bool CommunityClient::directoryCursor(std::string_view text) {
  static const record_rules::TextPattern rule("^[A-Za-z0-9_-]{4,400}\\z");
  return rule.matches(text);
}

std::expected<CommunityClient, CommunityError> CommunityClient::make(std::string_view origin,
                                                                     std::optional<std::string> extraCertificatePEM) {
  const QUrl url(QString::fromUtf8(origin.data(), static_cast<qsizetype>(origin.size())), QUrl::StrictMode);
  const auto refused = std::unexpected(CommunityError::invalidOrigin());
  if (!url.isValid()) return refused;
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()) return refused;
  if (origin.find('@') != std::string_view::npos) return refused;
  if (!url.path().isEmpty()) return refused;
  if (url.host().isEmpty()) return refused;
  // Qt lower-cases the scheme it parses; the rule compares the text as given.
  const bool https = origin.starts_with("https://");
  const bool loopback = network::loopbackAllowed() && network::isLoopbackOrigin(origin);
  if (!https && !loopback) return refused;
  return CommunityClient(std::string(origin), std::move(extraCertificatePEM));
}

std::expected<SyncJSON, CommunityFailure> CommunityClient::get(std::string_view path, const QueryItems& items,
                                                               std::stop_token stop) const {
  QString query;
  for (const auto& [name, value] : items) {
    if (!query.isEmpty()) query += '&';
    query += escaped(name) + '=' + escaped(value);
  }
  QUrl url(QString::fromStdString(origin_), QUrl::StrictMode);
  url.setPath(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), QUrl::StrictMode);
  if (!items.empty()) url.setQuery(query, QUrl::StrictMode);
  if (!url.isValid()) return std::unexpected(CommunityError::invalidResponse());

  network::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.idleTimeout = kIdleTimeout;
  request.totalTimeout = kTotalTimeout;
  request.bodyCap = maximumBodyBytes;
  request.extraCertificatePEM = extraCertificatePEM_;

  std::optional<CommunityError> refusal;
  auto response = network::get(
      request,
      [&](const network::Head& head) {
        refusal = headRefusal(head, url);
        return !refusal;
      },
      stop);
  if (!response) {
    if (response.error().kind == network::Failure::Kind::tooLarge) return std::unexpected(CommunityError::tooLarge());
    return std::unexpected(LibraryError{response.error().text});
  }
  if (refusal) return std::unexpected(*refusal);
  auto value = SyncJSON::fromText(response->body);
  if (!value) return std::unexpected(CommunityError::invalidResponse());
  return std::move(*value);
}

std::expected<void, CommunityError> CommunityClient::validate(const CommunitySetup& s) const {
  if (!setupHandle(s.handle)) return invalid();
  if (record_rules::bytes(s.displayName) > kLongestDisplayName) return invalid();
  if (record_rules::bytes(s.summary) > kLongestSummary) return invalid();
  if (s.revision < 1 || s.revision > kLargestRevision) return invalid();
  if (s.publishedAt < 0 || s.publishedAt > kLatestSetupTime) return invalid();
  if (s.url != origin_ + "/u/" + s.handle) return invalid();
  if (s.revisionURL != s.url + "?revision=" + decimal(s.revision)) return invalid();
  return {};
}

std::expected<void, CommunityError> CommunityClient::checkPage(const CommunityPage& page,
                                                               const std::optional<std::string>& requestCursor) const {
  if (page.version != 1) return invalid();
  if (page.setups.size() > setupsPerPage) return invalid();
  std::set<std::string_view> handles;
  for (const auto& s : page.setups)
    if (!handles.insert(s.handle).second) return invalid();
  if (page.nextCursor && (!setupsCursor(*page.nextCursor) || page.setups.empty() || page.truncated)) return invalid();
  for (const auto& s : page.setups)
    if (auto checked = validate(s); !checked) return checked;
  if (page.nextCursor) {
    const auto next = text_pieces::split(*page.nextCursor, ':');
    std::int64_t previous = 0;
    if (requestCursor) previous = decimalValue(text_pieces::split(*requestCursor, ':').front()).value_or(-1);
    const auto& last = page.setups.back();
    if (decimalValue(next[0]) != previous + 1 || next[1] != decimal(last.publishedAt) || next[2] != last.handle)
      return invalid();
  }
  return {};
}

std::expected<void, CommunityFailure> CommunityClient::checkReferences(const CommunityReferences& answer,
                                                                       const CommunitySetup& asked) const {
  const auto refused = std::unexpected(CommunityFailure(CommunityError::invalidResponse()));
  if (answer.version != 1) return refused;
  if (answer.setup != asked) return refused;
  if (!record_rules::contentDigest(answer.sourceHash)) return refused;
  if (answer.references.size() > referencesPerAnswer) return refused;
  std::set<std::string> ids;
  for (const auto& r : answer.references)
    if (!ids.insert(r.id()).second) return refused;
  for (const auto& r : answer.references)
    if (auto link = r.handoff(); !link) return std::unexpected(link.error());
  return {};
}

std::expected<CommunityPage, CommunityFailure> CommunityClient::setups(const std::string& query,
                                                                       const std::optional<std::string>& cursor,
                                                                       std::stop_token stop) const {
  if (record_rules::characters(query) > maximumQueryCharacters) return invalid();
  if (cursor && !setupsCursor(*cursor)) return invalid();
  QueryItems items{{"query", query}, {"limit", decimal(setupsPerPage)}};
  if (cursor) items.emplace_back("cursor", *cursor);
  auto value = get(setupsPath, items, stop);
  if (!value) return std::unexpected(value.error());
  auto page = CommunityPage::read(*value);
  if (!page) return invalid();
  if (auto checked = checkPage(*page, cursor); !checked) return std::unexpected(checked.error());
  return std::move(*page);
}

std::expected<CommunityReferences, CommunityFailure> CommunityClient::references(const CommunitySetup& setup,
                                                                                 std::stop_token stop) const {
  if (auto checked = validate(setup); !checked) return std::unexpected(checked.error());
  auto value =
      get(std::string(setupsPath) + "/" + setup.handle + "/references", {{"revision", decimal(setup.revision)}}, stop);
  if (!value) return std::unexpected(value.error());
  auto answer = CommunityReferences::read(*value);
  if (!answer) return invalid();
  if (auto checked = checkReferences(*answer, setup); !checked) return std::unexpected(checked.error());
  return std::move(*answer);
}

}  // namespace ruroz
