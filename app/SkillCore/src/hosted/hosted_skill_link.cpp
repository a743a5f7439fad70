// Writing and strictly parsing the app link of one hosted release.
#include "ruroz_skill_core/hosted/hosted_skill_link.h"

#include <QString>
#include <QUrl>
#include <array>
#include <optional>
#include <vector>

#include "../text_pieces.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

constexpr std::string_view kScheme = "zevaved";
constexpr std::string_view kHost = "hosted-skill";
constexpr std::string_view kPrefix = "zevaved://hosted-skill?";

struct Item {
  std::string_view name;
  std::optional<std::string_view> value;  // absent for an item without "="
};

}  // namespace

std::expected<HostedSkillLink, SyncFailure> HostedSkillLink::make(std::string_view publicationID,
                                                                  std::string_view releaseID) {
  if (!record_rules::canonicalID(publicationID) || !record_rules::canonicalID(releaseID))
    return std::unexpected(SyncFailure::protocolViolation());
  return HostedSkillLink(std::string(publicationID), std::string(releaseID));
}

HostedSkillLink HostedSkillLink::inert() { return HostedSkillLink(std::string(inertID), std::string(inertID)); }

std::string HostedSkillLink::url() const {
  return std::string(kPrefix) + "v=1&publicationId=" + publicationID_ + "&releaseId=" + releaseID_;
}

std::expected<HostedSkillLink, HostedLinkError> HostedSkillLink::parse(std::string_view address) {
  const auto refused = std::unexpected(HostedLinkError(LibraryError{std::string(unsupported)}));
  if (record_rules::bytes(address) > maximumBytes) return refused;

  const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode);
  if (!url.isValid()) return refused;
  if (url.scheme().toStdString() != kScheme || url.host(QUrl::FullyEncoded).toStdString() != kHost) return refused;
  if (!url.path(QUrl::FullyEncoded).isEmpty()) return refused;
  if (!url.userName(QUrl::FullyEncoded).isEmpty() || !url.password(QUrl::FullyEncoded).isEmpty() || url.port() != -1 ||
      url.hasFragment())
    return refused;
  // The parser may report the scheme and host in another case or decoded;
  // the written text must carry them exactly, with nothing (not even an
  // empty port) between the host and the query.
  if (!address.starts_with(kPrefix)) return refused;

  const std::string_view query = address.substr(kPrefix.size());
  const std::vector<std::string_view> pieces = text_pieces::split(query, '&');
  std::vector<Item> items;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;  // "a&&b" holds two items
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos)
      items.push_back({piece, std::nullopt});
    else
      items.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
  }
  if (items.size() != 3) return refused;

  std::array<const Item*, 3> named{};  // v, publicationId, releaseId
  constexpr std::array<std::string_view, 3> names = {"v", "publicationId", "releaseId"};
  for (const Item& item : items) {
    const auto at = std::ranges::find(names, item.name);
    if (at == names.end()) return refused;
    const Item*& slot = named[static_cast<std::size_t>(at - names.begin())];
    if (slot) return refused;
    slot = &item;
  }
  if (named[0]->value != std::string_view("1")) return refused;
  if (!named[1]->value || !named[2]->value) return refused;
  if (pieces.size() != 3) return refused;
  if (query.find('%') != std::string_view::npos) return refused;

  auto link = make(*named[1]->value, *named[2]->value);
  if (!link) return std::unexpected(HostedLinkError(link.error()));
  return std::move(*link);
}

}  // namespace ruroz
