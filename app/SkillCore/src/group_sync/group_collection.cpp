// Collection keys, the staging limit, subscriptions and collections.
#include "ruroz_skill_core/group_sync/group_collection.h"

#include <algorithm>
#include <functional>

#include "../unicode_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "../records/record_forms.h"

namespace ruroz {

namespace {

using record_forms::violation;

using unicode_text::same;

}  // namespace

// --- GroupCollectionKey -----------------------------------------------------

std::expected<GroupCollectionKey, SyncFailure> GroupCollectionKey::create(std::string groupID,
                                                                          std::string collectionID) {
  if (!record_rules::canonicalID(groupID)) return violation();
  if (!record_rules::canonicalID(collectionID)) return violation();
  GroupCollectionKey key;
  key.groupID_ = std::move(groupID);
  key.collectionID_ = std::move(collectionID);
  return key;
}

JSONValue GroupCollectionKey::toJSONValue() const {
  return JSONValue::object({{"groupID", groupID_}, {"collectionID", collectionID_}});
}

RecordResult<GroupCollectionKey> GroupCollectionKey::read(const JSONValue& value) {
  RecordReader r(value);
  GroupCollectionKey key;
  key.groupID_ = r.text("groupID");
  key.collectionID_ = r.text("collectionID");
  return r.finish(std::move(key));
}

bool GroupCollectionKey::operator==(const GroupCollectionKey& o) const {
  return same(groupID_, o.groupID_) && same(collectionID_, o.collectionID_);
}

std::size_t GroupCollectionKey::hash() const {
  // Over the composed forms, so that keys equal under canonical equivalence
  // hash alike.
  const std::hash<std::string> h;
  const std::size_t group = h(unicode_text::canonical(groupID_));
  return group ^ (h(unicode_text::canonical(collectionID_)) + 0x9e3779b97f4a7c15ULL + (group << 6) + (group >> 2));
}

// --- GroupDistributionAvailability -------------------------------------------

GroupDistributionAvailability::GroupDistributionAvailability(bool enabled, std::int64_t maximumStagedBytes)
    : enabled_(enabled), maximumStagedBytes_(std::clamp<std::int64_t>(maximumStagedBytes, 1, stagedBytesLimit)) {}

// --- GroupSubscription ------------------------------------------------------

std::expected<GroupCollectionKey, SyncFailure> GroupSubscription::key() const {
  return GroupCollectionKey::create(groupId, collectionId);
}

std::expected<void, SyncFailure> GroupSubscription::validate(const SyncAccount& account) const {
  if (auto k = key(); !k) return std::unexpected(k.error());
  if (!same(accountId, account.accountID())) return violation();
  if (!record_rules::canonicalID(desiredReleaseId)) return violation();
  if (version < 1 || version > 2'147'483'647) return violation();
  if (policy != automaticPublished) return violation();
  if (acceptedAt.empty()) return violation();
  return {};
}

JSONValue GroupSubscription::toJSONValue() const {
  return JSONValue::object({{"collectionId", collectionId},
                            {"groupId", groupId},
                            {"accountId", accountId},
                            {"version", version},
                            {"policy", policy},
                            {"desiredReleaseId", desiredReleaseId},
                            {"acceptedAt", acceptedAt}});
}

RecordResult<GroupSubscription> GroupSubscription::read(const JSONValue& value) {
  RecordReader r(value);
  GroupSubscription s;
  s.collectionId = r.text("collectionId");
  s.groupId = r.text("groupId");
  s.accountId = r.text("accountId");
  s.version = r.integer("version");
  s.policy = r.text("policy");
  s.desiredReleaseId = r.text("desiredReleaseId");
  s.acceptedAt = r.text("acceptedAt");
  return r.finish(std::move(s));
}

bool GroupSubscription::operator==(const GroupSubscription& o) const {
  return same(collectionId, o.collectionId) && same(groupId, o.groupId) && same(accountId, o.accountId) &&
         version == o.version && same(policy, o.policy) && same(desiredReleaseId, o.desiredReleaseId) &&
         same(acceptedAt, o.acceptedAt);
}

// --- GroupCollection --------------------------------------------------------

JSONValue GroupCollection::toJSONValue() const {
  JSONValue::Object o{{"collectionId", collectionId},
                      {"groupId", groupId},
                      {"version", version},
                      {"name", name},
                      {"description", description}};
  if (currentReleaseId) o.emplace("currentReleaseId", *currentReleaseId);
  return JSONValue(std::move(o));
}

RecordResult<GroupCollection> GroupCollection::read(const JSONValue& value) {
  RecordReader r(value);
  GroupCollection c;
  c.collectionId = r.text("collectionId");
  c.groupId = r.text("groupId");
  c.version = r.integer("version");
  c.name = r.text("name");
  c.description = r.text("description");
  c.currentReleaseId = r.optionalText("currentReleaseId");
  return r.finish(std::move(c));
}

bool GroupCollection::operator==(const GroupCollection& o) const {
  return same(collectionId, o.collectionId) && same(groupId, o.groupId) && version == o.version &&
         same(name, o.name) && same(description, o.description) && same(currentReleaseId, o.currentReleaseId);
}

}  // namespace ruroz
