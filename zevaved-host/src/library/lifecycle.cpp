// Where a skill lives and whether it exists: remove, removed, restore,
// rename, move and duplicate. Each ends in one journaled engine operation;
// every check runs before it, so a refused request changes nothing.
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/skills/move.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;
using service::RpcError;
using Result = std::expected<json::Value, RpcError>;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

json::Value folder_reply(const fs::path& folder, json::Value id) {
  json::Value out = json::Value::object();
  out.add("folder", profile::path_text(folder)).add("id", std::move(id));
  return out;
}

Result remove(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  if (editable.skill.cloudSkillId)
    return std::unexpected(RpcError(service::code::LOCAL_CONFLICT, std::string(REMOVE_SYNCING_TEXT)));
  json::Value out = json::Value::object();
  out.add("removedId", ZV_TRY(request.library.remove_unsynced(editable.skill)));
  return out;
}

// In pages, like the listing: a user who cleared out a large library keeps
// every removed skill until it is restored or expires.
Result removed(const Request& request) {
  const service::PageRequest page = ZV_TRY(service::page_request(request.params));
  std::vector<std::string> ids;
  std::vector<json::Value> all;
  std::vector<std::size_t> sizes;
  std::string scratch;
  for (const auto& r : ZV_TRY(request.library.engine().removed_skills())) {
    json::Value item = json::Value::object();
    item.add("folder", profile::path_text(r.original))
        .add("id", r.localId ? json::Value(*r.localId) : json::Value())
        .add("name", r.name)
        .add("removedAt", r.removedAt)
        .add("removedId", r.removedId);
    scratch.clear();
    json::write_to(scratch, item);
    sizes.push_back(scratch.size());
    ids.push_back(r.removedId);
    all.push_back(std::move(item));
  }
  const std::size_t fixed = std::string_view(R"({"items":[],"next":})").size() + service::next_bytes(ids);
  const service::PageSpan span = ZV_TRY(service::page_span(page, ids, sizes, fixed, "removed skill"));
  json::Value items = json::Value::array();
  for (std::size_t i = span.begin; i < span.end; ++i) items.push(std::move(all[i]));
  json::Value out = json::Value::object();
  out.add("items", std::move(items)).add("next", service::next_json(span.next));
  return out;
}

Result restore(const Request& request) {
  const auto removed_id = ZV_TRY(service::required_str(request.params, "removedId"));
  zevaved_core::Engine& engine = request.library.engine();
  json::Value id;
  for (const auto& r : ZV_TRY(engine.removed_skills()))
    if (r.removedId == removed_id) {
      if (r.localId) id = *r.localId;
      break;
    }
  // An unknown identifier still goes to the engine, whose refusal is the answer.
  return folder_reply(ZV_TRY(engine.restore_skill(removed_id)), std::move(id));
}

Result rename(const Request& request) {
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(request.library.editable_skill(id));
  const auto name = ZV_TRY(service::required_str(request.params, "name"));
  const Library& library = request.library;
  const fs::path folder =
      ZV_TRY(library.engine().rename_skill(library.home(), editable.local_id, name, skill_links(editable.skill)));
  return folder_reply(folder, editable.local_id);
}

Result move(const Request& request) {
  const Library& library = request.library;
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  // The skill's folder and the target scope must both lie in the library
  // home before the skill may be changed at all.
  const auto skill = ZV_TRY(library.find(id));
  ZV_TRY(service::check_inside_library_home(library.home(), skill.folder));
  ZV_TRY(service::check_inside_library_home(library.home(), request.scope_root));
  const auto editable = ZV_TRY(library.editable_skill(id));
  if (editable.skill.cloudSkillId)
    return std::unexpected(RpcError(service::code::LOCAL_CONFLICT, std::string(MOVE_SYNCING_TEXT)));

  const json::Value* given = request.params.is_object() ? request.params.find("name") : nullptr;
  const std::string name = given && given->is_string()
                               ? given->as_string()
                               : service::file_name_string(editable.skill.folder).value_or(std::string());
  const bool claude = editable.skill.agents.contains(std::string(manage::kAgentClaude));
  const bool codex = editable.skill.agents.contains(std::string(manage::kAgentCodex));
  const auto moved = ZV_TRY(
      library.engine().move_skill(library.home(), editable.local_id, request.scope_root, name, claude, codex));
  json::Value links = json::Value::array();
  for (const auto& link : moved.links) links.push(profile::path_text(link));
  json::Value out = folder_reply(moved.folder, editable.local_id);
  out.add("links", std::move(links));
  return out;
}

Result duplicate(const Request& request) {
  const Library& library = request.library;
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto source = ZV_TRY(library.find(id));
  const auto name = ZV_TRY(service::required_str(request.params, "name"));

  auto text = manage::ops::read_file(source.folder / "SKILL.md", true);
  if (!text) return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(SKILL_MD_TEXT, {text.error().message()})));
  if (!zevaved_contracts::valid_utf8(*text))
    return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(SKILL_MD_TEXT, {kNotUtf8})));
  auto document = ZV_TRY(manage::rename_document(*text, manage::slug(name)));

  manage::Agents agents{true, true};
  if (const json::Value* chosen = request.params.is_object() ? request.params.find("agents") : nullptr;
      chosen && chosen->is_array())
    agents = ZV_TRY(agents_param(request.params));

  manage::NewSkill skill{manage::origin::Folder{source.folder}, name, std::move(document), source.localId,
                         duplicate_provenance(source), agents};
  const auto installed = ZV_TRY(library.engine().install_skill(library.home(), std::move(skill)));
  return folder_reply(installed.folder, installed.local_id);
}

}  // namespace

std::optional<Result> lifecycle_method(const Request& request, std::string_view method) {
  if (method == "library.remove") return remove(request);
  if (method == "library.removed") return removed(request);
  if (method == "library.restore") return restore(request);
  if (method == "library.rename") return rename(request);
  if (method == "library.move") return move(request);
  if (method == "library.duplicate") return duplicate(request);
  return std::nullopt;
}

}  // namespace zevaved_host::library
