#include "cloud_directory.h"

#include <algorithm>
#include <cstdio>

#include "cloud_groups.h"

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kGroupsPath = "/api/native/v1/groups";
constexpr std::string_view kGroupsPrefix = "/api/native/v1/groups/";
constexpr std::string_view kMembershipsPath = "/api/native/v1/account/memberships";
constexpr std::string_view kSubscriptionsPath = "/api/native/v1/account/subscriptions";
constexpr std::string_view kRolloutsPath = "/api/native/v1/account/rollouts";
constexpr std::string_view kControlGroups = "/_standin/groups/";
constexpr std::string_view kControlRefused = "/_standin/groups-refused";
constexpr std::string_view kCreatedAt = "2026-11-01T00:00:00Z";
constexpr const char* kJson = "application/json";

Reply ok(const json::Value& body) { return {200, kJson, {}, json::write(body)}; }

// The id of the n-th group made up to fill the directory.
std::string padding_id(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "d0d0d0d0-0000-4000-8000-%012zu", n);
  return text;
}

}  // namespace

bool CloudDirectory::serves(const LoggedRequest& r) {
  if (r.method != "GET") return false;
  if (r.path == kMembershipsPath || r.path == kGroupsPath) return true;
  if (!r.path.starts_with(kGroupsPrefix)) return false;
  const auto parts = split_path(std::string_view(r.path).substr(kGroupsPrefix.size()));
  return parts.size() == 1 || (parts.size() == 2 && parts[1] == "collections") ||
         (parts.size() == 4 && parts[1] == "collections" && parts[3] == "releases");
}

std::optional<Reply> CloudDirectory::refusal(const LoggedRequest& r) const {
  std::lock_guard lock(mutex_);
  if (!refused_) return std::nullopt;
  const bool group_call = r.path == kGroupsPath || r.path.starts_with(kGroupsPrefix) || r.path == kMembershipsPath ||
                          r.path == kSubscriptionsPath || r.path == kRolloutsPath;
  if (!group_call) return std::nullopt;
  return CloudStandIn::refusal(403, "forbidden", "groups are not part of this account's plan");
}

std::optional<Reply> CloudDirectory::answer(const LoggedRequest& r, const std::string& account_id) {
  if (!serves(r)) return std::nullopt;
  if (r.path == kMembershipsPath) return list_page(memberships(account_id), r, fault_, page_size_, endless_);
  std::lock_guard lock(mutex_);
  std::vector<json::Value> items;
  if (r.path == kGroupsPath) {
    // The directory lists public groups, joined or not.
    for (const auto& [id, g] : groups_)
      if (g.visibility == "public") items.push_back(record(id, g));
    return list_page(items, r, fault_, page_size_, endless_);
  }
  const auto parts = split_path(std::string_view(r.path).substr(kGroupsPrefix.size()));
  const std::string group_id(parts[0]);
  auto g = groups_.find(group_id);
  // A private group is seen by its members alone.
  if (g == groups_.end() || (!g->second.joined && g->second.visibility != "public"))
    return CloudStandIn::refusal(404, "not_found", "no such group");
  if (parts.size() == 1) return detail(group_id);
  if (parts.size() == 2) {
    for (const auto& [id, c] : g->second.collections) {
      if (c.listed) {
        items.push_back(*c.listed);
        continue;
      }
      json::Value item = json::Value::object();
      // The collection's version moves with each release published to it.
      const auto version = static_cast<std::int64_t>(std::max<std::size_t>(1, c.releases.size()));
      item.add("collectionId", id)
          .add("groupId", group_id)
          .add("version", version)
          .add("name", c.name)
          .add("description", c.description);
      item.add("currentReleaseId", c.current_release ? json::Value(*c.current_release) : json::Value());
      items.push_back(std::move(item));
    }
    return list_page(items, r, fault_, page_size_, endless_);
  }
  auto c = g->second.collections.find(std::string(parts[2]));
  if (c == g->second.collections.end()) return CloudStandIn::refusal(404, "not_found", "no such collection");
  return list_page(c->second.releases, r, fault_, page_size_, endless_);
}

std::vector<json::Value> CloudDirectory::memberships(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  std::vector<json::Value> out;
  for (const auto& [id, g] : groups_) {
    if (!g.joined) continue;
    if (g.given_membership) {
      json::Value item = *g.given_membership;
      for (auto& member : item.as_object())
        if (member.key == "accountId") member.value = account_id;
      out.push_back(std::move(item));
      continue;
    }
    json::Value item = json::Value::object();
    item.add("groupId", id)
        .add("accountId", account_id)
        .add("role", g.role)
        .add("version", g.membership_version)
        .add("joinedAt", std::string(kCreatedAt));
    out.push_back(std::move(item));
  }
  return out;
}

json::Value CloudDirectory::record(const std::string& group_id, const Group& g) {
  if (g.given) return *g.given;
  json::Value owner = json::Value::object();
  owner.add("displayName", "Owner").add("profileUrl", json::Value());
  json::Value out = json::Value::object();
  out.add("groupId", group_id)
      .add("version", 1)
      .add("name", g.name)
      .add("description", "The " + g.name + " group")
      .add("visibility", g.visibility)
      .add("ownerAttribution", std::move(owner))
      .add("createdAt", std::string(kCreatedAt));
  return out;
}

