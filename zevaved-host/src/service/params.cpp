// Request parameter readers and the small helpers the method blocks share.
#include "zevaved_host/params.h"

#include <system_error>

#include "json_helpers.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::agents {

std::expected<Agent, service::RpcError> Agent::parse(std::string_view text) {
  if (text == "claude" || text == "Claude") return Agent(Claude);
  if (text == "codex" || text == "Codex") return Agent(Codex);
  return std::unexpected(service::RpcError(service::code::INVALID_INPUT, std::string(AGENT_NAME_TEXT)));
}

std::string_view Agent::wire_name() const { return value_ == Claude ? "claude" : "codex"; }
std::string_view Agent::display_name() const { return value_ == Claude ? "Claude" : "Codex"; }

}  // namespace zevaved_host::agents

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;

namespace {

// A path component that names a folder entry rather than a step.
bool plain_name(const fs::path& component) {
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

namespace {

constexpr std::string_view kHoldsNul = "{} must not hold a NUL character";
// The one member whose string is a file's bytes, which may hold any.
constexpr std::string_view kFileText = "text";

// The first string below `value` (reached through the member `name`) that
// holds a NUL, as the member's name.
std::optional<std::string_view> member_holding_nul(const json::Value& value, std::string_view name) {
  if (value.is_string()) {
    if (name != kFileText && value.as_string().find('\0') != std::string::npos) return name;
  } else if (value.is_array()) {
    for (const auto& item : value.as_array())
      if (auto found = member_holding_nul(item, name)) return found;
  } else if (value.is_object()) {
    for (const auto& m : value.as_object())
      if (auto found = member_holding_nul(m.value, m.key)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, RpcError> refuse_nul(const json::Value& params) {
  if (auto name = member_holding_nul(params, "params"))
    return std::unexpected(RpcError(code::INVALID_INPUT, zevaved_contracts::fill(kHoldsNul, {zevaved_contracts::echoed(*name)})));
  return {};
}

std::optional<std::string> optional_string(const json::Value& params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const auto& want : prefix) {
    if (want.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != want) return false;
    ++p;
  }
  return true;
}

std::expected<std::string, RpcError> required_str(const json::Value& params, std::string_view name) {
  const json::Value* v = member(params, name);
  if (!v || !v->is_string() || v->as_string().empty())
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(name) + " is required"));
  return v->as_string();
}

namespace {

constexpr std::string_view kIdForm = "{} must be a lower-case UUID";

std::expected<std::string, RpcError> checked_id(std::string text, std::string_view name) {
  if (!sync::wire::valid_id(text))
    return std::unexpected(RpcError(code::INVALID_INPUT, zevaved_contracts::fill(kIdForm, {name})));
  return text;
}

}  // namespace

std::expected<std::string, RpcError> required_id(const json::Value& params, std::string_view name) {
  return checked_id(ZV_TRY(required_str(params, name)), name);
}

std::expected<std::optional<std::string>, RpcError> optional_id(const json::Value& params, std::string_view name) {
  auto text = optional_string(params, name);
  if (!text) return std::nullopt;
  return checked_id(std::move(*text), name);
}

std::expected<std::string, RpcError> required_absolute_path(const json::Value& params, std::string_view name) {
  auto text = ZV_TRY(required_str(params, name));
  if (!text.starts_with('/'))
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(name) + " must be an absolute path"));
  return text;
}

sync::wire::Metadata metadata_param(const json::Value& params, std::string_view default_name) {
  sync::wire::Metadata out;
  out.displayName = optional_string(params, "displayName").value_or(std::string(default_name));
  out.description = optional_string(params, "description").value_or("");
  out.provenance.sourceUrl = optional_string(params, "sourceUrl");
  out.provenance.author = optional_string(params, "author");
  out.provenance.license = optional_string(params, "license");
  out.provenance.upstreamRevision = optional_string(params, "upstreamRevision");
  return out;
}

std::expected<sync::groups::CollectionKey, RpcError> collection_key_param(const json::Value& params) {
  auto group = ZV_TRY(required_id(params, "groupId"));
  auto collection = ZV_TRY(required_id(params, "collectionId"));
  auto key = sync::groups::CollectionKey::create(group, collection);
  if (!key) return std::unexpected(RpcError(key.error()));
  return std::move(*key);
}

std::expected<std::vector<agents::Agent>, RpcError> agent_param(const json::Value& params) {
  const json::Value* v = member(params, "agent");
  if (!v || !v->is_string()) return std::vector<agents::Agent>{agents::Agent::Claude, agents::Agent::Codex};
  return std::vector<agents::Agent>{ZV_TRY(agents::Agent::parse(v->as_string()))};
}

json::Value recorded_commit(const json::Value& value) {
  if (const json::Value* c = member(value, "commit"); c && c->is_string()) return *c;
  for (std::string_view outer : {"of", "replace"}) {
    const json::Value* o = member(value, outer);
    if (!o || !o->is_object()) continue;
    if (const json::Value* c = o->find("commit"); c && c->is_string()) return *c;
  }
  return json::Value();
}

bool version_differs(const json::Value& value, std::int64_t expected) {
  const json::Value* v = member(value, "version");
  if (!v || !v->is_number() || v->as_number().kind == json::Number::Kind::Real) return true;
  return v->as_number().as_i64() != expected;
}

bool personal_copy_flag(const json::Value& value) {
  const json::Value* v = member(value, "personalCopy");
  return v && *v == json::Value("true");
}

bool token_stored(const json::Value& status) {
  const json::Value* v = member(status, "stored");
  return v && *v == json::Value(true);
}

std::expected<zevaved_core::manage::updates::FolderContents, RpcError> local_upstream(std::string_view path) {
  std::error_code ec;
  if (!path.starts_with('/') || !fs::is_directory(fs::path(path), ec)) {
    RpcError error(code::NOT_FOUND, zevaved_contracts::fill(text::NOT_A_FOLDER, {zevaved_contracts::echoed(path)}));
    return std::unexpected(RpcError::with_source_kind(std::move(error), json::Value("folder")));
  }
  auto contents = zevaved_core::manage::updates::folder_contents_with_modes(fs::path(path));
  if (!contents) return std::unexpected(RpcError(contents.error()));
  return std::move(*contents);
}

std::expected<void, RpcError> check_inside_library_home(const fs::path& library_home, const fs::path& folder) {
  // The nearest ancestor that exists is resolved; the part below it cannot
  // hold links yet and is joined back as written.
  std::vector<fs::path> dropped;
  fs::path current = folder;
  fs::path resolved = folder;
  while (true) {
    std::error_code ec;
    fs::path canonical = fs::canonical(current, ec);
    if (!ec) {
      resolved = std::move(canonical);
      break;
    }
    if (!current.has_relative_path()) {
      dropped.clear();
      break;
    }
    dropped.push_back(current.filename());
    current = current.parent_path();
  }
  bool climbs = false;
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    if (it->empty()) continue;
    if (!plain_name(*it)) climbs = true;
    resolved /= *it;
  }
  if (climbs || !starts_with_components(resolved, library_home))
    return std::unexpected(RpcError(
        code::INVALID_INPUT,
        zevaved_contracts::fill(OUTSIDE_LIBRARY_HOME_TEXT, {zevaved_contracts::echoed(profile::path_text(folder)),
                                                            profile::path_text(library_home)})));
  return {};
}

std::string root_status_text(const zevaved_core::library::RootStatus& status) {
  using zevaved_core::library::RootStatus;
  switch (status.tag) {
    case RootStatus::Ok: return "Ok";
    case RootStatus::Missing: return "Missing";
    case RootStatus::Replaced: return "Replaced";
    case RootStatus::Unsupported: return "Unsupported(" + json::debug_quote(status.reason) + ")";
  }
  return "Ok";
}

std::vector<zevaved_core::manage::Skill> installed_plugin_copies(const std::vector<zevaved_core::manage::Skill>& skills,
                                                                 std::string_view selector,
                                                                 std::string_view folder_name) {
  std::vector<zevaved_core::manage::Skill> out;
  for (const auto& skill : skills) {
    if (!skill.plugin || !skill.plugin->is_object()) continue;
    const json::Value* id = skill.plugin->find("id");
    if (!id || !id->is_string() || id->as_string() != selector) continue;
    const fs::path last = skill.folder.filename();
    if (!plain_name(last) || last.native() != folder_name) continue;
    out.push_back(skill);
  }
  return out;
}

}  // namespace zevaved_host::service
