#include "cloud_groups.h"

#include <cstdio>

namespace zevaved_testsupport::detail {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kApi = "/api/native/v1";
constexpr std::string_view kGroupsPrefix = "/api/native/v1/groups/";
constexpr std::string_view kSubscriptionsPath = "/api/native/v1/account/subscriptions";
constexpr std::string_view kRolloutsPath = "/api/native/v1/account/rollouts";
constexpr const char* kJson = "application/json";
constexpr std::string_view kAcceptedAt = "2026-12-01T00:00:00Z";

Reply ok(const json::Value& body) { return {200, kJson, {}, json::write(body)}; }

json::Value subscription_json(const std::string& account_id, const std::string& group_id,
                              const std::string& collection_id, const std::string& release_id, std::int64_t version) {
  json::Value out = json::Value::object();
  out.add("collectionId", collection_id)
      .add("groupId", group_id)
      .add("accountId", account_id)
      .add("version", version)
      .add("policy", "automatic_published")
      .add("desiredReleaseId", release_id)
      .add("acceptedAt", std::string(kAcceptedAt));
  return out;
}

// A listing cursor: 32 letters and digits naming the position.
std::string list_cursor(std::size_t position) {
  char text[40];
  std::snprintf(text, sizeof text, "grouplist%023zu", position);
  return text;
}

// The group id, collection id and action of "/groups/{g}/collections/{c}/{action}".
std::optional<std::tuple<std::string, std::string, std::string>> write_target(const LoggedRequest& r) {
  if (!r.path.starts_with(kGroupsPrefix)) return std::nullopt;
  const auto parts = split_path(std::string_view(r.path).substr(kGroupsPrefix.size()));
  if (parts.size() != 4 || parts[1] != "collections") return std::nullopt;
  const bool known = (r.method == "PUT" && (parts[3] == "subscription" || parts[3] == "rollout")) ||
                     (r.method == "POST" && parts[3] == "unsubscribe");
  if (!known) return std::nullopt;
  return std::tuple{std::string(parts[0]), std::string(parts[2]), std::string(parts[3])};
}

}  // namespace

bool CloudGroups::serves(const LoggedRequest& r) {
  if (r.method == "GET") return r.path == kSubscriptionsPath || r.path == kRolloutsPath;
  return write_target(r).has_value();
}

std::optional<std::string> CloudGroups::receipt_path(const LoggedRequest& r, const std::string& account_id,
                                                     const std::string& device_id) {
  const auto target = write_target(r);
  if (!target) return std::nullopt;
  const auto& [group, collection, action] = *target;
  const bool per_device = action == "rollout";
  return std::string(kApi) + "/groups/" + group + "/collections/" + collection +
         (per_device ? "/devices/" + device_id : "/accounts/" + account_id) + "/" + action;
}

std::optional<Reply> CloudGroups::answer(const LoggedRequest& r, const std::string& account_id,
                                         const std::string& device_id, CloudLibrary& library) {
  if (r.method == "GET" && (r.path == kSubscriptionsPath || r.path == kRolloutsPath)) {
    std::lock_guard lock(mutex_);
    return page(r, account_id, r.path == kRolloutsPath);
  }
  const auto target = write_target(r);
  if (!target) return std::nullopt;
  const auto& [group, collection, action] = *target;
  return write(r, group, collection, action, account_id, device_id, library);
}

Reply CloudGroups::page(const LoggedRequest& r, const std::string& account_id, bool rollouts) {
  std::vector<json::Value> items;
  if (rollouts) {
    for (const auto& [key, held] : rollouts_)
      if (held.account_id == account_id) items.push_back(held.record);
  } else {
    for (const auto& [key, held] : subscriptions_)
      if (held.account_id == account_id) items.push_back(held.record);
  }
  return list_page(items, r, fault_, page_size_, endless_);
}

