// The identity, metadata, cloud and exchange records: readers by the shared
// record rules, writers, and the two checks the cloud's data must pass.
#include "ruroz_skill_core/sync/sync_types.h"

#include <QUuid>

#include "../unicode_text.h"
#include "ruroz_skill_core/sync/source_address.h"
#include "zevaved_core/sync/wire.h"
#include "../records/record_forms.h"

namespace ruroz {

namespace {

using record_forms::putOptional;
using record_forms::orNull;
using record_forms::violation;

using unicode_text::same;

// Present texts must not be empty and stay within the limit.
bool withinLimit(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return true;
  const std::size_t n = unicode_text::characters(*text);
  return n >= 1 && n <= limit;
}

}  // namespace

bool hasScheme(std::string_view url) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (url.empty() || !letter(url[0])) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// --- SyncID -----------------------------------------------------------------

bool SyncID::valid(std::string_view id) { return zevaved_core::sync::wire::valid_id(id); }

std::string SyncID::create() {
  // The host's maker reads the system's entropy source; should that fail,
  // Qt's generator (its own random source) still gives a version-4 id.
  if (auto id = zevaved_core::sync::wire::new_id()) return std::move(*id);
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// --- SyncAccount ------------------------------------------------------------

std::expected<SyncAccount, SyncFailure> SyncAccount::create(std::string accountID, std::string deviceID) {
  if (!SyncID::valid(accountID) || !SyncID::valid(deviceID)) return violation();
  SyncAccount a;
  a.accountID_ = std::move(accountID);
  a.deviceID_ = std::move(deviceID);
  return a;
}

JSONValue SyncAccount::toJSONValue() const {
  return JSONValue::object({{"accountID", accountID_}, {"deviceID", deviceID_}});
}

RecordResult<SyncAccount> SyncAccount::read(const JSONValue& value) {
  RecordReader r(value);
  SyncAccount a;
  a.accountID_ = r.text("accountID");
  a.deviceID_ = r.text("deviceID");
  return r.finish(std::move(a));
}

bool SyncAccount::operator==(const SyncAccount& o) const {
  return same(accountID_, o.accountID_) && same(deviceID_, o.deviceID_);
}

// --- SyncBase ---------------------------------------------------------------

JSONValue SyncBase::toJSONValue() const {
  return JSONValue::object({{"version", version_}, {"revisionId", orNull(revisionId_)}});
}

RecordResult<SyncBase> SyncBase::read(const JSONValue& value) {
  RecordReader r(value);
  const auto version = r.integer("version");
  auto revision = r.optionalText("revisionId");
  return r.finish(SyncBase(version, std::move(revision)));
}

bool SyncBase::operator==(const SyncBase& o) const { return version_ == o.version_ && same(revisionId_, o.revisionId_); }

// --- SyncProvenance and SyncMetadata ----------------------------------------

JSONValue SyncProvenance::toJSONValue() const {
  return JSONValue::object({{"sourceUrl", orNull(sourceUrl)},
                            {"author", orNull(author)},
                            {"license", orNull(license)},
                            {"upstreamRevision", orNull(upstreamRevision)},
                            {"copiedFromSkillId", orNull(copiedFromSkillId)}});
}

RecordResult<SyncProvenance> SyncProvenance::read(const JSONValue& value) {
  RecordReader r(value);
  SyncProvenance p;
  p.sourceUrl = r.optionalText("sourceUrl");
  p.author = r.optionalText("author");
  p.license = r.optionalText("license");
  p.upstreamRevision = r.optionalText("upstreamRevision");
  p.copiedFromSkillId = r.optionalText("copiedFromSkillId");
  return r.finish(std::move(p));
}

bool SyncProvenance::operator==(const SyncProvenance& o) const {
  return same(sourceUrl, o.sourceUrl) && same(author, o.author) && same(license, o.license) &&
         same(upstreamRevision, o.upstreamRevision) && same(copiedFromSkillId, o.copiedFromSkillId);
}

std::expected<void, SyncFailure> SyncMetadata::validate() const {
  const std::size_t name = unicode_text::characters(displayName);
  if (name < 1 || name > 100) return violation();
  if (unicode_text::characters(description) > 1024) return violation();
  const auto& p = provenance;
  if (!withinLimit(p.sourceUrl, 2048) || !withinLimit(p.author, 200) || !withinLimit(p.license, 500) ||
      !withinLimit(p.upstreamRevision, 200))
    return violation();
  if (p.copiedFromSkillId && !SyncID::valid(*p.copiedFromSkillId)) return violation();
  if (p.sourceUrl && !hasScheme(*p.sourceUrl)) return violation();
  return {};
}

JSONValue SyncMetadata::toJSONValue() const {
  return JSONValue::object(
      {{"displayName", displayName}, {"description", description}, {"provenance", provenance.toJSONValue()}});
}

RecordResult<SyncMetadata> SyncMetadata::read(const JSONValue& value) {
  RecordReader r(value);
  SyncMetadata m;
  m.displayName = r.text("displayName");
  m.description = r.text("description");
  m.provenance = r.record<SyncProvenance>("provenance", &SyncProvenance::read);
  return r.finish(std::move(m));
}

bool SyncMetadata::operator==(const SyncMetadata& o) const {
  return same(displayName, o.displayName) && same(description, o.description) && provenance == o.provenance;
}

// --- SyncOwner, SyncCloudSkill, SyncRevision, SyncConflict ------------------

JSONValue SyncOwner::toJSONValue() const {
  JSONValue::Object o{{"kind", kind}};
  putOptional(o, "accountId", accountId);
  putOptional(o, "groupId", groupId);
  return JSONValue(std::move(o));
}

RecordResult<SyncOwner> SyncOwner::read(const JSONValue& value) {
  RecordReader r(value);
  SyncOwner o;
  o.kind = r.text("kind");
  o.accountId = r.optionalText("accountId");
  o.groupId = r.optionalText("groupId");
  return r.finish(std::move(o));
}

bool SyncOwner::operator==(const SyncOwner& o) const {
  return same(kind, o.kind) && same(accountId, o.accountId) && same(groupId, o.groupId);
}

std::expected<void, SyncFailure> SyncCloudSkill::validate(const SyncAccount& account) const {
  if (!SyncID::valid(skillId) || !SyncID::valid(currentRevisionId)) return violation();
  if (version < 1 || version > 2'147'483'647) return violation();
  if (owner.kind != "account" || !owner.accountId) return violation();
  if (*owner.accountId != account.accountID() || owner.groupId) return violation();
  if (state == "deleted") {
    if (!deletedAt || !restoreUntil) return violation();
  } else if (state == "active") {
    if (deletedAt || restoreUntil) return violation();
  } else {
    return violation();
  }
  return metadata.validate();
}

JSONValue SyncCloudSkill::toJSONValue() const {
  JSONValue::Object o{{"skillId", skillId},
                      {"owner", owner.toJSONValue()},
                      {"version", version},
                      {"metadata", metadata.toJSONValue()},
                      {"currentRevisionId", currentRevisionId},
                      {"state", state},
                      {"updatedAt", updatedAt}};
  putOptional(o, "deletedAt", deletedAt);
  putOptional(o, "restoreUntil", restoreUntil);
  return JSONValue(std::move(o));
}

RecordResult<SyncCloudSkill> SyncCloudSkill::read(const JSONValue& value) {
  RecordReader r(value);
  SyncCloudSkill s;
  s.skillId = r.text("skillId");
  s.owner = r.record<SyncOwner>("owner", &SyncOwner::read);
  s.version = r.integer("version");
  s.metadata = r.record<SyncMetadata>("metadata", &SyncMetadata::read);
  s.currentRevisionId = r.text("currentRevisionId");
  s.state = r.text("state");
  s.deletedAt = r.optionalText("deletedAt");
  s.restoreUntil = r.optionalText("restoreUntil");
  s.updatedAt = r.text("updatedAt");
  return r.finish(std::move(s));
}

bool SyncCloudSkill::operator==(const SyncCloudSkill& o) const {
  return same(skillId, o.skillId) && owner == o.owner && version == o.version && metadata == o.metadata &&
         same(currentRevisionId, o.currentRevisionId) && same(state, o.state) && same(deletedAt, o.deletedAt) &&
         same(restoreUntil, o.restoreUntil) && same(updatedAt, o.updatedAt);
}

JSONValue SyncRevision::toJSONValue() const {
  JSONValue::Object o{{"revisionId", revisionId},
                      {"skillId", skillId},
                      {"bundleHash", bundleHash},
                      {"createdAt", createdAt},
                      {"createdByAccountId", createdByAccountId},
                      {"metadata", metadata.toJSONValue()},
                      {"state", state}};
  putOptional(o, "baseRevisionId", baseRevisionId);
  putOptional(o, "restoredFromRevisionId", restoredFromRevisionId);
  return JSONValue(std::move(o));
}

RecordResult<SyncRevision> SyncRevision::read(const JSONValue& value) {
  RecordReader r(value);
  SyncRevision v;
  v.revisionId = r.text("revisionId");
  v.skillId = r.text("skillId");
  v.baseRevisionId = r.optionalText("baseRevisionId");
  v.bundleHash = r.text("bundleHash");
  v.createdAt = r.text("createdAt");
  v.createdByAccountId = r.text("createdByAccountId");
  v.metadata = r.record<SyncMetadata>("metadata", &SyncMetadata::read);
  v.state = r.text("state");
  v.restoredFromRevisionId = r.optionalText("restoredFromRevisionId");
  return r.finish(std::move(v));
}

bool SyncRevision::operator==(const SyncRevision& o) const {
  return same(revisionId, o.revisionId) && same(skillId, o.skillId) && same(baseRevisionId, o.baseRevisionId) &&
         same(bundleHash, o.bundleHash) && same(createdAt, o.createdAt) &&
         same(createdByAccountId, o.createdByAccountId) && metadata == o.metadata && same(state, o.state) &&
         same(restoredFromRevisionId, o.restoredFromRevisionId);
}

JSONValue SyncConflict::toJSONValue() const {
  JSONValue::Object o{{"conflictId", conflictId},
                      {"skillId", skillId},
                      {"candidateRevisionId", candidateRevisionId},
                      {"observedVersion", observedVersion},
                      {"createdAt", createdAt},
                      {"retainUntil", retainUntil},
                      {"status", status}};
  putOptional(o, "baseRevisionId", baseRevisionId);
  return JSONValue(std::move(o));
}

RecordResult<SyncConflict> SyncConflict::read(const JSONValue& value) {
  RecordReader r(value);
  SyncConflict c;
  c.conflictId = r.text("conflictId");
  c.skillId = r.text("skillId");
  c.candidateRevisionId = r.text("candidateRevisionId");
  c.baseRevisionId = r.optionalText("baseRevisionId");
  c.observedVersion = r.integer("observedVersion");
  c.createdAt = r.text("createdAt");
  c.retainUntil = r.text("retainUntil");
  c.status = r.text("status");
  return r.finish(std::move(c));
}

bool SyncConflict::operator==(const SyncConflict& o) const {
  return same(conflictId, o.conflictId) && same(skillId, o.skillId) &&
         same(candidateRevisionId, o.candidateRevisionId) && same(baseRevisionId, o.baseRevisionId) &&
         observedVersion == o.observedVersion && same(createdAt, o.createdAt) && same(retainUntil, o.retainUntil) &&
         same(status, o.status);
}

// --- Exchange records -------------------------------------------------------

JSONValue SyncAccepted::toJSONValue() const {
  return JSONValue::object({{"skill", skill.toJSONValue()}, {"revision", revision.toJSONValue()}});
}

RecordResult<SyncAccepted> SyncAccepted::read(const JSONValue& value) {
  RecordReader r(value);
  SyncAccepted a;
  a.skill = r.record<SyncCloudSkill>("skill", &SyncCloudSkill::read);
  a.revision = r.record<SyncRevision>("revision", &SyncRevision::read);
  return r.finish(std::move(a));
}

namespace {

RecordResult<std::int64_t> integerElement(const JSONValue& v) {
  if (auto i = v.integer()) return *i;
  return std::unexpected(RecordError{"[]"});
}

}  // namespace

JSONValue SyncUpload::toJSONValue() const {
  JSONValue::Array missing;
  for (auto i : missingFileIndices) missing.push_back(JSONValue(i));
  return JSONValue::object({{"uploadId", uploadId},
                            {"skillId", skillId},
                            {"revisionId", revisionId},
                            {"expiresAt", expiresAt},
                            {"missingFileIndices", JSONValue(std::move(missing))},
                            {"status", status}});
}

RecordResult<SyncUpload> SyncUpload::read(const JSONValue& value) {
  RecordReader r(value);
  SyncUpload u;
  u.uploadId = r.text("uploadId");
  u.skillId = r.text("skillId");
  u.revisionId = r.text("revisionId");
  u.expiresAt = r.text("expiresAt");
  u.missingFileIndices = r.list<std::int64_t>("missingFileIndices", &integerElement);
  u.status = r.text("status");
  return r.finish(std::move(u));
}

RecordResult<SyncSnapshot> SyncSnapshot::read(const JSONValue& value) {
  RecordReader r(value);
  SyncSnapshot s;
  s.snapshotId = r.text("snapshotId");
  s.skills = r.list<SyncCloudSkill>("skills", &SyncCloudSkill::read);
  s.memberships = r.list<SyncJSON>("memberships", &SyncJSON::read);
  s.subscriptions = r.list<SyncJSON>("subscriptions", &SyncJSON::read);
  s.nextPageCursor = r.optionalText("nextPageCursor");
  s.changeCursor = r.optionalText("changeCursor");
  s.expiresAt = r.text("expiresAt");
  return r.finish(std::move(s));
}

JSONValue SyncEvent::toJSONValue() const {
  JSONValue::Object o{{"sequence", sequence}, {"kind", kind}, {"entityId", entityId}};
  putOptional(o, "groupId", groupId);
  if (version) o.emplace("version", JSONValue(*version));
  return JSONValue(std::move(o));
}

RecordResult<SyncEvent> SyncEvent::read(const JSONValue& value) {
  RecordReader r(value);
  SyncEvent e;
  e.sequence = r.text("sequence");
  e.kind = r.text("kind");
  e.entityId = r.text("entityId");
  e.groupId = r.optionalText("groupId");
  e.version = r.optionalInteger("version");
  return r.finish(std::move(e));
}

RecordResult<SyncChanges> SyncChanges::read(const JSONValue& value) {
  RecordReader r(value);
  SyncChanges c;
  c.events = r.list<SyncEvent>("events", &SyncEvent::read);
  c.nextCursor = r.text("nextCursor");
  c.hasMore = r.boolean("hasMore");
  c.cursorExpiresAt = r.text("cursorExpiresAt");
  return r.finish(std::move(c));
}

JSONValue SyncOperationReceipt::toJSONValue() const {
  return JSONValue::object({{"operationId", operationId},
                            {"method", method},
                            {"path", path},
                            {"status", status},
                            {"completedAt", completedAt},
                            {"responseAvailable", responseAvailable}});
}

RecordResult<SyncOperationReceipt> SyncOperationReceipt::read(const JSONValue& value) {
  RecordReader r(value);
  SyncOperationReceipt o;
  o.operationId = r.text("operationId");
  o.method = r.text("method");
  o.path = r.text("path");
  o.status = r.integer("status");
  o.completedAt = r.text("completedAt");
  o.responseAvailable = r.boolean("responseAvailable");
  return r.finish(std::move(o));
}

// --- Error records ----------------------------------------------------------

JSONValue SyncRemoteError::toJSONValue() const {
  JSONValue::Object o{{"code", code},
                      {"message", message},
                      {"requestId", requestId},
                      {"retryable", retryable},
                      {"details", details.toJSONValue()}};
  if (retryAfterSeconds) o.emplace("retryAfterSeconds", JSONValue(*retryAfterSeconds));
  return JSONValue(std::move(o));
}

RecordResult<SyncRemoteError> SyncRemoteError::read(const JSONValue& value) {
  RecordReader r(value);
  SyncRemoteError e;
  e.code = r.text("code");
  e.message = r.text("message");
  e.requestId = r.text("requestId");
  e.retryable = r.boolean("retryable");
  e.retryAfterSeconds = r.optionalInteger("retryAfterSeconds");
  e.details = r.member<SyncJSON>("details", &SyncJSON::read);
  return r.finish(std::move(e));
}

RecordResult<SyncErrorEnvelope> SyncErrorEnvelope::read(const JSONValue& value) {
  RecordReader r(value);
  SyncErrorEnvelope envelope;
  envelope.error_ = r.record<SyncRemoteError>("error", &SyncRemoteError::read);
  return r.finish(std::move(envelope));
}

}  // namespace ruroz
