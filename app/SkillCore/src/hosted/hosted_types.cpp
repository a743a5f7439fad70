// Published releases and attributions: plain JSON forms and strict readers.
#include "ruroz_skill_core/hosted/hosted_types.h"

#include "../unicode_text.h"
#include "hosted_reading.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "web_address.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace rules = record_rules;
using hosted_reading::refuse;
using unicode_text::same;

// --- HostedAttribution ------------------------------------------------------

SyncReadResult<HostedAttribution> HostedAttribution::fromWire(const SyncJSON& value) {
  ZV_TRY(HostedWire::keys(value, {"displayName", "profileUrl"}));
  ZV_TRY(HostedWire::isPublic(value));
  auto attribution = ZV_TRY(SyncWireJSON::decode<HostedAttribution>(value.data()));
  const std::size_t name = rules::scalars(attribution.displayName);
  if (name < 1 || name > 100) return refuse();
  if (value.find("profileUrl")->isNull()) return attribution;
  // Any scheme will do ("mailto:" included); a bare host and path will not.
  const std::string& profile = attribution.profileUrl.value_or("");
  const std::size_t length = rules::scalars(profile);
  if (length < 1 || length > 2048) return refuse();
  const auto url = web_address::parse(profile);
  if (!url || url->scheme().isEmpty()) return refuse();
  return attribution;
}

JSONValue HostedAttribution::toJSONValue() const {
  JSONValue::Object o{{"displayName", displayName}};
  if (profileUrl) o.emplace("profileUrl", *profileUrl);
  return JSONValue(std::move(o));
}

RecordResult<HostedAttribution> HostedAttribution::read(const JSONValue& value) {
  RecordReader r(value);
  HostedAttribution a;
  a.displayName = r.text("displayName");
  a.profileUrl = r.optionalText("profileUrl");
  return r.finish(std::move(a));
}

bool HostedAttribution::operator==(const HostedAttribution& o) const {
  return same(displayName, o.displayName) && same(profileUrl, o.profileUrl);
}

// --- HostedRelease ----------------------------------------------------------

HostedSkillLink HostedRelease::link() const {
  if (auto made = HostedSkillLink::make(publicationId, releaseId)) return *made;
  return HostedSkillLink::inert();
}

SyncReadResult<HostedRelease> HostedRelease::fromWire(const SyncJSON& value) {
  ZV_TRY(HostedWire::keys(value, {"publicationId", "releaseId", "title", "summary", "license", "sourceCredit",
                                  "publisher", "bundleHash", "publishedAt"}));
  ZV_TRY(HostedWire::isPublic(value));
  auto release = ZV_TRY(SyncWireJSON::decode<HostedRelease>(value.data()));
  if (!rules::canonicalID(release.publicationId) || !rules::canonicalID(release.releaseId) ||
      !HostedWire::hash(release.bundleHash) || !HostedWire::date(release.publishedAt))
    return refuse();
  ZV_TRY(HostedWire::metadata(release.title, release.summary, release.license, release.sourceCredit));
  // The publisher is checked as an attribution of its own; the record keeps
  // the value decoded with the release, which then equals it.
  ZV_TRY(HostedAttribution::fromWire(*value.find("publisher")));
  return release;
}

JSONValue HostedRelease::toJSONValue() const {
  JSONValue::Object o{{"publicationId", publicationId},
                      {"releaseId", releaseId},
                      {"title", title},
                      {"summary", summary},
                      {"license", license},
                      {"publisher", publisher.toJSONValue()},
                      {"bundleHash", bundleHash},
                      {"publishedAt", publishedAt}};
  if (sourceCredit) o.emplace("sourceCredit", *sourceCredit);
  return JSONValue(std::move(o));
}

RecordResult<HostedRelease> HostedRelease::read(const JSONValue& value) {
  RecordReader r(value);
  HostedRelease h;
  h.publicationId = r.text("publicationId");
  h.releaseId = r.text("releaseId");
  h.title = r.text("title");
  h.summary = r.text("summary");
  h.license = r.text("license");
  h.sourceCredit = r.optionalText("sourceCredit");
  h.publisher = r.record<HostedAttribution>("publisher", &HostedAttribution::read);
  h.bundleHash = r.text("bundleHash");
  h.publishedAt = r.text("publishedAt");
  return r.finish(std::move(h));
}

bool HostedRelease::operator==(const HostedRelease& o) const {
  return same(publicationId, o.publicationId) && same(releaseId, o.releaseId) && same(title, o.title) &&
         same(summary, o.summary) && same(license, o.license) && same(sourceCredit, o.sourceCredit) &&
         publisher == o.publisher && same(bundleHash, o.bundleHash) && same(publishedAt, o.publishedAt);
}

}  // namespace ruroz
