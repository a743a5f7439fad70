// Group shares: plain JSON forms, the strict readers, the display state and
// the share request.
#include "ruroz_skill_core/group_sync/group_shares.h"

#include <algorithm>
#include <array>
#include <set>

#include "../hosted/hosted_reading.h"
#include "../unicode_text.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace {

namespace rules = record_rules;
using hosted_reading::refuse;
using unicode_text::same;

bool positive32(std::int64_t n) { return n >= 1 && n <= 2'147'483'647; }

void putOptional(JSONValue::Object& o, const char* key, const std::optional<std::string>& text) {
  if (text) o.emplace(key, *text);
}

// A check that is skipped when the value is absent (its member was null).
template <class T, class Check>
bool unlessAbsent(const std::optional<T>& value, Check check) {
  return !value || check(*value);
}

bool isNull(const SyncJSON& value, std::string_view key) { return value.find(key)->isNull(); }

}  // namespace

// --- GroupShareRevision -----------------------------------------------------

SyncReadResult<GroupShareRevision> GroupShareRevision::fromWire(const SyncJSON& value) {
  ZV_TRY(HostedWire::keys(value, {"number", "sourceRevisionId", "groupRevisionId", "createdAt"}));
  auto revision = ZV_TRY(SyncWireJSON::decode<GroupShareRevision>(value.data()));
  if (!positive32(revision.number)) return refuse();
  if (!unlessAbsent(revision.sourceRevisionId, rules::canonicalID)) return refuse();
  if (!unlessAbsent(revision.groupRevisionId, rules::canonicalID)) return refuse();
  if (!HostedWire::date(revision.createdAt)) return refuse();
  return revision;
}

JSONValue GroupShareRevision::toJSONValue() const {
  JSONValue::Object o{{"number", number}, {"createdAt", createdAt}};
  putOptional(o, "sourceRevisionId", sourceRevisionId);
  putOptional(o, "groupRevisionId", groupRevisionId);
  return JSONValue(std::move(o));
}

RecordResult<GroupShareRevision> GroupShareRevision::read(const JSONValue& value) {
  RecordReader r(value);
  GroupShareRevision v;
  v.number = r.integer("number");
  v.sourceRevisionId = r.optionalText("sourceRevisionId");
  v.groupRevisionId = r.optionalText("groupRevisionId");
  v.createdAt = r.text("createdAt");
  return r.finish(std::move(v));
}

bool GroupShareRevision::operator==(const GroupShareRevision& o) const {
  return number == o.number && same(sourceRevisionId, o.sourceRevisionId) && same(groupRevisionId, o.groupRevisionId) &&
         same(createdAt, o.createdAt);
}

// --- GroupShareLive ---------------------------------------------------------

SyncReadResult<GroupShareLive> GroupShareLive::fromWire(const SyncJSON& value) {
  ZV_TRY(HostedWire::keys(value, {"collectionId", "releaseId", "sequence", "number"}));
  auto live = ZV_TRY(SyncWireJSON::decode<GroupShareLive>(value.data()));
  if (!rules::canonicalID(live.collectionId) || !rules::canonicalID(live.releaseId)) return refuse();
  if (!positive32(live.sequence) || !unlessAbsent(live.number, positive32)) return refuse();
  return live;
}

JSONValue GroupShareLive::toJSONValue() const {
  JSONValue::Object o{{"collectionId", collectionId}, {"releaseId", releaseId}, {"sequence", sequence}};
  if (number) o.emplace("number", *number);
  return JSONValue(std::move(o));
}

RecordResult<GroupShareLive> GroupShareLive::read(const JSONValue& value) {
  RecordReader r(value);
  GroupShareLive v;
  v.collectionId = r.text("collectionId");
  v.releaseId = r.text("releaseId");
  v.sequence = r.integer("sequence");
  v.number = r.optionalInteger("number");
  return r.finish(std::move(v));
}

bool GroupShareLive::operator==(const GroupShareLive& o) const {
  return same(collectionId, o.collectionId) && same(releaseId, o.releaseId) && sequence == o.sequence &&
         number == o.number;
}

// --- GroupShare -------------------------------------------------------------

std::span<const std::string_view> GroupShare::withdrawnReasons() {
  static constexpr std::array<std::string_view, 7> reasons = {
      "owner", "skill_deleted", "left_group", "account_deleted", "moderation", "public_consent", "group_deleted"};
  return reasons;
}

