#include "cloud_shares.h"

#include <cstdio>

#include "zevaved_core/sync/releases.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kPrefix = "/api/native/v1/groups/";
constexpr const char* kJson = "application/json";
constexpr const char* kNow = "2026-12-01T00:00:00Z";
constexpr const char* kOtherSkill = "0f0f0f0f-0000-4000-8000-000000000001";

Reply ok(int status, const json::Value& body) { return {status, kJson, {}, json::write(body)}; }

const json::Value* member(const json::Value& body, std::string_view key) {
  return body.is_object() ? body.find(key) : nullptr;
}

std::string text_of(const json::Value& body, std::string_view key) {
  const json::Value* v = member(body, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::optional<std::int64_t> integer_of(const json::Value& body, std::string_view key) {
  const json::Value* v = member(body, key);
  if (!v || !v->is_number() || v->as_number().kind == json::Number::Kind::Real) return std::nullopt;
  return v->as_number().as_i64();
}

// The object with one member set (added at the end when new), the others kept.
json::Value with(const json::Value& object, std::string_view key, json::Value value) {
  json::Value out = json::Value::object();
  bool set = false;
  for (const auto& m : object.as_object()) {
    out.add(m.key, m.key == key ? value : m.value);
    set = set || m.key == key;
  }
  if (!set) out.add(std::string(key), std::move(value));
  return out;
}

json::Value next_version(const json::Value& record) { return with(record, "version", *integer_of(record, "version") + 1); }

// The name the group's copy installs under: the one the shared SKILL.md
// declares, as the service takes it; a made-up one when it declares none.
std::string install_name_of(const StoredBundle& bundle, const std::string& skill_id) {
  for (std::size_t i = 0; i < bundle.entries.size() && i < bundle.contents.size(); ++i)
    if (bundle.entries[i].path == "SKILL.md")
      if (auto name = zevaved_core::sync::groups::front_matter_name(bundle.contents[i]); name && !name->empty())
        return *name;
  return "shared-" + skill_id.substr(0, 8);
}

json::Value revision_reference(std::int64_t number, const std::string& source, const std::string& group) {
  json::Value out = json::Value::object();
  out.add("number", number).add("sourceRevisionId", source).add("groupRevisionId", group).add("createdAt", kNow);
  return out;
}

}  // namespace

bool CloudShares::serves(const LoggedRequest& r) {
  if (!r.path.starts_with(kPrefix)) return false;
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  if (parts.size() == 2 && parts[1] == "shares") return r.method == "POST" || r.method == "GET";
  if (parts.size() == 4 && parts[1] == "shares" && parts[3] == "withdraw") return r.method == "POST";
  if (r.method != "GET" || parts.size() < 5 || parts[1] != "collections" || parts[3] != "releases") return false;
  return parts.size() == 5 || (parts.size() == 6 && parts[5] == "attribution");
}

std::optional<Reply> CloudShares::answer(const LoggedRequest& r, const std::string& account_id,
                                         const std::string& origin, CloudLibrary& library) {
  if (!serves(r)) return std::nullopt;
  const auto parts = split_path(std::string_view(r.path).substr(kPrefix.size()));
  const std::string group(parts[0]);
  std::lock_guard lock(mutex_);
  if (parts[1] == "collections") {
    const std::string key = group + "/" + std::string(parts[2]) + "/" + std::string(parts[4]);
    if (parts.size() == 6) return attribution(key, std::string(parts[4]), origin);
    auto found = releases_.find(key);
    if (found == releases_.end()) return CloudStandIn::refusal(404, "not_found", "no such release");
    return ok(200, found->second.record);
  }
  if (parts.size() == 4) return withdraw(group, std::string(parts[2]), r, origin);
  if (r.method == "GET") return list(group, account_id, origin);
  return create(group, r, account_id, origin, library);
}

std::string CloudShares::next_id() {
  char id[40];
  std::snprintf(id, sizeof id, "5be5be5b-0000-4000-8000-%012llu", static_cast<unsigned long long>(++ids_made_));
  return id;
}

json::Value CloudShares::sharer(const std::string& origin) const {
  json::Value out = json::Value::object();
  const std::string host = fault_ == CloudStandIn::ShareFault::ForeignProfileUrl ? "https://elsewhere.example" : origin;
  out.add("displayName", sharer_name_)
      .add("profileUrl", sharer_handle_ ? json::Value(host + "/u/" + *sharer_handle_) : json::Value());
  return out;
}

json::Value CloudShares::served(const Share& share, const std::string& origin) const {
  return with(share.record, "sharedBy", sharer(origin));
}

Reply CloudShares::create(const std::string& group_id, const LoggedRequest& r, const std::string& account_id,
                          const std::string& origin, CloudLibrary& library) {
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return CloudStandIn::refusal(400, "invalid_request", "the body is no object");
  const std::string share_id = text_of(*body, "shareId");
  const std::string skill_id = text_of(*body, "skillId");
  const std::string revision_id = text_of(*body, "revisionId");
  const json::Value* consent = member(*body, "publicConsent");
  if (!zevaved_core::sync::wire::valid_id(group_id) || !zevaved_core::sync::wire::valid_id(share_id) ||
      !consent || !consent->is_bool())
    return CloudStandIn::refusal(400, "invalid_request", "the share request is not valid");
  if (shares_.contains(share_id)) return CloudStandIn::refusal(409, "share_exists", "a share has this id");
  auto bundle = library.revision_bundle(skill_id, revision_id);
  if (!bundle) return CloudStandIn::refusal(404, "not_found", "no such revision");

  // The group's own copy of the revision, stored as a skill of its own.
  const std::string install_name = install_name_of(*bundle, skill_id);
  const std::string group_skill = next_id();
  const std::string group_revision = next_id();
  library.store_revision(group_skill, group_revision,
                         CloudStandIn::revision_json(group_skill, group_revision, account_id), std::move(*bundle));

  json::Value record = json::Value::object();
  record.add("shareId", share_id)
      .add("groupId", group_id)
      .add("version", std::int64_t{1})
      .add("status", "offered")
      .add("groupSkillId", group_skill)
      .add("sourceSkillId", fault_ == CloudStandIn::ShareFault::OtherSourceSkill ? kOtherSkill : skill_id)
      .add("publicConsent", consent->as_bool())
      .add("title", "Shared skill")
      .add("installName", install_name)
      .add("copied", revision_reference(1, revision_id, group_revision))
      .add("available", json::Value())
      .add("live", json::Value::array())
      .add("createdAt", kNow)
      .add("withdrawnAt", json::Value())
      .add("withdrawnReason", json::Value());
  order_.push_back(share_id);
  Share& share = shares_[share_id] = Share{account_id, std::move(record)};
  return ok(fault_ == CloudStandIn::ShareFault::CreatedAsOk ? 200 : 201, served(share, origin));
}

Reply CloudShares::list(const std::string& group_id, const std::string& account_id, const std::string& origin) const {
  using F = CloudStandIn::ShareFault;
  json::Value items = json::Value::array();
  for (const auto& id : order_) {
    const Share& share = shares_.at(id);
    if (share.account_id == account_id && text_of(share.record, "groupId") == group_id)
      items.push(served(share, origin));
  }
  if (fault_ == F::DuplicateItem && !items.as_array().empty()) items.push(items.as_array().front());
  if (fault_ == F::OverfullList && !items.as_array().empty())
    while (items.as_array().size() < 201) items.push(items.as_array().front());
  json::Value out = json::Value::object();
  out.add("items", std::move(items));
  if (fault_ == F::ExtraListKey) out.add("nextCursor", json::Value());
  return ok(200, out);
}

Reply CloudShares::withdraw(const std::string& group_id, const std::string& share_id, const LoggedRequest& r,
                            const std::string& origin) {
  auto found = shares_.find(share_id);
  if (found == shares_.end() || text_of(found->second.record, "groupId") != group_id)
    return CloudStandIn::refusal(404, "not_found", "no such share");
  auto body = json::parse(r.body);
  const json::Value& record = found->second.record;
  if (!body || integer_of(*body, "expectedVersion") != integer_of(record, "version"))
    return CloudStandIn::refusal(409, "version_conflict", "the share has another version");
  if (text_of(record, "status") == "withdrawn")
    return CloudStandIn::refusal(409, "already_withdrawn", "the share is withdrawn");
  found->second.record = next_version(
      with(with(with(record, "status", "withdrawn"), "withdrawnAt", kNow), "withdrawnReason", "owner"));
  return ok(200, served(found->second, origin));
}

Reply CloudShares::attribution(const std::string& release_key, const std::string& release_id,
                               const std::string& origin) const {
  auto found = releases_.find(release_key);
  if (found == releases_.end()) return CloudStandIn::refusal(404, "not_found", "no such release");
  json::Value entries = json::Value::array();
  for (const auto& [skill, share] : found->second.owners) {
    json::Value owner = json::Value::object();
    if (share)
      owner.add("kind", "share").add("shareId", *share).add("sharedBy", sharer(origin));
    else
      owner.add("kind", "group");
    json::Value entry = json::Value::object();
    entry.add("skillId", skill).add("owner", std::move(owner));
    entries.push(std::move(entry));
  }
  json::Value out = json::Value::object();
  out.add("releaseId", release_id).add("entries", std::move(entries));
  return ok(200, out);
}

std::optional<std::string> CloudShares::share(const std::string& share_id) const {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(share_id);
  if (found == shares_.end()) return std::nullopt;
  return json::write(found->second.record);
}

std::size_t CloudShares::share_count(const std::string& group_id) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, share] : shares_) n += text_of(share.record, "groupId") == group_id;
  return n;
}

