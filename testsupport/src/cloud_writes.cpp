#include "cloud_writes.h"

#include <charconv>
#include <ctime>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;

constexpr std::string_view kUploads = "/api/native/v1/uploads";
constexpr std::string_view kSkills = "/api/native/v1/skills/";
constexpr std::string_view kAck = "/api/native/v1/sync/ack";
constexpr const char* kJson = "application/json";
constexpr std::string_view kExpiresAt = "2027-01-01T00:00:00Z";

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Reply ok(int status, std::string body) { return {status, kJson, {}, std::move(body)}; }
Reply bad_request(std::string_view message) { return CloudStandIn::refusal(400, "invalid_request", message); }
Reply not_found(std::string_view message) { return CloudStandIn::refusal(404, "not_found", message); }

const std::string* text_of(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// `expectedBase`: {revisionId: text or null, version}.
std::optional<wire::Base> base_of(const json::Value& body) {
  const json::Value* base = body.find("expectedBase");
  if (!base || !base->is_object()) return std::nullopt;
  const json::Value* revision = base->find("revisionId");
  const json::Value* version = base->find("version");
  if (!revision || !(revision->is_null() || revision->is_string()) || !version || !version->is_number())
    return std::nullopt;
  auto v = version->as_number().as_i64();
  if (!v) return std::nullopt;
  return wire::Base{*v, revision->is_string() ? std::optional(revision->as_string()) : std::nullopt};
}

// The skill as the base saw it: none and {null, 0} for a skill not made yet.
bool base_holds(const std::optional<wire::CloudSkill>& skill, const wire::Base& base) {
  if (!skill) return base.version == 0 && !base.revisionId;
  return skill->version == base.version && base.revisionId == skill->currentRevisionId;
}

std::optional<wire::CloudSkill> read_skill(CloudLibrary& library, const std::string& skill_id) {
  auto record = library.skill_record(skill_id);
  if (!record) return std::nullopt;
  auto skill = wire::CloudSkill::deserialize(*record);
  return skill ? std::optional(std::move(*skill)) : std::nullopt;
}

std::string skill_json(const wire::CloudSkill& skill) {
  std::string out;
  skill.serialize(out);
  return out;
}

json::Value revision_value(const std::string& skill_id, const std::string& revision_id,
                           const std::optional<std::string>& base, const std::string& hash,
                           const std::string& account_id, const json::Value& metadata, std::string_view state,
                           const std::optional<std::string>& restored_from) {
  json::Value out = json::Value::object();
  out.add("revisionId", revision_id)
      .add("skillId", skill_id)
      .add("baseRevisionId", base ? json::Value(*base) : json::Value())
      .add("bundleHash", hash)
      .add("createdAt", now_text())
      .add("createdByAccountId", account_id)
      .add("metadata", metadata)
      .add("state", std::string(state))
      .add("restoredFromRevisionId", restored_from ? json::Value(*restored_from) : json::Value());
  return out;
}

std::string accepted_json(const wire::CloudSkill& skill, const json::Value& revision) {
  return "{\"skill\":" + skill_json(skill) + ",\"revision\":" + json::write(revision) + "}";
}

std::optional<wire::Metadata> metadata_of(const json::Value& body) {
  const json::Value* value = body.find("metadata");
  if (!value) return std::nullopt;
  auto metadata = wire::Metadata::from_value(*value);
  return metadata ? std::optional(std::move(*metadata)) : std::nullopt;
}

std::string bundle_hash(const StoredBundle& bundle) {
  return zevaved_contracts::Manifest::from_entries(bundle.entries).value().bundle_hash();
}

}  // namespace