Reply CloudDirectory::detail(const std::string& group_id) const {
  using F = CloudStandIn::GroupDetailFault;
  const Group& g = groups_.at(group_id);
  if (g.given) return ok(*g.given);
  json::Value owner = json::Value::object();
  owner.add("displayName", "Owner").add("profileUrl", json::Value());
  json::Value out = json::Value::object();
  out.add("groupId", detail_fault_ == F::OtherGroupId ? padding_id(0) : group_id)
      .add("version", 1)
      .add("name", g.name)
      .add("description", "The " + g.name + " group");
  if (detail_fault_ == F::CapitalisedVisibility) out.add("visibility", "Public");
  else if (detail_fault_ != F::NoVisibility) out.add("visibility", g.visibility);
  out.add("ownerAttribution", std::move(owner)).add("createdAt", std::string(kCreatedAt));
  if (detail_fault_ == F::ExtraMember) out.add("memberCount", 3);
  return ok(out);
}

std::optional<Reply> CloudDirectory::control(const LoggedRequest& r) {
  if (r.method != "PUT") return std::nullopt;
  auto body = json::parse(r.body);
  if (r.path == kControlRefused) {
    if (!body || !body->is_bool()) return CloudStandIn::refusal(400, "invalid_request", "the body is true or false");
    refuse_groups(body->as_bool());
    return Reply{204, {}, {}, {}};
  }
  if (!r.path.starts_with(kControlGroups)) return std::nullopt;
  const std::string group_id = r.path.substr(kControlGroups.size());
  if (!body || !body->is_object() || body_text(*body, "name").empty())
    return CloudStandIn::refusal(400, "invalid_request", "a group needs a name");
  const std::string visibility = body_text(*body, "visibility");
  const json::Value* joined = body->find("joined");
  put_group(group_id, body_text(*body, "name"), visibility.empty() ? "private" : visibility,
            !joined || !joined->is_bool() || joined->as_bool());
  return Reply{204, {}, {}, {}};
}

CloudDirectory::Group& CloudDirectory::group(const std::string& group_id) {
  auto [g, made] = groups_.try_emplace(group_id);
  if (made) {
    g->second.name = "Group " + group_id.substr(0, 8);
    g->second.visibility = "private";
  }
  return g->second;
}

void CloudDirectory::put_group(const std::string& group_id, const std::string& name, const std::string& visibility,
                               bool joined) {
  std::lock_guard lock(mutex_);
  Group& g = group(group_id);
  g.name = name;
  g.visibility = visibility;
  g.joined = joined;
}

void CloudDirectory::set_member_role(const std::string& group_id, const std::string& role) {
  std::lock_guard lock(mutex_);
  Group& g = group(group_id);
  g.role = role;
  ++g.membership_version;
}

void CloudDirectory::leave(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  group(group_id).joined = false;
}

void CloudDirectory::set_collection_description(const std::string& group_id, const std::string& collection_id,
                                                const std::string& description) {
  std::lock_guard lock(mutex_);
  group(group_id).collections[collection_id].description = description;
}

void CloudDirectory::put_collection(const std::string& group_id, const std::string& collection_id,
                                    const std::string& name) {
  std::lock_guard lock(mutex_);
  group(group_id).collections[collection_id].name = name;
}

void CloudDirectory::put_release(const std::string& group_id, const std::string& collection_id,
                                 const std::string& release_json) {
  auto record = json::parse(release_json);
  if (!record) return;
  std::lock_guard lock(mutex_);
  auto [c, made] = group(group_id).collections.try_emplace(collection_id);
  if (made) c->second.name = "Collection " + collection_id.substr(0, 8);
  c->second.current_release = body_text(*record, "releaseId");
  c->second.releases.push_back(std::move(*record));
}

void CloudDirectory::put_group_records(json::Value given, json::Value membership,
                                       std::vector<json::Value> collections) {
  const std::string group_id = body_text(given, "groupId");
  std::lock_guard lock(mutex_);
  Group& g = group(group_id);
  g.name = body_text(given, "name");
  g.visibility = body_text(given, "visibility");
  g.joined = true;
  g.role = body_text(membership, "role");
  g.given = std::move(given);
  g.given_membership = std::move(membership);
  for (auto& item : collections) {
    Collection& c = g.collections[body_text(item, "collectionId")];
    c.name = body_text(item, "name");
    c.description = body_text(item, "description");
    const std::string current = body_text(item, "currentReleaseId");
    if (!current.empty()) c.current_release = current;
    c.listed = std::move(item);
  }
}

void CloudDirectory::pad_groups(std::size_t items) {
  std::lock_guard lock(mutex_);
  for (; padded_ < items; ++padded_) {
    // Public groups the account has not joined.
    Group& g = group(padding_id(padded_ + 1));
    g.name = "Padding " + std::to_string(padded_ + 1);
    g.visibility = "public";
    g.joined = false;
  }
}

void CloudDirectory::set_page_fault(CloudStandIn::GroupPageFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  endless_ = 0;
}

void CloudDirectory::set_page_size(std::size_t items) {
  std::lock_guard lock(mutex_);
  page_size_ = items;
}

void CloudDirectory::set_detail_fault(CloudStandIn::GroupDetailFault fault) {
  std::lock_guard lock(mutex_);
  detail_fault_ = fault;
}

void CloudDirectory::refuse_groups(bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
}

}  // namespace zevaved_testsupport::detail
