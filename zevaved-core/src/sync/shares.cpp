#include "zevaved_core/sync/shares.h"

#include <algorithm>
#include <array>
#include <set>

#include "record_io.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/hosted_records.h"

namespace zevaved_core::sync::shares {

namespace {

constexpr std::int64_t kMaxCount = 2147483647;
constexpr std::size_t kMaxInstallName = 64;
constexpr std::size_t kMaxLive = 20;
constexpr std::size_t kMaxHandle = 64;
// A value at this level or deeper is refused in an attribution.
constexpr std::size_t kAttributionDepthLimit = 33;

constexpr std::array<std::string_view, 3> kStatuses = {"live", "withdrawn", "offered"};
constexpr std::array<std::string_view, 7> kWithdrawnReasons = {
    "owner", "left_group", "moderation", "skill_deleted", "group_deleted", "public_consent", "account_deleted",
};

bool one_of(std::string_view text, const auto& list) { return std::ranges::find(list, text) != std::ranges::end(list); }

// Absent: the member is missing or null.
bool absent(const json::Value* v) { return !v || v->is_null(); }

bool id_string(const json::Value* v) { return v && v->is_string() && wire::valid_id(v->as_string()); }

bool absent_or_id(const json::Value* v) { return absent(v) || id_string(v); }

bool is_string(const json::Value* v) { return v && v->is_string(); }

// An integer (no fraction, no exponent) within the signed 64-bit range.
std::optional<std::int64_t> integer_of(const json::Value* v) {
  if (!v || !v->is_number() || v->as_number().kind == json::Number::Kind::Real) return std::nullopt;
  return v->as_number().as_i64();
}

bool count_in_range(const json::Value* v) {
  const auto n = integer_of(v);
  return n && *n >= 1 && *n <= kMaxCount;
}

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  static const json::Value kNull;
  const json::Value* v = value.is_object() ? value.find(key) : nullptr;
  return v ? *v : kNull;
}

SyncError refuse(std::string_view message) { return SyncError::protocol(std::string(message)); }

bool handle_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<ShareRequest, SyncError> ShareRequest::create(std::string_view group_id, std::string_view skill_id,
                                                            std::string_view revision_id, bool public_consent,
                                                            std::optional<std::string_view> share_id,
                                                            std::optional<std::string_view> operation_id) {
  const auto chosen = [](std::optional<std::string_view> given) -> std::expected<std::string, SyncError> {
    if (given) return std::string(*given);
    auto fresh = wire::new_id();
    if (!fresh) return std::unexpected(SyncError(std::move(fresh).error()));
    return std::move(*fresh);
  };
  ShareRequest out;
  out.groupId = group_id;
  out.skillId = skill_id;
  out.revisionId = revision_id;
  out.publicConsent = public_consent;
  auto share = chosen(share_id);
  if (!share) return std::unexpected(std::move(share).error());
  auto operation = chosen(operation_id);
  if (!operation) return std::unexpected(std::move(operation).error());
  out.shareId = std::move(*share);
  out.operationId = std::move(*operation);
  for (const std::string* id : {&out.groupId, &out.skillId, &out.revisionId, &out.shareId, &out.operationId})
    if (!wire::valid_id(*id)) return std::unexpected(refuse(INVALID_IDENTIFIERS_TEXT));
  return out;
}

ReadResult<std::vector<ShareRequest>> ShareRequest::deserialize(std::string_view text) {
  return json::read<std::vector<ShareRequest>>(text);
}

void ShareRequest::serialize(std::string& out) const { detail::append(out, *this); }

std::optional<json::Value> ShareTargets::next() {
  if (!live_ || index_ >= live_->size()) return std::nullopt;
  const json::Value& element = (*live_)[index_++];
  // Built in ascending key order, as every object value is held.
  static constexpr std::string_view kMembers[] = {"collectionId", "number", "releaseId", "sequence"};
  json::Value out = json::Value::object();
  for (auto name : kMembers) {
    const json::Value* member = element.find(name);
    out.add(std::string(name), member ? json::canonical(*member) : json::Value(nullptr));
  }
  return out;
}

bool invalid_install_name(std::string_view name) {
  if (name.empty()) return true;
  std::size_t run = 0;
  for (char c : name) {
    if (c == '-') {
      if (run == 0) return true;
      run = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      ++run;
    } else {
      return true;
    }
  }
  return run == 0;
}

bool invalid_handle(std::string_view handle) {
  return handle.empty() || handle.size() > kMaxHandle || !std::ranges::all_of(handle, handle_byte);
}

bool valid_revision(const json::Value& reference) {
  return reference.is_object() && count_in_range(reference.find("number")) &&
         absent_or_id(reference.find("sourceRevisionId")) && absent_or_id(reference.find("groupRevisionId")) &&
         is_string(reference.find("createdAt"));
}

bool valid_live_entries(const json::Array& live) {
  return live.size() <= kMaxLive && std::ranges::all_of(live, [](const json::Value& entry) {
           return entry.is_object() && id_string(entry.find("collectionId")) && id_string(entry.find("releaseId")) &&
                  count_in_range(entry.find("sequence"));
         });
}

std::vector<std::string> live_collection_ids(const json::Array& live) {
  std::set<std::string> ids;
  for (const auto& entry : live) {
    const json::Value* id = entry.is_object() ? entry.find("collectionId") : nullptr;
    if (is_string(id)) ids.insert(id->as_string());
  }
  return {ids.begin(), ids.end()};
}

bool contains_private_keys(const json::Value& value, std::size_t depth) {
  return !hosted::is_public(value, depth, kAttributionDepthLimit);
}

std::expected<void, SyncError> validate_share(const json::Value& record, std::string_view group_id) {
  const auto fail = [] { return std::unexpected(refuse(GROUP_SHARE_TEXT)); };
  if (!record.is_object() || !is_string(record.find("status"))) return fail();
  const json::Value* live = record.find("live");
  if (!live || !live->is_array()) return fail();
  if (!id_string(record.find("shareId"))) return fail();
  const json::Value* group = record.find("groupId");
  if (!is_string(group) || group->as_string() != group_id) return fail();
  if (!id_string(record.find("groupSkillId"))) return fail();
  if (!count_in_range(record.find("version"))) return fail();
  const std::string& status = record.find("status")->as_string();
  if (!one_of(status, kStatuses)) return fail();
  if (!absent_or_id(record.find("sourceSkillId"))) return fail();
  const json::Value* install = record.find("installName");
  const std::string_view install_name = is_string(install) ? std::string_view(install->as_string()) : "";
  const json::Value* consent = record.find("publicConsent");
  if (install_name.size() > kMaxInstallName || !consent || !consent->is_bool()) return fail();
  if (invalid_install_name(install_name)) return fail();
  const json::Value* copied = record.find("copied");
  const json::Value* available = record.find("available");
  if (!copied || !valid_revision(*copied) || !(absent(available) || valid_revision(*available))) return fail();
  const json::Array& entries = live->as_array();
  if (!valid_live_entries(entries)) return fail();
  const json::Value* withdrawn_at = record.find("withdrawnAt");
  const json::Value* reason = record.find("withdrawnReason");
  if (status == "withdrawn") {
    if (absent(withdrawn_at) || !is_string(reason) || !one_of(reason->as_string(), kWithdrawnReasons)) return fail();
  } else {
    if (!absent(withdrawn_at) || !absent(reason)) return fail();
    if (status == "live" ? entries.empty() : !entries.empty()) return fail();
  }
  if (!is_string(record.find("createdAt"))) return fail();
  if (const json::Value* by = record.find("sharedBy"); !absent(by) && !is_string(by->find("displayName")))
    return fail();
  if (live_collection_ids(entries).size() != entries.size()) return fail();
  return {};
}

std::expected<json::Value, SyncError> attribution(const json::Value& value, std::string_view issuer) {
  const auto fail = [] { return std::unexpected(refuse(ATTRIBUTION_TEXT)); };
  if (!value.is_object() || contains_private_keys(value, 0)) return fail();
  const json::Value* url = value.find("profileUrl");
  if (!url) return fail();
  const json::Value* name = value.find("displayName");
  if (!is_string(name) || !hosted::length_within(name->as_string(), 1, 100)) return fail();
  if (!url->is_null()) {
    const std::string prefix = std::string(issuer) + "/u/";
    if (!url->is_string() || !url->as_string().starts_with(prefix) ||
        invalid_handle(std::string_view(url->as_string()).substr(prefix.size())))
      return fail();
  }
  json::Value out = json::Value::object();
  out.add("displayName", *name).add("profileUrl", *url);
  return out;
}

json::Value read_revision(const json::Value& reference) {
  json::Value out = json::Value::object();
  for (std::string_view key : {"createdAt", "groupRevisionId", "number", "sourceRevisionId"})
    out.add(std::string(key), json::canonical(member_or_null(reference, key)));
  return out;
}

std::expected<json::Value, SyncError> read_share(const json::Value& record, std::string_view group_id,
                                                 std::string_view issuer) {
  if (auto valid = validate_share(record, group_id); !valid) return std::unexpected(std::move(valid).error());
  json::Value shared_by;
  if (const json::Value* by = record.find("sharedBy"); !absent(by)) {
    auto read = attribution(*by, issuer);
    if (!read) return std::unexpected(std::move(read).error());
    shared_by = std::move(*read);
  }
  if (const json::Value* title = record.find("title");
      !absent(title) && (!title->is_string() || !hosted::length_within(title->as_string(), 1, 100)))
    return std::unexpected(refuse(GROUP_SHARE_TITLE_TEXT));

  json::Value live = json::Value::array();
  ShareTargets targets = read_share_target(&record.find("live")->as_array());
  while (auto target = targets.next()) live.push(std::move(*target));
  const json::Value* available = record.find("available");
  const auto copy = [&](std::string_view key) { return json::canonical(member_or_null(record, key)); };

  // Members in ascending byte order of their names.
  json::Value out = json::Value::object();
  out.add("available", absent(available) ? json::Value() : read_revision(*available))
      .add("copied", read_revision(*record.find("copied")))
      .add("createdAt", copy("createdAt"))
      .add("groupId", copy("groupId"))
      .add("groupSkillId", copy("groupSkillId"))
      .add("installName", copy("installName"))
      .add("live", std::move(live))
      .add("publicConsent", copy("publicConsent"))
      .add("shareId", copy("shareId"))
      .add("sharedBy", std::move(shared_by))
      .add("sourceSkillId", copy("sourceSkillId"))
      .add("status", copy("status"))
      .add("title", copy("title"))
      .add("version", copy("version"))
      .add("withdrawnAt", copy("withdrawnAt"))
      .add("withdrawnReason", copy("withdrawnReason"));
  return out;
}

std::optional<std::string> shared_by_label(const json::Value& value) {
  const json::Value* name = value.is_object() ? value.find("displayName") : nullptr;
  if (!is_string(name)) return std::nullopt;
  if (const json::Value* url = value.find("profileUrl"); is_string(url)) {
    const std::string& link = url->as_string();
    const std::string handle = link.substr(link.rfind('/') + 1);
    return zevaved_contracts::fill(SHARED_BY_HANDLE_TEXT, {handle});
  }
  return zevaved_contracts::fill(SHARED_BY_NAME_TEXT, {name->as_string()});
}

std::string share_state(const json::Value& share) {
  const json::Value& status = member_or_null(share, "status");
  if (status.is_string() && status.as_string() == "live") {
    const json::Value& live = member_or_null(share, "live");
    std::optional<std::int64_t> lowest_number;
    std::int64_t highest_sequence = 0;
    bool any_sequence = false;
    if (live.is_array())
      for (const auto& entry : live.as_array()) {
        if (const auto n = integer_of(&member_or_null(entry, "number")))
          lowest_number = lowest_number ? std::min(*lowest_number, *n) : *n;
        if (const auto s = integer_of(&member_or_null(entry, "sequence"))) {
          highest_sequence = any_sequence ? std::max(highest_sequence, *s) : *s;
          any_sequence = true;
        }
      }
    const auto number_of = [&](std::string_view key) {
      return integer_of(&member_or_null(member_or_null(share, key), "number")).value_or(0);
    };
    const std::int64_t offered = std::max(number_of("available"), number_of("copied"));
    if (lowest_number && offered > *lowest_number)
      return zevaved_contracts::fill(UPDATE_OFFERED_STATE_TEXT,
                                     {std::to_string(offered), std::to_string(*lowest_number)});
    return zevaved_contracts::fill(LIVE_STATE_TEXT, {std::to_string(highest_sequence)});
  }
  if (status.is_string() && status.as_string() == "withdrawn") {
    const json::Value& reason = member_or_null(share, "withdrawnReason");
    const std::string text = reason.is_string() ? reason.as_string() : std::string(UNKNOWN_REASON_TEXT);
    return zevaved_contracts::fill(WITHDRAWN_STATE_TEXT, {text});
  }
  return std::string(OFFERED_STATE_TEXT);
}

}  // namespace zevaved_core::sync::shares

// The codecs of the records declared in shares.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::sync::shares::ShareRequest>;