bool CloudWrites::serves(const LoggedRequest& r) {
  const std::string_view path = r.path;
  if (r.method == "POST" && (path == kUploads || path == kAck)) return true;
  if (path.starts_with(std::string(kUploads) + "/")) {
    const auto parts = split_path(path.substr(kUploads.size() + 1));
    return (r.method == "GET" && parts.size() == 1) ||
           (r.method == "PUT" && parts.size() == 3 && parts[1] == "files") ||
           (r.method == "POST" && parts.size() == 2 && parts[1] == "finalize");
  }
  if (!path.starts_with(kSkills)) return false;
  const auto parts = split_path(path.substr(kSkills.size()));
  return (r.method == "PATCH" && parts.size() == 1) ||
         (r.method == "POST" && parts.size() == 2 &&
          (parts[1] == "delete" || parts[1] == "restore" || parts[1] == "resolve")) ||
         (r.method == "POST" && parts.size() == 4 && parts[1] == "conflicts" && parts[3] == "discard");
}

std::string CloudWrites::upload_json(const Upload& upload) {
  json::Value missing = json::Value::array();
  for (std::size_t i = 0; i < upload.received.size(); ++i)
    if (!upload.received[i]) missing.push(static_cast<std::int64_t>(i));
  json::Value out = json::Value::object();
  out.add("uploadId", upload.upload_id)
      .add("skillId", upload.skill_id)
      .add("revisionId", upload.revision_id)
      .add("expiresAt", std::string(kExpiresAt))
      .add("missingFileIndices", std::move(missing))
      .add("status", upload.status);
  return json::write(out);
}

std::string CloudWrites::conflict_json(const std::string& conflict_id, const OpenConflict& c) {
  json::Value out = json::Value::object();
  out.add("conflictId", conflict_id)
      .add("skillId", c.skill_id)
      .add("candidateRevisionId", c.candidate_revision_id)
      .add("baseRevisionId", c.base_revision_id ? json::Value(*c.base_revision_id) : json::Value())
      .add("observedVersion", c.observed_version)
      .add("createdAt", "2026-12-01T00:00:00Z")
      .add("retainUntil", std::string(kExpiresAt))
      .add("status", c.status);
  return json::write(out);
}

