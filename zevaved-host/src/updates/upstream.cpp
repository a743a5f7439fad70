// Where a skill's updates come from, and fetching that upstream. Resolution
// reads only local folders; preparation is where GitHub is read, so the
// callers run it without the shared-state lock.
#include <variant>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/github.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/updates.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;

namespace {

const json::Value* member_of(const json::Value* object, std::string_view key) {
  return object && object->is_object() ? object->find(key) : nullptr;
}

std::string text_of(const json::Value* object, std::string_view key) {
  const json::Value* v = member_of(object, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

bool is_text(const json::Value* object, std::string_view key) {
  const json::Value* v = member_of(object, key);
  return v && v->is_string();
}

json::Value folder_description(std::string_view path) {
  json::Value out = json::Value::object();
  out.add("kind", "folder").add("path", path);
  return out;
}

std::expected<PreparedUpstream, RpcError> local(std::string_view path, json::Value description,
                                                std::optional<json::Value> record) {
  auto contents = ZV_TRY(local_upstream(path));
  return PreparedUpstream{std::move(description), std::move(contents.files), std::move(contents.executable),
                          std::move(record)};
}

// A personal copy of a plugin skill: the installed copy of that skill,
// preferring the enabled ones.
std::expected<Upstream, RpcError> plugin_upstream(const json::Value& of, const std::vector<manage::Skill>& listed) {
  const std::string selector = text_of(&of, "selector");
  const std::string folder = text_of(&of, "folder");
  const auto copies = installed_plugin_copies(listed, selector, folder);
  const auto preferred = enabled_plugin_copies(copies);
  const auto& candidates = preferred.empty() ? copies : preferred;
  if (candidates.size() > 1) return std::unexpected(RpcError::invalid_input(SEVERAL_PLUGIN_COPIES_TEXT));
  if (candidates.empty())
    return std::unexpected(RpcError::with_source_kind(
        RpcError(code::NOT_FOUND, std::string(PLUGIN_NOT_INSTALLED_TEXT)), json::Value("plugin")));
  const std::string path = profile::path_text(candidates.front().folder);
  json::Value description = json::Value::object();
  description.add("folder", folder).add("kind", "plugin").add("path", path).add("selector", selector);
  return ZV_TRY(local(path, std::move(description), std::nullopt));
}

// The record the apply merges into the skill's recorded source.
json::Value github_record(const GitHubUpstream& upstream, std::string_view web_address, std::string_view commit) {
  json::Value record = json::Value::object();
  if (upstream.selector) {
    json::Value of = *upstream.selector;
    if (!of.is_object()) of = json::Value::object();
    of.add("commit", commit);  // the later member wins once made canonical
    record.add("of", json::canonical(of));
  } else if (upstream.replace) {
    json::Value replace = json::Value::object();
    replace.add("commit", commit)
        .add("folder", upstream.folder)
        .add("ref", upstream.ref)
        .add("repository", web_address)
        .add("source", std::string(web_address) + "/tree/" + upstream.ref + "/" + upstream.folder);
    record.add("replace", std::move(replace));
  } else {
    record.add("commit", commit);
  }
  return record;
}

}  // namespace

GitHubUpstream github_upstream(std::string_view repository, std::string_view folder, std::string_view ref,
                               std::optional<json::Value> selector, bool replace) {
  return GitHubUpstream{std::string(repository), std::string(github::trim_folder(folder)),
                        ref.empty() ? std::string("HEAD") : std::string(ref), std::move(selector), replace};
}

std::vector<manage::Skill> enabled_plugin_copies(const std::vector<manage::Skill>& copies) {
  std::vector<manage::Skill> out;
  for (const auto& copy : copies)
    if (copy.availability == "configuredPlugin" || copy.availability == "enabledPlugin") out.push_back(copy);
  return out;
}

std::expected<Upstream, RpcError> review_upstream(const manage::Skill& skill, const std::vector<manage::Skill>& listed,
                                                  const json::Value* given) {
  if (is_text(given, "repository"))
    return github_upstream(text_of(given, "repository"), text_of(given, "folder"), text_of(given, "ref"),
                           std::nullopt, true);
  if (is_text(given, "path")) {
    const std::string path = text_of(given, "path");
    json::Value replace = json::Value::object();
    replace.add("source", path);
    json::Value record = json::Value::object();
    record.add("replace", std::move(replace));
    return ZV_TRY(local(path, folder_description(path), std::move(record)));
  }

  const json::Value* recorded = skill.source ? &*skill.source : nullptr;
  const std::string kind = text_of(recorded, "kind");
  if (kind == "github")
    return github_upstream(text_of(recorded, "repository"), text_of(recorded, "folder"), text_of(recorded, "ref"),
                           std::nullopt, false);
  if (kind == "folder" && is_text(recorded, "source") && text_of(recorded, "source").starts_with('/')) {
    const std::string path = text_of(recorded, "source");
    return ZV_TRY(local(path, folder_description(path), std::nullopt));
  }
  if (kind == "duplicate") {
    const json::Value* of = member_of(recorded, "of");
    const std::string of_kind = text_of(of, "kind");
    if (of_kind == "github")
      return github_upstream(text_of(of, "repository"), text_of(of, "folder"), text_of(of, "ref"), *of, false);
    if (of_kind == "plugin") return plugin_upstream(*of, listed);
  }
  return std::unexpected(RpcError(code::UNTRACKED, std::string(UNTRACKED_TEXT)));
}

std::expected<PreparedUpstream, RpcError> prepare_upstream(Shared& shared, Upstream upstream) {
  if (auto* prepared = std::get_if<PreparedUpstream>(&upstream)) return std::move(*prepared);
  const GitHubUpstream& github = std::get<GitHubUpstream>(upstream);
  const auto repository = ZV_TRY(github::parse_repository(github.repository));
  if (!github::valid_folder(github.folder) || !github::valid_ref(github.ref))
    return std::unexpected(RpcError::invalid_input(TRACKED_FOLDER_OR_REF_TEXT));
  const auto token = ZV_TRY(github_token(shared.identity));
  auto fetched = github::GitHub::create().fetch_checked(repository.owner, repository.name, github.folder, github.ref,
                                                        token, true);
  if (!fetched) return std::unexpected(github_source_not_found(std::move(fetched).error()));

  const std::string web_address = std::string(github::web_origin()) + "/" + repository.owner + "/" + repository.name;
  PreparedUpstream out;
  out.source = json::Value::object();
  out.source.add("folder", github.folder).add("kind", "github").add("ref", github.ref).add("repository", web_address);
  // The bundle rules left the ignored paths out of the files already.
  for (auto& file : fetched->files) {
    if (file.executable) out.executable.insert(file.path);
    out.files.emplace(std::move(file.path), std::move(file.contents));
  }
  out.record = github_record(github, web_address, fetched->commit);
  return out;
}

}  // namespace zevaved_host::service
