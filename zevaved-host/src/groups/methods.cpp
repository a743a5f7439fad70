// The groups.* methods. The sync engine does the group work and refuses it
// while the service offers no groups; these methods read the parameters in
// their fixed order and shape the replies.
#include <algorithm>

#include "../service/json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_directory.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/group_methods.h"
#include "zevaved_host/hosted_methods.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/params.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace groups = zevaved_core::sync::groups;

namespace {

using Result = std::expected<json::Value, RpcError>;

// A collection's state and its subscription are named by the group and the
// collection together.
std::optional<std::string> collection_id(const json::Value& item) {
  const json::Value* key = item.is_object() ? item.find("key") : nullptr;
  const json::Value& named = key && key->is_object() ? *key : item;
  const json::Value* group = named.is_object() ? named.find("groupId") : nullptr;
  const json::Value* collection = named.is_object() ? named.find("collectionId") : nullptr;
  if (!group || !group->is_string() || !collection || !collection->is_string()) return std::nullopt;
  return group->as_string() + "/" + collection->as_string();
}

// The groups state grows with the collections placed here, each with its
// installations: a page holds a run of collections with their
// subscriptions; memberships and operations go with the first page.
Result status_page(json::Value status, const PageRequest& page) {
  static const PagedList lists[] = {{{"collections"}, {}, collection_id}, {{"subscriptions"}, {}, collection_id}};
  static const std::vector<std::string_view> first_only[] = {{"memberships"}, {"operations"}};
  return page_of(std::move(status), page, lists, first_only, "collection");
}

Result directory(Shared& shared, HostState& state, const json::Value& params) {
  const std::string resource = ZV_TRY(required_str(params, "resource"));
  // Empty strings go through as given: the engine tells them from absent.
  const auto group_id = optional_string(params, "groupId");
  const auto collection_id = optional_string(params, "collectionId");
  const auto cursor = optional_string(params, "cursor");
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  groups::GroupDirectoryPage page =
      ZV_TRY(groups::group_directory_of(*engine, resource, group_id, collection_id, cursor));
  json::Value out = json::Value::object();
  out.add("items", values(std::move(page.items)))
      .add("nextCursor", page.nextCursor ? json::Value(*page.nextCursor) : json::Value());
  return out;
}

Result group(Shared& shared, HostState& state, const json::Value& params) {
  const std::string group_id = ZV_TRY(required_id(params, "groupId"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  // A failed detail is answered without reading the directory.
  json::Value detail = ZV_TRY(groups::group_detail(*engine, group_id));
  auto collections = ZV_TRY(groups::group_directory_all(*engine, "collections", group_id));
  json::Value out = json::Value::object();
  out.add("collections", values(std::move(collections))).add("group", std::move(detail));
  return out;
}

Result attribution(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  const std::string release_id = ZV_TRY(required_id(params, "releaseId"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  return one_member("owners", ZV_TRY(engine->release_attribution(key, release_id)));
}

// The token is taken before anything else is looked at: whatever follows,
// it cannot be presented again. The groups availability is refreshed before
// it is taken, as for a group review applied through operation.apply.
Result subscribe(Shared& shared, HostState& state, const json::Value& params) {
  const std::string token = ZV_TRY(required_str(params, "reviewToken"));
  refresh_groups_availability(shared, state);
  ReviewKind taken = ZV_TRY(shared.take_review(state, token));
  const auto* reviewed = std::get_if<review::GroupRelease>(&taken);
  if (!reviewed) return std::unexpected(RpcError::invalid_input(SUBSCRIBE_WITH_REVIEW_TEXT));
  const std::int64_t expected = expected_version(params).value_or(0);
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  std::string operation_id = ZV_TRY(groups::subscribe_to_collection(*engine, reviewed->release, expected));
  json::Value out = json::Value::object();
  out.add("operationId", std::move(operation_id)).add("releaseId", reviewed->release.release.releaseId);
  return out;
}

Result unsubscribe(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  return one_member("operationId", ZV_TRY(groups::unsubscribe_from_collection(*engine, key)));
}

Result stop_locally(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  ZV_TRY(engine->stop_collection_locally(key));
  return one_member("stopped", true);
}

Result set_agents(Shared& shared, HostState& state, const json::Value& params) {
  const auto agents = ZV_TRY(library::agents_param(params));
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  ZV_TRY(engine->set_collection_agents(key, agents.claude, agents.codex));
  // The first page of the groups state; `groups.status` gives the rest.
  return status_page(group_status_json(engine->group_status()), PageRequest{});
}

}  // namespace

std::optional<Result> group_method(Shared& shared, HostState& state, std::string_view method,
                                   const json::Value& params) {
  if (method == "groups.memberships") {
    return [&]() -> Result {
      sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
      return one_member("memberships", values(ZV_TRY(groups::group_directory_all(*engine, "memberships", {}))));
    }();
  }
  if (method == "groups.directory") return directory(shared, state, params);
  if (method == "groups.group") return group(shared, state, params);
  if (method == "groups.subscriptions") {
    return [&]() -> Result {
      sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
      return one_member("subscriptions", values(ZV_TRY(groups::group_subscriptions(*engine))));
    }();
  }
  if (method == "groups.status") {
    return [&]() -> Result {
      const PageRequest page = ZV_TRY(page_request(params));
      return status_page(group_status_json(ZV_TRY(group_engine(shared, state))->group_status()), page);
    }();
  }
  if (method == "groups.attribution") return attribution(shared, state, params);
  if (method == "groups.subscribe") return subscribe(shared, state, params);
  if (method == "groups.unsubscribe") return unsubscribe(shared, state, params);
  if (method == "groups.stopLocally") return stop_locally(shared, state, params);
  if (method == "groups.agents.set") return set_agents(shared, state, params);
  return std::nullopt;
}

}  // namespace zevaved_host::service