std::optional<Reply> CloudWrites::answer(const LoggedRequest& r, const std::string& account_id,
                                         CloudLibrary& library) {
  if (!serves(r)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (r.method == "POST" && r.path == kAck) {
    auto body = json::parse(r.body);
    const std::string* cursor = body && body->is_object() ? text_of(*body, "cursor") : nullptr;
    if (!cursor) return bad_request("cursor is required");
    json::Value out = json::Value::object();
    out.add("acknowledgedCursor", *cursor);
    return ok(200, json::write(out));
  }
  if (r.method == "POST" && r.path == kUploads) return open_upload(r, account_id);
  if (r.path.starts_with(kSkills)) {
    const auto parts = split_path(std::string_view(r.path).substr(kSkills.size()));
    if (r.method == "PATCH" && parts.size() == 1) return skill_write(std::string(parts[0]), "", r, account_id, library);
    if (r.method == "POST" && parts.size() == 2) return skill_write(std::string(parts[0]), parts[1], r, account_id, library);
    if (r.method == "POST" && parts.size() == 4 && parts[1] == "conflicts" && parts[3] == "discard")
      return discard(std::string(parts[0]), std::string(parts[2]), r, library);
    return std::nullopt;
  }
  const auto parts = split_path(std::string_view(r.path).substr(kUploads.size() + 1));
  const std::string upload_id(parts[0]);
  if (r.method == "GET" && parts.size() == 1) {
    auto found = uploads_.find(upload_id);
    if (found == uploads_.end()) return not_found("no such upload");
    return ok(200, upload_json(found->second));
  }
  if (r.method == "PUT" && parts.size() == 3 && parts[1] == "files") return put_file(upload_id, parts[2], r);
  if (r.method == "POST" && parts.size() == 2 && parts[1] == "finalize") return finalize(upload_id, r, library);
  return std::nullopt;
}

Reply CloudWrites::open_upload(const LoggedRequest& r, const std::string& account_id) {
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return bad_request("malformed body");
  const std::string* upload_id = text_of(*body, "uploadId");
  const std::string* skill_id = text_of(*body, "skillId");
  const std::string* revision_id = text_of(*body, "revisionId");
  const std::string* hash = text_of(*body, "bundleHash");
  const json::Value* manifest_value = body->find("manifest");
  const json::Value* base = body->find("baseRevisionId");
  if (!upload_id || !skill_id || !revision_id || !hash || !manifest_value || !manifest_value->is_object() || !base ||
      !(base->is_null() || base->is_string()))
    return bad_request("malformed upload");
  auto manifest = zevaved_contracts::Manifest::from_json(json::write(*manifest_value));
  if (!manifest || manifest->bundle_hash() != *hash) return bad_request("the manifest does not match its hash");
  if (uploads_.contains(*upload_id)) return CloudStandIn::refusal(409, "upload_exists", "the upload exists");
  Upload upload;
  upload.upload_id = *upload_id;
  upload.skill_id = *skill_id;
  upload.revision_id = *revision_id;
  if (base->is_string()) upload.base_revision_id = base->as_string();
  upload.account_id = account_id;
  upload.bundle.entries = manifest->entries();
  upload.bundle.contents.resize(upload.bundle.entries.size());
  upload.received.assign(upload.bundle.entries.size(), false);
  const std::string reply = upload_json(upload);
  uploads_.emplace(*upload_id, std::move(upload));
  return ok(201, reply);
}

Reply CloudWrites::put_file(const std::string& upload_id, std::string_view index, const LoggedRequest& r) {
  auto found = uploads_.find(upload_id);
  if (found == uploads_.end()) return not_found("no such upload");
  Upload& upload = found->second;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), n);
  if (ec != std::errc{} || end != index.data() + index.size() || n >= upload.received.size())
    return not_found("no such file");
  if (upload.status != "pending") return CloudStandIn::refusal(409, "upload_closed", "the upload is finalized");
  auto body = json::parse(r.body);
  const std::string* data = body && body->is_object() ? text_of(*body, "dataBase64") : nullptr;
  if (!data) return bad_request("dataBase64 is required");
  auto bytes = zevaved_core::sync::base64::decode(*data);
  const auto& entry = upload.bundle.entries[n];
  if (!bytes || bytes->size() != entry.size || zevaved_contracts::sha256_hex(*bytes) != entry.sha256)
    return bad_request("the file does not match the manifest");
  upload.bundle.contents[n] = std::move(*bytes);
  upload.received[n] = true;
  return ok(200, upload_json(upload));
}

