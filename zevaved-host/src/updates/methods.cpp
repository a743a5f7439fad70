// `review.update` and `updates.check`. Each takes the shared-state lock for
// the listing and the resolution, releases it while the upstream is fetched
// (a GitHub download may take long), and takes it again for the engine's
// comparison and what is stored from it.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/github.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/reviews.h"
#include "zevaved_host/updates.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;

namespace {

// The library as listed now, with the remembered project folders.
std::expected<std::vector<manage::Skill>, RpcError> list_skills(Shared& shared, HostState& state) {
  zevaved_core::Engine& engine = state.sync->engine();
  const fs::path home = shared.identity.library_home;
  const auto projects = library::remembered_projects(ZV_TRY(engine.setting(library::PROJECTS_SETTING)));
  auto listing = ZV_TRY(engine.list_library(manage::Layout(home), projects));
  return std::move(listing.skills);
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(zevaved_core::unix_seconds()); }

std::optional<std::int64_t> i64_value(const json::Value* value) {
  if (!value || !value->is_number() || value->as_number().kind == json::Number::Kind::Real) return std::nullopt;
  return value->as_number().as_i64();
}

std::size_t conflict_count(const manage::updates::UpdatePreview& preview) {
  std::size_t n = 0;
  for (const auto& change : preview.changes)
    if (change.conflict) ++n;
  return n;
}

// --- updates.check

// `ids`: none means every tracked skill.
std::expected<std::optional<std::set<std::string>>, RpcError> ids_param(const json::Value& params) {
  const json::Value* ids = params.is_object() ? params.find("ids") : nullptr;
  if (!ids || ids->is_null()) return std::nullopt;
  if (!ids->is_array()) return std::unexpected(RpcError::invalid_input(IDS_LIST_TEXT));
  std::set<std::string> out;
  for (const auto& id : ids->as_array()) {
    if (!id.is_string()) return std::unexpected(RpcError::invalid_input(IDS_STRINGS_TEXT));
    out.insert(id.as_string());
  }
  return out;
}

struct Target {
  std::string local_id;
  std::string name;
  json::Value source;
  std::expected<Upstream, RpcError> upstream;
};

using Prepared = std::expected<std::shared_ptr<const PreparedUpstream>, RpcError>;

Prepared prepare_shared(Shared& shared, Upstream upstream) {
  auto prepared = prepare_upstream(shared, std::move(upstream));
  if (!prepared) return std::unexpected(std::move(prepared).error());
  return std::make_shared<const PreparedUpstream>(std::move(*prepared));
}

// Step 4: every target's upstream fetched, GitHub folders once per exact
// (repository, folder, ref) and not at all once GitHub has said to wait.
std::vector<Prepared> fetch_all(Shared& shared, std::vector<Target>& targets, std::optional<RpcError>& rate_limit) {
  std::map<std::tuple<std::string, std::string, std::string>, Prepared> cache;
  std::vector<Prepared> outcomes;
  outcomes.reserve(targets.size());
  for (auto& target : targets) {
    if (!target.upstream) {
      outcomes.push_back(std::unexpected(target.upstream.error()));
      continue;
    }
    const auto* github = std::get_if<GitHubUpstream>(&*target.upstream);
    if (!github) {
      outcomes.push_back(prepare_shared(shared, std::move(*target.upstream)));
      continue;
    }
    if (rate_limit) {
      outcomes.push_back(std::unexpected(*rate_limit));
      continue;
    }
    auto key = std::make_tuple(github->repository, github->folder, github->ref);
    auto found = cache.find(key);
    if (found == cache.end())
      found = cache.emplace(std::move(key), prepare_shared(shared, std::move(*target.upstream))).first;
    if (!found->second && found->second.error().code == code::RATE_LIMITED) rate_limit = found->second.error();
    outcomes.push_back(found->second);
  }
  return outcomes;
}

// Step 6 for one target.
json::Value result_json(zevaved_core::Engine& engine, const Target& target, const Prepared& outcome) {
  json::Value out = json::Value::object();
  auto add_common = [&](json::Value& o) { o.add("id", target.local_id).add("name", target.name).add("source", target.source); };
  auto failed = [&](const RpcError& error) {
    json::Value o = json::Value::object();
    o.add("error", error_json(error));
    add_common(o);
    return o;
  };
  if (!outcome) return failed(outcome.error());
  const PreparedUpstream& upstream = **outcome;
  auto preview = engine.review_update(target.local_id, upstream.files, upstream.executable);
  if (!preview) return failed(RpcError(preview.error()));
  out.add("changedFiles", static_cast<std::uint64_t>(preview->changes.size()))
      .add("conflicts", static_cast<std::uint64_t>(conflict_count(*preview)))
      .add("hasBaseline", preview->baseline.has_value());
  add_common(out);
  out.add("upstreamCommit", upstream.record ? recorded_commit(*upstream.record) : json::Value());
  return out;
}

// Step 7: the stored results of skills this check did not cover.
void keep_other_results(const std::optional<json::Value>& stored, const std::set<std::string>& requested,
                        json::Value& results) {
  const json::Value* skills = stored && stored->is_object() ? stored->find("skills") : nullptr;
  if (!skills || !skills->is_array()) return;
  std::set<std::string> replaced = requested;
  for (const auto& result : results.as_array()) replaced.insert(result.find("id")->as_string());
  for (const auto& element : skills->as_array()) {
    const json::Value* id = element.is_object() ? element.find("id") : nullptr;
    if (!replaced.contains(id && id->is_string() ? id->as_string() : std::string())) results.push(element);
  }
}

}  // namespace