SyncReadResult<GroupShare> GroupShare::fromWire(const SyncJSON& value, std::string_view groupID) {
  ZV_TRY(HostedWire::keys(
      value, {"shareId", "groupId", "version", "status", "groupSkillId", "sourceSkillId", "sharedBy", "publicConsent",
              "title", "installName", "copied", "available", "live", "createdAt", "withdrawnAt", "withdrawnReason"}));
  auto share = ZV_TRY(SyncWireJSON::decode<GroupShare>(value.data()));
  const auto& s = share;
  const auto known = [](std::string_view reason) {
    return std::ranges::find(withdrawnReasons(), reason) != withdrawnReasons().end();
  };
  const auto titled = [](std::string_view title) {
    const std::size_t n = rules::scalars(title);
    return n >= 1 && n <= 100;
  };
  const auto* liveArray = value.find("live")->array();

  if (!rules::canonicalID(s.shareId)) return refuse();
  // Exactly the group asked about; no folding of any kind.
  if (s.groupId != groupID) return refuse();
  if (!rules::canonicalID(s.groupSkillId)) return refuse();
  if (!positive32(s.version)) return refuse();
  if (s.status != "offered" && s.status != "live" && s.status != "withdrawn") return refuse();
  if (!unlessAbsent(s.sourceSkillId, rules::canonicalID)) return refuse();
  if (!unlessAbsent(s.title, titled)) return refuse();
  if (rules::bytes(s.installName) > 64 || !rules::slug(s.installName)) return refuse();
  if (!liveArray || liveArray->size() > 20) return refuse();
  if (!HostedWire::date(s.createdAt)) return refuse();
  if (!unlessAbsent(s.withdrawnAt, HostedWire::date)) return refuse();
  if (!unlessAbsent(s.withdrawnReason, known)) return refuse();
  const bool withdrawn = s.status == "withdrawn";
  if (withdrawn != s.withdrawnAt.has_value() || withdrawn != s.withdrawnReason.has_value()) return refuse();
  if (s.status == "offered" && !liveArray->empty()) return refuse();
  if (s.status == "live" && liveArray->empty()) return refuse();
  // The nested readers only check; the record keeps what was decoded above.
  if (!isNull(value, "sharedBy")) ZV_TRY(HostedAttribution::fromWire(*value.find("sharedBy")));
  ZV_TRY(GroupShareRevision::fromWire(*value.find("copied")));
  if (!isNull(value, "available")) ZV_TRY(GroupShareRevision::fromWire(*value.find("available")));
  for (const auto& entry : *liveArray) ZV_TRY(GroupShareLive::fromWire(entry));
  std::set<std::string_view> collections;
  for (const auto& entry : s.live)
    if (!collections.insert(entry.collectionId).second) return refuse();
  return share;
}

JSONValue GroupShare::toJSONValue() const {
  JSONValue::Array entries;
  for (const auto& e : live) entries.push_back(e.toJSONValue());
  JSONValue::Object o{{"shareId", shareId},
                      {"groupId", groupId},
                      {"version", version},
                      {"status", status},
                      {"groupSkillId", groupSkillId},
                      {"publicConsent", publicConsent},
                      {"installName", installName},
                      {"copied", copied.toJSONValue()},
                      {"live", JSONValue(std::move(entries))},
                      {"createdAt", createdAt}};
  putOptional(o, "sourceSkillId", sourceSkillId);
  if (sharedBy) o.emplace("sharedBy", sharedBy->toJSONValue());
  putOptional(o, "title", title);
  if (available) o.emplace("available", available->toJSONValue());
  putOptional(o, "withdrawnAt", withdrawnAt);
  putOptional(o, "withdrawnReason", withdrawnReason);
  return JSONValue(std::move(o));
}

RecordResult<GroupShare> GroupShare::read(const JSONValue& value) {
  RecordReader r(value);
  GroupShare s;
  s.shareId = r.text("shareId");
  s.groupId = r.text("groupId");
  s.version = r.integer("version");
  s.status = r.text("status");
  s.groupSkillId = r.text("groupSkillId");
  s.sourceSkillId = r.optionalText("sourceSkillId");
  s.sharedBy = r.optionalRecord<HostedAttribution>("sharedBy", &HostedAttribution::read);
  s.publicConsent = r.boolean("publicConsent");
  s.title = r.optionalText("title");
  s.installName = r.text("installName");
  s.copied = r.record<GroupShareRevision>("copied", &GroupShareRevision::read);
  s.available = r.optionalRecord<GroupShareRevision>("available", &GroupShareRevision::read);
  s.live = r.list<GroupShareLive>("live", &GroupShareLive::read);
  s.createdAt = r.text("createdAt");
  s.withdrawnAt = r.optionalText("withdrawnAt");
  s.withdrawnReason = r.optionalText("withdrawnReason");
  return r.finish(std::move(s));
}

bool GroupShare::operator==(const GroupShare& o) const {
  return same(shareId, o.shareId) && same(groupId, o.groupId) && version == o.version && same(status, o.status) &&
         same(groupSkillId, o.groupSkillId) && same(sourceSkillId, o.sourceSkillId) && sharedBy == o.sharedBy &&
         publicConsent == o.publicConsent && same(title, o.title) && same(installName, o.installName) &&
         copied == o.copied && available == o.available && live == o.live && same(createdAt, o.createdAt) &&
         same(withdrawnAt, o.withdrawnAt) && same(withdrawnReason, o.withdrawnReason);
}

// --- GroupShareState --------------------------------------------------------

GroupShareState GroupShareState::of(const GroupShare& share) {
  if (share.status == "withdrawn") return {Withdrawn{share.withdrawnReason}};
  if (share.status != "live" || share.live.empty()) return {Offered{}};
  std::int64_t release = share.live.front().sequence;
  std::optional<std::int64_t> lowest;
  for (const auto& entry : share.live) {
    release = std::max(release, entry.sequence);
    if (entry.number) lowest = lowest ? std::min(*lowest, *entry.number) : *entry.number;
  }
  const std::int64_t offered = std::max(share.copied.number, share.available ? share.available->number : 0);
  if (lowest && *lowest < offered) return {UpdateOffered{offered, *lowest}};
  return {Live{release}};
}

// --- GroupShareRequest ------------------------------------------------------

std::expected<GroupShareRequest, SyncFailure> GroupShareRequest::make(std::string groupID, std::string skillID,
                                                                      std::string revisionID, bool publicConsent) {
  for (const std::string* id : {&groupID, &skillID, &revisionID})
    if (!rules::canonicalID(*id)) return std::unexpected(SyncFailure::protocolViolation());
  std::string shareID = rules::newID();
  std::string operationID = rules::newID();
  return GroupShareRequest{std::move(groupID), std::move(skillID), std::move(revisionID),
                           publicConsent,      std::move(shareID), std::move(operationID)};
}

SyncJSON GroupShareRequest::body() const {
  return SyncJSON(SyncJSON::Object{
      {"shareId", shareID}, {"skillId", skillID}, {"revisionId", revisionID}, {"publicConsent", publicConsent}});
}

}  // namespace ruroz