Reply CloudWrites::finalize(const std::string& upload_id, const LoggedRequest& r, CloudLibrary& library) {
  auto found = uploads_.find(upload_id);
  if (found == uploads_.end()) return not_found("no such upload");
  Upload& upload = found->second;
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return bad_request("malformed body");
  const auto base = base_of(*body);
  const auto metadata = metadata_of(*body);
  if (!base || !metadata) return bad_request("malformed finalize");
  for (bool received : upload.received)
    if (!received) return CloudStandIn::refusal(409, "upload_incomplete", "files are missing");
  if (upload.status != "pending") return CloudStandIn::refusal(409, "upload_closed", "the upload is finalized");

  auto skill = read_skill(library, upload.skill_id);
  const std::string hash = bundle_hash(upload.bundle);
  if (!base_holds(skill, *base) || (skill && skill->state == "deleted")) {
    // The upload stays as a candidate of an open conflict.
    char id[40];
    std::snprintf(id, sizeof id, "c0c0c0c0-0000-4000-8000-%012llu", static_cast<unsigned long long>(++conflict_count_));
    OpenConflict conflict{upload.skill_id, upload.revision_id, upload.base_revision_id, skill ? skill->version : 0};
    library.store_revision(upload.skill_id, upload.revision_id,
                           json::write(revision_value(upload.skill_id, upload.revision_id, upload.base_revision_id,
                                                      hash, upload.account_id, metadata->to_value(), "conflict",
                                                      std::nullopt)),
                           upload.bundle);
    library.list_conflict(upload.skill_id, conflict_json(id, conflict));
    conflicts_.emplace(id, conflict);
    upload.status = "complete";
    return CloudStandIn::conflict(skill && skill->state == "deleted" ? CloudStandIn::Conflict::SkillDeleted
                                                                     : CloudStandIn::Conflict::RevisionConflict,
                                  upload.revision_id, id);
  }
  wire::CloudSkill next;
  if (skill) {
    next = *skill;
  } else {
    next.skillId = upload.skill_id;
    next.owner = {"account", upload.account_id, std::nullopt};
    next.state = "active";
  }
  next.version += 1;
  next.metadata = *metadata;
  next.currentRevisionId = upload.revision_id;
  next.updatedAt = now_text();
  const json::Value revision = revision_value(upload.skill_id, upload.revision_id, upload.base_revision_id, hash,
                                              upload.account_id, metadata->to_value(), "accepted", std::nullopt);
  library.store_revision(upload.skill_id, upload.revision_id, json::write(revision), upload.bundle);
  library.store_skill(next.skillId, skill_json(next));
  library.append_event("skill.changed", next.skillId, next.version);
  upload.status = "finalized";
  return ok(200, accepted_json(next, revision));
}

Reply CloudWrites::skill_write(const std::string& skill_id, std::string_view action, const LoggedRequest& r,
                               const std::string& account_id, CloudLibrary& library) {
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return bad_request("malformed body");
  auto skill = read_skill(library, skill_id);
  if (!skill) return not_found("no such skill");
  const Reply stale = CloudStandIn::conflict(CloudStandIn::Conflict::BaseMismatch);

  if (action.empty()) {  // PATCH: a metadata change
    const json::Value* version = body->find("expectedVersion");
    const auto metadata = metadata_of(*body);
    if (!version || !version->is_number() || !version->as_number().as_i64() || !metadata)
      return bad_request("malformed change");
    if (*version->as_number().as_i64() != skill->version) return stale;
    skill->version += 1;
    skill->metadata = *metadata;
    skill->updatedAt = now_text();
    library.store_skill(skill_id, skill_json(*skill));
    library.append_event("skill.changed", skill_id, skill->version);
    return ok(200, skill_json(*skill));
  }

  const auto base = base_of(*body);
  if (!base) return bad_request("expectedBase is required");
  if (action == "delete") {
    if (!base_holds(skill, *base)) return stale;
    skill->version += 1;
    skill->state = "deleted";
    skill->deletedAt = now_text();
    skill->restoreUntil = "2027-06-01T00:00:00Z";
    skill->updatedAt = now_text();
    library.store_skill(skill_id, skill_json(*skill));
    library.append_event("skill.deleted", skill_id, skill->version);
    return ok(200, skill_json(*skill));
  }
  if (action != "restore" && action != "resolve") return not_found("no such endpoint");
  const std::string* new_revision = text_of(*body, "newRevisionId");
  const auto metadata = metadata_of(*body);
  const std::string* reference = text_of(*body, action == "restore" ? "fromRevisionId" : "conflictId");
  if (!new_revision || !metadata || !reference) return bad_request("malformed change");
  if (!base_holds(skill, *base)) return stale;

  std::string source = *reference;
  OpenConflict* conflict = nullptr;
  if (action == "resolve") {
    auto found = conflicts_.find(*reference);
    if (found == conflicts_.end() || found->second.skill_id != skill_id || found->second.status != "unresolved")
      return not_found("no such conflict");
    conflict = &found->second;
    source = conflict->candidate_revision_id;
  }
  auto bundle = library.revision_bundle(skill_id, source);
  if (!bundle) return not_found("no such revision");
  const std::optional<std::string> from = action == "restore" ? std::optional(*reference) : std::nullopt;
  const json::Value revision = make_current(*skill, *new_revision, std::move(*bundle), *metadata, account_id, from, library);
  if (conflict) {
    conflict->status = "resolved";
    library.list_conflict(skill_id, conflict_json(*reference, *conflict));
  }
  return ok(200, accepted_json(*skill, revision));
}

