// The reply form of a listed skill and its fingerprint, the agents
// parameter, a skill's links, the duplicate provenance and the new-skill
// template.
#include <sys/stat.h>

#include <algorithm>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/library.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;
using service::RpcError;

namespace {

json::Value texts(const std::set<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push(item);
  return out;
}

json::Value locations_json(const manage::Skill& skill) {
  json::Value out = json::Value::array();
  for (const auto& location : skill.location) out.push(profile::path_text(location));
  return out;
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found ? *found : json::Value();
}

}  // namespace

std::vector<fs::path> remembered_projects(const std::optional<json::Value>& stored) {
  std::vector<fs::path> out;
  if (!stored || !stored->is_array()) return out;
  for (const auto& item : stored->as_array())
    if (item.is_string()) out.emplace_back(item.as_string());
  return out;
}

namespace {

// The digest of the placement: the object {"agents", "folder", "locations"}
// written compactly in that order.
std::string placement_digest(const json::Value& agents, std::string_view folder, const json::Value& locations) {
  std::string placement = R"({"agents":)";
  json::write_to(placement, agents);
  placement += R"(,"folder":)";
  json::write_string(placement, folder);
  placement += R"(,"locations":)";
  json::write_to(placement, locations);
  placement += '}';
  return zevaved_contracts::sha256_hex(placement);
}

}  // namespace

std::string fingerprint(const manage::Skill& skill) {
  return placement_digest(texts(skill.agents), profile::path_text(skill.folder), locations_json(skill));
}

json::Value skill_json(const manage::Skill& skill) {
  json::Value agents = texts(skill.agents);
  std::string folder = profile::path_text(skill.folder);
  json::Value locations = locations_json(skill);
  std::string digest = placement_digest(agents, folder, locations);
  json::Value out = json::Value::object();
  out.add("agents", std::move(agents))
      .add("availability", skill.availability)
      .add("browsingSources", texts(skill.browsingSources))
      .add("cloudSkillId", optional_text(skill.cloudSkillId))
      .add("fingerprint", std::move(digest))
      .add("folder", std::move(folder))
      .add("id", skill.id)
      .add("localId", optional_text(skill.localId))
      .add("locations", std::move(locations))
      .add("managed", skill.managed)
      .add("modified", skill.modified)
      .add("name", skill.name);
  // Only on a skill whose folder lies outside the library's folders, reached
  // through a link: its removal takes away the link and leaves the files.
  if (skill.outsideLibrary) out.add("outsideLibrary", true);
  out.add("plugin", skill.plugin.value_or(json::Value()))
      .add("scopes", texts(skill.scopes))
      .add("skillFile", profile::path_text(skill.skillFile))
      .add("source", skill.source.value_or(json::Value()))
      .add("statusDetail", skill.statusDetail)
      .add("summary", skill.summary);
  json::Value warnings = json::Value::array();
  for (const auto& w : skill.warnings) warnings.push(w);
  out.add("warnings", std::move(warnings));
  return out;
}

std::expected<manage::Agents, RpcError> agents_param(const json::Value& params) {
  const json::Value* list = params.is_object() ? params.find("agents") : nullptr;
  if (!list || !list->is_array())
    return std::unexpected(RpcError(service::code::INVALID_INPUT, std::string(AGENTS_REQUIRED_TEXT)));
  manage::Agents agents;
  for (const auto& item : list->as_array()) {
    const std::string_view name = item.is_string() ? std::string_view(item.as_string()) : std::string_view();
    if (name == manage::kAgentClaude) agents.claude = true;
    else if (name == manage::kAgentCodex) agents.codex = true;
    else
      return std::unexpected(RpcError(service::code::INVALID_INPUT,
                                      zevaved_contracts::fill(UNKNOWN_AGENT_TEXT, {zevaved_contracts::echoed(name)})));
  }
  return agents;
}

std::vector<fs::path> skill_links(const manage::Skill& skill) {
  std::vector<fs::path> out;
  for (const auto& location : skill.location) {
    if (profile::same_path(location, skill.folder)) continue;
    struct stat st {};
    if (::lstat(location.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) out.push_back(location);
  }
  return out;
}

json::Value duplicate_provenance(const manage::Skill& source) {
  json::Value out = json::Value::object();
  out.add("duplicateOf", source.id);
  if (source.plugin) {
    const fs::path skill_dir = source.skillFile.parent_path();
    const auto folder = service::file_name_string(skill_dir);
    json::Value of = json::Value::object();
    of.add("agent", member_or_null(*source.plugin, "agent"))
        .add("folder", folder.value_or(""))
        .add("kind", "plugin")
        .add("selector", member_or_null(*source.plugin, "id"));
    out.add("of", std::move(of));
  } else if (source.source && source.source->is_object()) {
    const json::Value* kind = source.source->find("kind");
    if (kind && *kind == json::Value("github")) {
      json::Value of = json::Value::object();
      of.add("commit", member_or_null(*source.source, "commit"))
          .add("folder", member_or_null(*source.source, "folder"))
          .add("kind", "github")
          .add("ref", member_or_null(*source.source, "ref"))
          .add("repository", member_or_null(*source.source, "repository"));
      out.add("of", std::move(of));
    }
  }
  out.add("personalCopy", "true").add("source", profile::path_text(source.folder));
  return out;
}

std::string skill_template(std::string_view name, std::string_view description) {
  // A description of nothing but white space would make an unreadable
  // document; the name stands in.
  const std::string_view shown = manage::text::trim(description).empty() ? name : description;
  std::string out = "---\nname: " + manage::slug(name) + "\ndescription: ";
  json::write_string(out, shown);
  out += "\n---\n\n# ";
  out += name;
  out += "\n\n";
  out += TEMPLATE_BODY_TEXT;
  out += "\n";
  return out;
}

}  // namespace zevaved_host::library