void CloudShares::set_sharer(std::string display_name, std::optional<std::string> handle) {
  std::lock_guard lock(mutex_);
  sharer_name_ = std::move(display_name);
  sharer_handle_ = std::move(handle);
}

void CloudShares::set_fault(CloudStandIn::ShareFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

bool CloudShares::offer_update(const std::string& share_id, const std::string& source_revision_id) {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(share_id);
  if (found == shares_.end()) return false;
  json::Value& record = found->second.record;
  const std::int64_t copied = *integer_of(*record.find("copied"), "number");
  record = next_version(with(record, "available", revision_reference(copied + 1, source_revision_id, next_id())));
  return true;
}

bool CloudShares::set_created_at(const std::string& share_id, std::string created_at) {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(share_id);
  if (found == shares_.end()) return false;
  found->second.record = with(found->second.record, "createdAt", std::move(created_at));
  return true;
}

bool CloudShares::accept_update(const std::string& share_id, CloudLibrary& library) {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(share_id);
  if (found == shares_.end()) return false;
  json::Value& record = found->second.record;
  const json::Value* available = record.find("available");
  if (!available || !available->is_object()) return false;
  auto bundle = library.revision_bundle(text_of(record, "sourceSkillId"), text_of(*available, "sourceRevisionId"));
  if (!bundle) return false;
  const std::string group_skill = text_of(record, "groupSkillId");
  const std::string group_revision = text_of(*available, "groupRevisionId");
  library.store_revision(group_skill, group_revision,
                         CloudStandIn::revision_json(group_skill, group_revision, found->second.account_id),
                         std::move(*bundle));
  record = next_version(with(with(record, "copied", *available), "available", json::Value()));
  return true;
}

bool CloudShares::make_live(const std::string& share_id, const std::string& collection_id,
                            const std::string& release_id, std::int64_t sequence) {
  std::lock_guard lock(mutex_);
  auto found = shares_.find(share_id);
  if (found == shares_.end()) return false;
  mark_live(found->second.record, collection_id, release_id, sequence);
  return true;
}

void CloudShares::mark_live(json::Value& record, const std::string& collection_id, const std::string& release_id,
                            std::int64_t sequence) {
  json::Value live = json::Value::array();
  for (const auto& entry : record.find("live")->as_array())
    if (text_of(entry, "collectionId") != collection_id) live.push(entry);
  json::Value entry = json::Value::object();
  entry.add("collectionId", collection_id)
      .add("releaseId", release_id)
      .add("sequence", sequence)
      .add("number", *integer_of(*record.find("copied"), "number"));
  live.push(std::move(entry));
  json::Value next = with(record, "live", std::move(live));
  if (text_of(next, "status") == "offered") next = with(next, "status", "live");
  record = next_version(next);
}

std::optional<std::string> CloudShares::publish_release(const std::string& group_id, const std::string& collection_id,
                                                        const std::string& release_id,
                                                        const std::vector<std::string>& share_ids,
                                                        const std::vector<std::string>& group_skill_ids) {
  std::lock_guard lock(mutex_);
  for (const auto& share_id : share_ids)
    if (!shares_.contains(share_id)) return std::nullopt;
  std::int64_t sequence = 1;
  const std::string prefix = group_id + "/" + collection_id + "/";
  for (const auto& [key, release] : releases_) sequence += key.starts_with(prefix);

  Release release;
  json::Value entries = json::Value::array();
  for (const auto& share_id : share_ids) {
    json::Value& record = shares_.at(share_id).record;
    mark_live(record, collection_id, release_id, sequence);
    json::Value entry = json::Value::object();
    entry.add("skillId", *record.find("groupSkillId"))
        .add("revisionId", *record.find("copied")->find("groupRevisionId"))
        .add("installName", *record.find("installName"));
    entries.push(std::move(entry));
    release.owners[text_of(record, "groupSkillId")] = share_id;
  }
  for (const auto& skill : group_skill_ids) release.owners[skill] = std::nullopt;
  release.record = json::Value::object();
  release.record.add("releaseId", release_id)
      .add("groupId", group_id)
      .add("collectionId", collection_id)
      .add("sequence", sequence)
      .add("entries", std::move(entries))
      .add("notes", "")
      .add("publishedAt", kNow)
      .add("reviewId", next_id())
      .add("rollbackOfReleaseId", json::Value());
  std::string text = json::write(release.record);
  releases_[prefix + release_id] = std::move(release);
  return text;
}

}  // namespace zevaved_testsupport::detail
