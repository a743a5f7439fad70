// Publication summaries, addresses and entry owners.
#include "ruroz_skill_core/hosted/hosted_address.h"

#include <QStringList>
#include <array>

#include "../unicode_text.h"
#include "hosted_reading.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "web_address.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace {

namespace rules = record_rules;
using hosted_reading::refuse;
using unicode_text::same;

void putOptional(JSONValue::Object& o, const char* key, const std::optional<std::string>& text) {
  if (text) o.emplace(key, *text);
}

// The text of a member that is present and holds text.
std::optional<std::string> textMember(const SyncJSON& value, std::string_view key) {
  const SyncJSON* member = value.find(key);
  return member ? member->string() : std::nullopt;
}

bool nullMember(const SyncJSON& value, std::string_view key) {
  const SyncJSON* member = value.find(key);
  return member && member->isNull();
}

}  // namespace

// --- HostedPublicationSummary -----------------------------------------------

std::optional<std::string> HostedPublicationSummary::page() const {
  if (!canonicalUrl || !web_address::parse(*canonicalUrl)) return std::nullopt;
  return canonicalUrl;
}

std::optional<std::string> HostedPublicationSummary::pendingSlug() const {
  if (draftSlug && (!slug || *draftSlug != *slug)) return draftSlug;
  return std::nullopt;
}

std::span<const std::string_view> HostedPublicationSummary::fields() {
  static constexpr std::array<std::string_view, 8> keys = {
      "publicationId", "skillId", "status", "currentReleaseId", "slug", "draftSlug", "setupPublic", "canonicalUrl"};
  return keys;
}

SyncReadResult<HostedPublicationSummary> HostedPublicationSummary::fromWire(const SyncJSON& value,
                                                                            std::string_view origin) {
  ZV_TRY(HostedWire::keys(value, fields()));
  auto summary = ZV_TRY(SyncWireJSON::decode<HostedPublicationSummary>(value.data()));
  if (!rules::canonicalID(summary.publicationId) || !rules::canonicalID(summary.skillId)) return refuse();
  if (summary.status != "draft" && summary.status != "published" && summary.status != "withdrawn") return refuse();
  if (summary.currentReleaseId && !rules::canonicalID(*summary.currentReleaseId)) return refuse();
  if (!HostedAddress::slugs(value) || !HostedAddress::canonical(value, origin)) return refuse();
  return summary;
}

JSONValue HostedPublicationSummary::toJSONValue() const {
  JSONValue::Object o{
      {"publicationId", publicationId}, {"skillId", skillId}, {"status", status}, {"setupPublic", setupPublic}};
  putOptional(o, "currentReleaseId", currentReleaseId);
  putOptional(o, "slug", slug);
  putOptional(o, "draftSlug", draftSlug);
  putOptional(o, "canonicalUrl", canonicalUrl);
  return JSONValue(std::move(o));
}

RecordResult<HostedPublicationSummary> HostedPublicationSummary::read(const JSONValue& value) {
  RecordReader r(value);
  HostedPublicationSummary s;
  s.publicationId = r.text("publicationId");
  s.skillId = r.text("skillId");
  s.status = r.text("status");
  s.currentReleaseId = r.optionalText("currentReleaseId");
  s.slug = r.optionalText("slug");
  s.draftSlug = r.optionalText("draftSlug");
  s.setupPublic = r.boolean("setupPublic");
  s.canonicalUrl = r.optionalText("canonicalUrl");
  return r.finish(std::move(s));
}

bool HostedPublicationSummary::operator==(const HostedPublicationSummary& o) const {
  return same(publicationId, o.publicationId) && same(skillId, o.skillId) && same(status, o.status) &&
         same(currentReleaseId, o.currentReleaseId) && same(slug, o.slug) && same(draftSlug, o.draftSlug) &&
         setupPublic == o.setupPublic && same(canonicalUrl, o.canonicalUrl);
}

// --- HostedAddress ----------------------------------------------------------

bool HostedAddress::slugs(const SyncJSON& value) {
  if (!value.object()) return false;
  for (std::string_view key : {"slug", "draftSlug"}) {
    if (nullMember(value, key)) continue;
    const auto text = textMember(value, key);
    if (!text || rules::bytes(*text) > 64 || !rules::slug(*text)) return false;
  }
  return true;
}

bool HostedAddress::canonical(const SyncJSON& value, std::string_view origin) {
  const auto* object = value.object();
  if (!object || object->empty()) return false;
  if (nullMember(value, "canonicalUrl")) return true;
  const auto address = textMember(value, "canonicalUrl");
  if (!address || rules::bytes(*address) > 2048) return false;
  const auto slug = textMember(value, "slug");
  if (!slug) return false;
  // The handle between "/u/" and "/skills/" is the service's to choose.
  if (!address->starts_with(std::string(origin) + "/u/")) return false;
  if (!address->ends_with("/skills/" + *slug)) return false;
  return web_address::parse(*address).has_value();
}

SyncReadResult<HostedAddress> HostedAddress::fromWire(const SyncJSON& value, std::string_view origin) {
  ZV_TRY(HostedWire::keys(value, {"publicationId", "slug", "draftSlug", "setupPublic", "canonicalUrl"}));
  auto address = ZV_TRY(SyncWireJSON::decode<HostedAddress>(value.data()));
  if (!rules::canonicalID(address.publicationId) || !slugs(value) || !canonical(value, origin)) return refuse();
  return address;
}

JSONValue HostedAddress::toJSONValue() const {
  JSONValue::Object o{{"publicationId", publicationId}, {"setupPublic", setupPublic}};
  putOptional(o, "slug", slug);
  putOptional(o, "draftSlug", draftSlug);
  putOptional(o, "canonicalUrl", canonicalUrl);
  return JSONValue(std::move(o));
}

RecordResult<HostedAddress> HostedAddress::read(const JSONValue& value) {
  RecordReader r(value);
  HostedAddress a;
  a.publicationId = r.text("publicationId");
  a.slug = r.optionalText("slug");
  a.draftSlug = r.optionalText("draftSlug");
  a.setupPublic = r.boolean("setupPublic");
  a.canonicalUrl = r.optionalText("canonicalUrl");
  return r.finish(std::move(a));
}

bool HostedAddress::operator==(const HostedAddress& o) const {
  return same(publicationId, o.publicationId) && same(slug, o.slug) && same(draftSlug, o.draftSlug) &&
         setupPublic == o.setupPublic && same(canonicalUrl, o.canonicalUrl);
}

// --- GroupEntryOwner --------------------------------------------------------

std::string GroupEntryOwner::label() const {
  const auto* shared = std::get_if<Share>(&owner);
  if (!shared) return "Owned by group";
  if (!shared->sharedBy) return "Shared by a former member";
  const HostedAttribution& by = *shared->sharedBy;
  if (const auto url = by.profileUrl ? web_address::parse(*by.profileUrl) : std::nullopt) {
    // Path components as the platform counts them: a leading "/" is one,
    // empty pieces are dropped, each piece decoded.
    const QString path = url->path(QUrl::FullyDecoded);
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/'))) components.prepend(QStringLiteral("/"));
    if (components.size() == 3 && components[0] == QLatin1String("/") && components[1] == QLatin1String("u"))
      return "Shared by @" + components[2].toStdString();
  }
  return "Shared by " + by.displayName;
}

}  // namespace ruroz