json::Value CloudWrites::make_current(wire::CloudSkill& skill, const std::string& revision_id, StoredBundle bundle,
                                      const wire::Metadata& metadata, const std::string& account_id,
                                      const std::optional<std::string>& restored_from, CloudLibrary& library) {
  json::Value revision = revision_value(skill.skillId, revision_id, skill.currentRevisionId, bundle_hash(bundle),
                                        account_id, metadata.to_value(), "accepted", restored_from);
  library.store_revision(skill.skillId, revision_id, json::write(revision), std::move(bundle));
  skill.version += 1;
  skill.state = "active";
  skill.deletedAt.reset();
  skill.restoreUntil.reset();
  skill.metadata = metadata;
  skill.currentRevisionId = revision_id;
  skill.updatedAt = now_text();
  library.store_skill(skill.skillId, skill_json(skill));
  library.append_event("skill.changed", skill.skillId, skill.version);
  return revision;
}

std::optional<std::string> CloudWrites::upload_elsewhere(const std::string& skill_id, const std::string& revision_id,
                                                         StoredBundle bundle, CloudLibrary& library) {
  std::lock_guard lock(mutex_);
  auto skill = read_skill(library, skill_id);
  if (!skill || skill->state != "active" || !skill->owner.accountId) return std::nullopt;
  const wire::Metadata metadata = skill->metadata;
  make_current(*skill, revision_id, std::move(bundle), metadata, *skill->owner.accountId, std::nullopt, library);
  return skill_json(*skill);
}

bool CloudWrites::settle_elsewhere(const std::string& conflict_id, const std::optional<std::string>& new_revision_id,
                                   CloudLibrary& library) {
  std::lock_guard lock(mutex_);
  auto found = conflicts_.find(conflict_id);
  if (found == conflicts_.end() || found->second.status != "unresolved") return false;
  OpenConflict& conflict = found->second;
  if (new_revision_id) {
    auto skill = read_skill(library, conflict.skill_id);
    auto bundle = library.revision_bundle(conflict.skill_id, conflict.candidate_revision_id);
    if (!skill || !bundle || !skill->owner.accountId) return false;
    const wire::Metadata metadata = skill->metadata;
    make_current(*skill, *new_revision_id, std::move(*bundle), metadata, *skill->owner.accountId, std::nullopt,
                 library);
  }
  conflict.status = new_revision_id ? "resolved" : "discarded";
  library.list_conflict(conflict.skill_id, conflict_json(conflict_id, conflict));
  return true;
}

std::vector<std::string> CloudWrites::open_conflicts(const std::string& skill_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, conflict] : conflicts_)
    if (conflict.skill_id == skill_id && conflict.status == "unresolved") out.push_back(id);
  return out;
}

Reply CloudWrites::discard(const std::string& skill_id, const std::string& conflict_id, const LoggedRequest& r,
                           CloudLibrary& library) {
  auto body = json::parse(r.body);
  const std::string* expected = body && body->is_object() ? text_of(*body, "expectedStatus") : nullptr;
  if (!expected) return bad_request("expectedStatus is required");
  auto found = conflicts_.find(conflict_id);
  if (found == conflicts_.end() || found->second.skill_id != skill_id) return not_found("no such conflict");
  if (found->second.status != *expected)
    return CloudStandIn::refusal(409, "conflict_status_mismatch", "the conflict is " + found->second.status);
  found->second.status = "discarded";
  library.list_conflict(skill_id, conflict_json(conflict_id, found->second));
  return ok(200, conflict_json(conflict_id, found->second));
}

}  // namespace zevaved_testsupport::detail
