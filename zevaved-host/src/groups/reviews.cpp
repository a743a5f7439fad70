// The group reviews: a collection release before subscribing, a placement
// of a subscribed collection and a personal copy of a placed skill. Each
// stores the sync engine's review record as computed, with the request's
// agent choice, and the reply is written from that same record.
#include "../service/json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/group_methods.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace groups = zevaved_core::sync::groups;
namespace manage = zevaved_core::manage;

namespace {

using Result = std::expected<json::Value, RpcError>;

Result stored(Shared& shared, HostState& state, json::Value reply, ReviewKind kind) {
  const StoredToken token = ZV_TRY(shared.store_review(state, std::move(kind)));
  return with_review_token(std::move(reply), token.token, token.expires_at);
}

Result release(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  // Any value that is not a string asks for the current release.
  const auto release_id = ZV_TRY(optional_id(params, "releaseId"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  groups::ReleaseContent content = release_id ? ZV_TRY(groups::review_collection_release(*engine, key, *release_id))
                                              : ZV_TRY(groups::review_collection(*engine, key));
  json::Value reply = release_review_json(content);
  return stored(shared, state, std::move(reply), review::GroupRelease{std::move(content)});
}

// The agents a `connect` value names, read like the `agents` parameter (and
// refused with its words).
std::expected<manage::Agents, RpcError> connect_choice(const json::Value& connect) {
  json::Value as_agents = json::Value::object();
  as_agents.add("agents", connect);
  return library::agents_param(as_agents);
}

Result placement(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  // The engine checks each mapping; anything but an array maps nothing.
  std::vector<json::Value> agents;
  if (const json::Value* given = member(params, "agents"); given && given->is_array()) agents = given->as_array();
  const std::string destination = ZV_TRY(required_absolute_path(params, "destination"));
  const auto& home = shared.identity.library_home;
  ZV_TRY(check_inside_library_home(home, destination));
  // Read with the other parameters, so that a malformed one is refused
  // before the service is asked; it replaces the review's choice below.
  std::optional<manage::Agents> chosen;
  if (const json::Value* connect = member(params, "connect"); connect && !connect->is_null())
    chosen = ZV_TRY(connect_choice(*connect));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  groups::PlacementReview reviewed = ZV_TRY(groups::review_placement(*engine, key, destination, std::move(agents)));

  if (chosen) {
    reviewed.claude = chosen->claude;
    reviewed.codex = chosen->codex;
  }
  // The engine's review always carries a choice (the collection's own, or
  // both agents): it is checked against the home's agent folders now, so
  // that a refused choice stores nothing.
  ZV_TRY(manage::group_links::check_choice(home, reviewed.claude, reviewed.codex));

  json::Value install = json::Value::array();
  for (const auto& name : reviewed.names) install.push(name);  // a set: ascending
  json::Value reply = release_review_json(reviewed.release);
  reply.add("connect", agents_json(reviewed.claude, reviewed.codex))
      .add("destination", reviewed.destination)
      .add("install", std::move(install))
      .add("kind", "groupPlacement")
      .add("unmanaged", installations_json(reviewed.kept))
      .add("update", reviewed.previous.has_value());
  return stored(shared, state, std::move(reply), review::GroupPlacement{std::move(reviewed)});
}

Result personal_copy(Shared& shared, HostState& state, const json::Value& params) {
  const groups::CollectionKey key = ZV_TRY(collection_key_param(params));
  manage::Agents agents{true, true};
  if (const json::Value* given = member(params, "agents"); given && given->is_array())
    agents = ZV_TRY(library::agents_param(params));
  const std::string skill_id = ZV_TRY(required_id(params, "skillId"));
  const std::string name = ZV_TRY(required_str(params, "name"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  groups::PersonalCopyReview reviewed =
      ZV_TRY(groups::review_collection_personal_copy(*engine, key, skill_id, name));

  // The copy is a skill of the home's shared library, wherever the
  // collection is placed.
  const auto destination = shared.identity.library_home / ".agents" / "skills" / reviewed.name;
  json::Value reply = json::Value::object();
  reply.add("bundleHash", reviewed.bundle.hash())
      .add("collectionId", reviewed.key.collectionId)
      .add("destination", profile::path_text(destination))
      .add("files", files_json(reviewed.bundle.manifest().entries()))
      .add("groupId", reviewed.key.groupId)
      .add("kind", "groupPersonalCopy")
      .add("locallyModified", reviewed.modified)
      .add("revisionId", reviewed.entry.revisionId)
      .add("skillId", reviewed.entry.skillId)
      .add("source", reviewed.entry.path);
  return stored(shared, state, std::move(reply), review::GroupPersonalCopy{std::move(reviewed), agents});
}

}  // namespace

std::optional<Result> group_review(Shared& shared, HostState& state, std::string_view method,
                                   const json::Value& params) {
  if (method == "groups.review") return release(shared, state, params);
  if (method == "review.groupPlacement") return placement(shared, state, params);
  if (method == "review.groupPersonalCopy") return personal_copy(shared, state, params);
  return std::nullopt;
}

}  // namespace zevaved_host::service
