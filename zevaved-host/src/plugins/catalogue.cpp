// Reading the plugin and marketplace lists that the agents' tools print.
#include <algorithm>
#include <map>
#include <set>

#include "zevaved_contracts/text.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/plugins.h"

namespace zevaved_host::plugins {

namespace json = zevaved_contracts::json;
using service::RpcError;

namespace {

const json::Value* string_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v : nullptr;
}

std::string string_or(const json::Value& object, std::string_view key, std::string_view fallback) {
  const json::Value* v = string_at(object, key);
  return v ? v->as_string() : std::string(fallback);
}

// The first of the keys that holds a string, even an empty one.
std::optional<std::string> first_string(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const json::Value* v = string_at(object, key)) return v->as_string();
  return std::nullopt;
}

std::optional<std::string> selector_of(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  return first_string(entry, {"pluginId", "id", "name"});
}

bool flag_or_false(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_bool() && v->as_bool();
}

Plugin read_row(const json::Value& record, std::string selector, agents::Agent agent, bool installed) {
  Plugin row;
  row.name = string_or(record, "name", std::string_view(selector).substr(0, selector.find('@')));
  row.version = string_or(record, "version", "");
  row.scope = string_or(record, "scope", "user");
  const std::string policy = string_or(record, "installPolicy", "AVAILABLE");
  row.managed = !(row.scope == "user" && policy == "AVAILABLE");
  const json::Value* source = record.find("source");
  if (source && source->is_string()) row.source = source->as_string();
  else if (source && source->is_object()) row.source = first_string(*source, {"url", "repo", "path", "source"}).value_or("");
  if (const json::Value* path = string_at(record, "installPath")) row.local_path = path->as_string();
  else if (source && source->is_object() && source->find("source") && *source->find("source") == json::Value("local"))
    row.local_path = string_or(*source, "path", "");
  row.installed = installed || flag_or_false(record, "installed");
  row.enabled = flag_or_false(record, "enabled");
  if (const json::Value* market = record.find("marketplaceSource"); market && market->is_object())
    row.marketplace_source_type = string_or(*market, "sourceType", "");
  row.summary = string_or(record, "description", "");
  row.agent = agent;
  row.selector = std::move(selector);
  return row;
}

RpcError unfamiliar(std::string_view text) { return RpcError(service::code::INVALID_INPUT, std::string(text)); }

const json::Array& array_or_empty(const json::Value& object, std::string_view key) {
  static const json::Array empty;
  const json::Value* v = object.find(key);
  return v && v->is_array() ? v->as_array() : empty;
}

}  // namespace

std::string Plugin::catalogue_key() const {
  return zevaved_contracts::fill("{}:{}:{}", {agent.display_name(), selector, scope});
}

std::string Plugin::marketplace() const {
  const auto at = selector.rfind('@');
  return at == std::string::npos ? std::string() : selector.substr(at + 1);
}

json::Value Plugin::to_json() const {
  json::Value out = json::Value::object();
  out.add("agent", agent.wire_name())
      .add("enabled", enabled)
      .add("id", catalogue_key())
      .add("installed", installed)
      .add("localPath", local_path)
      .add("managed", managed)
      .add("marketplace", marketplace())
      .add("marketplaceSourceType", marketplace_source_type)
      .add("name", name)
      .add("scope", scope)
      .add("selector", selector)
      .add("source", source)
      .add("summary", summary)
      .add("version", version);
  return out;
}

json::Value Marketplace::to_json() const {
  json::Value out = json::Value::object();
  out.add("agent", agent.wire_name())
      .add("configurable", configurable)
      .add("id", zevaved_contracts::fill("{}:{}", {agent.display_name(), name}))
      .add("name", name)
      .add("root", root)
      .add("source", source);
  return out;
}

bool catalogue_order(const Plugin& a, const Plugin& b) {
  if (a.installed != b.installed) return a.installed;
  const std::string la = zevaved_core::manage::text::lower(a.name), lb = zevaved_core::manage::text::lower(b.name);
  if (la != lb) return la < lb;
  return a.catalogue_key() < b.catalogue_key();
}

std::expected<std::vector<Plugin>, RpcError> decode_catalogue(std::string_view bytes, agents::Agent agent) {
  auto doc = json::parse(bytes);
  if (!doc) return std::unexpected(unfamiliar(UNFAMILIAR_PLUGIN_LIST_TEXT));
  static const json::Array empty;
  const json::Array* installed = &empty;
  const json::Array* available = &empty;
  if (doc->is_array()) {
    installed = &doc->as_array();
  } else if (doc->is_object() && (doc->find("installed") || doc->find("available"))) {
    installed = &array_or_empty(*doc, "installed");
    available = &array_or_empty(*doc, "available");
  } else {
    return std::unexpected(unfamiliar(UNFAMILIAR_PLUGIN_LIST_TEXT));
  }

  std::map<std::string, const json::Value*> by_selector;
  for (const auto& entry : *available)
    if (auto selector = selector_of(entry)) by_selector[*selector] = &entry;

  std::vector<Plugin> rows;
  std::set<std::string> keys;
  auto take = [&](Plugin row) {
    if (keys.insert(row.catalogue_key()).second) rows.push_back(std::move(row));
  };
  for (const auto& entry : *installed) {
    auto selector = selector_of(entry);
    if (!selector || selector->empty()) continue;
    // The available entry's fields, with every key of the installed entry
    // over them: a key's last member is the one read.
    json::Value record = json::Value::object();
    if (auto found = by_selector.find(*selector); found != by_selector.end()) record = *found->second;
    for (const auto& member : entry.as_object()) record.add(member.key, member.value);
    take(read_row(record, std::move(*selector), agent, true));
  }
  for (const auto& entry : *available) {
    auto selector = selector_of(entry);
    if (!selector || selector->empty()) continue;
    take(read_row(entry, std::move(*selector), agent, false));
  }
  std::ranges::stable_sort(rows, catalogue_order);
  return rows;
}

std::expected<std::vector<Marketplace>, RpcError> decode_sources(std::string_view bytes, agents::Agent agent) {
  auto doc = json::parse(bytes);
  if (!doc) return std::unexpected(unfamiliar(UNFAMILIAR_MARKETPLACE_LIST_TEXT));
  const json::Array* entries = nullptr;
  if (doc->is_array()) entries = &doc->as_array();
  else if (const json::Value* list = doc->is_object() ? doc->find("marketplaces") : nullptr; list && list->is_array())
    entries = &list->as_array();
  if (!entries) return std::unexpected(unfamiliar(UNFAMILIAR_MARKETPLACE_LIST_TEXT));

  std::vector<std::pair<std::string, Marketplace>> rows;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    const json::Value* name = string_at(entry, "name");
    if (!name || name->as_string().empty()) continue;
    Marketplace row;
    row.name = name->as_string();
    const json::Value* market = entry.find("marketplaceSource");
    const json::Value* market_source = market && market->is_object() ? string_at(*market, "source") : nullptr;
    row.source = market_source ? market_source->as_string()
                               : first_string(entry, {"repo", "url", "path", "source"}).value_or("");
    row.root = first_string(entry, {"root", "installLocation"}).value_or("");
    const json::Value* managed = entry.find("managed");
    row.configurable = !(managed && *managed == json::Value(true));
    row.agent = agent;
    rows.emplace_back(zevaved_core::manage::text::lower(row.name), std::move(row));
  }
  std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Marketplace> out;
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  return out;
}

bool has_unsafe_source_char(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '/' || c == '_';
    return !safe;
  });
}

}  // namespace zevaved_host::plugins