std::optional<std::int64_t> usable_retry_time(const std::optional<json::Value>& stored, std::int64_t now) {
  auto value = i64_value(stored ? &*stored : nullptr);
  // The client never asks for a longer wait; a later time was written under
  // a clock that has since been set back, and would stop checks for as long.
  if (!value || (now <= INT64_MAX - github::MAX_RETRY_WAIT_SECONDS && *value > now + github::MAX_RETRY_WAIT_SECONDS))
    return std::nullopt;
  return value;
}

std::expected<json::Value, RpcError> review_update(Shared& shared, const json::Value& params) {
  const std::string id = ZV_TRY(required_str(params, "id"));
  const json::Value* given = params.is_object() ? params.find("source") : nullptr;

  std::string local_id;
  bool personal_copy = false;
  Upstream upstream;
  {
    auto state = shared.lock_state();
    const auto skills = ZV_TRY(list_skills(shared, *state));
    auto skill = std::find_if(skills.begin(), skills.end(), [&](const manage::Skill& s) { return s.id == id; });
    if (skill == skills.end())
      return std::unexpected(
          RpcError::invalid_input(zevaved_contracts::fill(NO_SKILL_TEXT, {zevaved_contracts::echoed(id)})));
    if (skill->managed != manage::kKindNone)
      return std::unexpected(RpcError::with_reason(RpcError::invalid_input(UPDATE_MANAGED_TEXT), "managed"));
    if (!skill->localId) return std::unexpected(RpcError::invalid_input(text::NO_IDENTITY));
    local_id = *skill->localId;
    personal_copy = skill->source && personal_copy_flag(*skill->source);
    auto resolved = review_upstream(*skill, skills, given);
    if (!resolved) return std::unexpected(untracked_source(std::move(resolved).error()));
    upstream = std::move(*resolved);
  }

  PreparedUpstream prepared = ZV_TRY(prepare_upstream(shared, std::move(upstream)));

  auto state = shared.lock_state();
  auto preview = ZV_TRY(state->sync->engine().review_update(local_id, std::move(prepared.files),
                                                            std::move(prepared.executable)));
  json::Value reply = json::Value::object();
  reply.add("changes", changes_json(preview.changes))
      .add("hasBaseline", preview.baseline.has_value())
      .add("id", local_id)
      .add("kind", "update")
      .add("personalCopy", personal_copy)
      .add("source", std::move(prepared.source))
      .add("upstreamCommit", prepared.record ? recorded_commit(*prepared.record) : json::Value());
  const auto stored =
      ZV_TRY(shared.store_review(*state, review::Update{std::move(preview), std::move(prepared.record)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> update_check_page(json::Value check, const PageRequest& page) {
  static const PagedList lists[] = {{{"skills"}, "id"}};
  static const std::vector<std::string_view> first_only[] = {{"errors"}};
  return page_of(std::move(check), page, lists, first_only, "skill");
}

std::expected<json::Value, RpcError> check_updates(Shared& shared, const json::Value& params) {
  const auto ids = ZV_TRY(ids_param(params));
  const PageRequest page = ZV_TRY(page_request(params));

  std::vector<Target> targets;
  {
    auto state = shared.lock_state();
    const auto skills = ZV_TRY(list_skills(shared, *state));
    for (const auto& skill : skills) {
      if (skill.managed != manage::kKindNone || !skill.source || !skill.localId) continue;
      if (ids && !ids->contains(skill.id) && !ids->contains(*skill.localId)) continue;
      auto upstream = review_upstream(skill, skills, nullptr);
      if (!upstream && upstream.error().code == code::UNTRACKED) continue;
      targets.push_back(Target{*skill.localId, skill.name, *skill.source, std::move(upstream)});
    }
  }

  std::optional<std::int64_t> stored_retry;
  {
    auto state = shared.lock_state();
    stored_retry = usable_retry_time(ZV_TRY(state->sync->engine().setting(GITHUB_RETRY_SETTING)), now_seconds());
  }
  std::optional<RpcError> rate_limit;
  if (stored_retry && *stored_retry > now_seconds()) {
    RpcError active(code::RATE_LIMITED, std::string(RATE_LIMIT_ACTIVE_TEXT));
    active.data = json::Value::object();
    active.data->add("retryNotBefore", *stored_retry);
    rate_limit = std::move(active);
  }

  const auto outcomes = fetch_all(shared, targets, rate_limit);

  auto state = shared.lock_state();
  zevaved_core::Engine& engine = state->sync->engine();
  if (rate_limit && rate_limit->data)
    if (auto retry = i64_value(rate_limit->data->find("retryNotBefore")); retry && retry != stored_retry)
      ZV_TRY(engine.set_setting(GITHUB_RETRY_SETTING, json::Value(*retry)));

  json::Value results = json::Value::array();
  for (std::size_t i = 0; i < targets.size(); ++i) results.push(result_json(engine, targets[i], outcomes[i]));
  if (ids) keep_other_results(ZV_TRY(engine.setting(UPDATES_SNAPSHOT_SETTING)), *ids, results);

  json::Value snapshot = json::Value::object();
  snapshot.add("checkedAt", zevaved_core::unix_seconds())
      .add("errors", json::Value::array())
      .add("skills", std::move(results));
  ZV_TRY(engine.set_setting(UPDATES_SNAPSHOT_SETTING, snapshot));
  emit_status_changed(shared, {"library"}, "updates.check");
  return update_check_page(std::move(snapshot), page);
}

}  // namespace zevaved_host::service