Reply list_page(const std::vector<json::Value>& items, const LoggedRequest& r, CloudStandIn::GroupPageFault fault,
                std::size_t page_size, std::size_t& endless) {
  using Fault = CloudStandIn::GroupPageFault;
  std::size_t start = 0;
  if (const auto cursor = query_value(r.query, "cursor")) {
    if (cursor->size() != 32 || !cursor->starts_with("grouplist") ||
        cursor->find_first_not_of("0123456789", 9) != std::string::npos)
      return CloudStandIn::refusal(400, "invalid_cursor", "no such cursor");
    start = std::stoul(cursor->substr(9));
    if (start > items.size() && fault != Fault::EndlessPages)
      return CloudStandIn::refusal(400, "invalid_cursor", "no such cursor");
  }
  json::Value out = json::Value::object();
  json::Value page_items = json::Value::array();
  std::optional<std::string> next;
  if (fault == Fault::EndlessPages) {
    next = list_cursor(++endless);
  } else {
    const std::size_t stop = std::min(items.size(), start + page_size);
    for (std::size_t i = start; i < stop; ++i) page_items.push(items[i]);
    if (fault == Fault::TooManyItems)
      while (page_items.as_array().size() <= 100) page_items.push(items.empty() ? json::Value() : items.front());
    if (stop < items.size()) next = list_cursor(stop);
    if (fault == Fault::RepeatedCursor) next = list_cursor(1);
    if (fault == Fault::BadCursor) next = "bad cursor";
  }
  out.add("items", std::move(page_items));
  if (fault != Fault::NoNextCursor) out.add("nextCursor", next ? json::Value(*next) : json::Value());
  if (fault == Fault::ExtraMembers) out.add("total", static_cast<std::uint64_t>(items.size())).add("kind", "page");
  return ok(out);
}

Reply CloudGroups::write(const LoggedRequest& r, const std::string& group_id, const std::string& collection_id,
                         const std::string& action, const std::string& account_id, const std::string& device_id,
                         CloudLibrary& library) {
  auto body = json::parse(r.body);
  if (!body || !body->is_object()) return CloudStandIn::refusal(400, "invalid_request", "the body is no object");
  std::optional<std::int64_t> changed;  // the subscription's version after a change
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    if (revoked_.contains(group_id)) return CloudStandIn::refusal(409, "membership_revoked", "not a member");
    const std::string key = group_id + "/" + collection_id;
    auto held = subscriptions_.find(key);
    const bool subscribed = held != subscriptions_.end() && held->second.account_id == account_id;
    const std::int64_t version = subscribed ? *body_integer(held->second.record, "version") : 0;
    const auto expected = body_integer(*body, "expectedVersion");
    const Reply stale = CloudStandIn::refusal(409, "base_mismatch", "another version is current");
    if (action == "subscription") {
      if (expected != version) return stale;
      json::Value record =
          subscription_json(account_id, group_id, collection_id, body_text(*body, "acceptedReleaseId"), version + 1);
      subscriptions_[key] = Held{account_id, record};
      changed = version + 1;
      reply = ok(record);
    } else if (action == "unsubscribe") {
      if (!subscribed) return CloudStandIn::refusal(404, "not_found", "not subscribed");
      if (expected != version) return stale;
      subscriptions_.erase(held);
      reply = ok(json::Value::object());
    } else {
      if (!subscribed) return CloudStandIn::refusal(404, "not_found", "not subscribed");
      const std::pair<std::string, std::string> at{device_id, collection_id};
      auto rollout = rollouts_.find(at);
      const std::int64_t current = rollout == rollouts_.end() ? 0 : *body_integer(rollout->second.record, "version");
      if (expected != current) return stale;
      json::Value record = json::Value::object();
      record.add("deviceId", device_id)
          .add("collectionId", collection_id)
          .add("version", current + 1)
          .add("desiredReleaseId", *body_member(*body, "desiredReleaseId"))
          .add("appliedReleaseId", *body_member(*body, "appliedReleaseId"))
          .add("status", *body_member(*body, "status"))
          .add("failureCode", *body_member(*body, "failureCode"));
      rollouts_[at] = Held{account_id, record};
      reply = ok(record);
    }
    ++applied_[key];
  }
  if (changed) library.append_group_event("subscription.changed", collection_id, group_id, *changed);
  return reply;
}

void CloudGroups::put_subscription(const std::string& account_id, const std::string& group_id,
                                   const std::string& collection_id, const std::string& release_id,
                                   std::int64_t version) {
  std::lock_guard lock(mutex_);
  subscriptions_[group_id + "/" + collection_id] =
      Held{account_id, subscription_json(account_id, group_id, collection_id, release_id, version)};
}

bool CloudGroups::move_desired_release(const std::string& group_id, const std::string& collection_id,
                                       const std::string& release_id, CloudLibrary& library) {
  std::int64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    auto held = subscriptions_.find(group_id + "/" + collection_id);
    if (held == subscriptions_.end()) return false;
    version = *body_integer(held->second.record, "version") + 1;
    held->second.record =
        subscription_json(held->second.account_id, group_id, collection_id, release_id, version);
  }
  library.append_group_event("subscription.changed", collection_id, group_id, version);
  return true;
}

bool CloudGroups::jump_version(const std::string& group_id, const std::string& collection_id, std::int64_t by) {
  std::lock_guard lock(mutex_);
  auto held = subscriptions_.find(group_id + "/" + collection_id);
  if (held == subscriptions_.end()) return false;
  const json::Value& r = held->second.record;
  held->second.record = subscription_json(held->second.account_id, group_id, collection_id,
                                          body_text(r, "desiredReleaseId"), *body_integer(r, "version") + by);
  return true;
}

void CloudGroups::revoke_membership(const std::string& group_id, CloudLibrary& library) {
  {
    std::lock_guard lock(mutex_);
    revoked_.insert(group_id);
  }
  library.append_group_event("membership.revoked", group_id, group_id, std::nullopt);
}

void CloudGroups::end_subscriptions(const std::string& group_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&](const auto& held) { return held.first.starts_with(group_id + "/"); });
}

void CloudGroups::put_rollout(const std::string& account_id, const std::string& device_id,
                              const std::string& collection_id, std::int64_t version,
                              const std::string& desired_release_id) {
  std::lock_guard lock(mutex_);
  json::Value record = json::Value::object();
  record.add("deviceId", device_id)
      .add("collectionId", collection_id)
      .add("version", version)
      .add("desiredReleaseId", desired_release_id)
      .add("appliedReleaseId", json::Value())
      .add("status", "pending")
      .add("failureCode", json::Value());
  rollouts_[{device_id, collection_id}] = Held{account_id, std::move(record)};
}

std::optional<std::string> CloudGroups::subscription(const std::string& group_id,
                                                     const std::string& collection_id) const {
  std::lock_guard lock(mutex_);
  auto held = subscriptions_.find(group_id + "/" + collection_id);
  return held == subscriptions_.end() ? std::nullopt : std::optional(json::write(held->second.record));
}

std::optional<std::string> CloudGroups::rollout(const std::string& device_id, const std::string& collection_id) const {
  std::lock_guard lock(mutex_);
  auto held = rollouts_.find({device_id, collection_id});
  return held == rollouts_.end() ? std::nullopt : std::optional(json::write(held->second.record));
}

std::size_t CloudGroups::applied(const std::string& group_id, const std::string& collection_id) const {
  std::lock_guard lock(mutex_);
  auto found = applied_.find(group_id + "/" + collection_id);
  return found == applied_.end() ? 0 : found->second;
}

void CloudGroups::set_page_fault(CloudStandIn::GroupPageFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
  endless_ = 0;
}

void CloudGroups::set_page_size(std::size_t items) {
  std::lock_guard lock(mutex_);
  page_size_ = items;
}

}  // namespace zevaved_testsupport::detail
