// A plugin preview built from a snapshot's file bytes: its component kinds,
// its skill, readme and manifest documents, and the skills among them.
#include <algorithm>
#include <array>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_host/plugins.h"

namespace zevaved_host::plugins {

namespace json = zevaved_contracts::json;

namespace {

struct Component {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<Component, 9> COMPONENTS = {{
    {"skills", "Skills"},
    {"hooks", "Hooks"},
    {".mcp.json", "MCP servers"},
    {"scripts", "Scripts"},
    {"commands", "Commands"},
    {"agents", "Subagents"},
    {"hooks.json", "Hooks"},
    {".app.json", "App connections"},
    {".lsp.json", "Language servers"},
}};

constexpr std::array<std::string_view, 4> MANIFESTS = {".claude-plugin/plugin.json", ".codex-plugin/plugin.json",
                                                       ".mcp.json", "hooks/hooks.json"};

// Unicode lower case; bytes that are not UTF-8 are replaced first, which
// can only make a match fail.
std::string lower(std::string_view text) {
  if (zevaved_contracts::valid_utf8(text)) return zevaved_core::manage::text::lower(text);
  return zevaved_core::manage::text::lower(zevaved_contracts::utf8_lossy(text));
}

// Component keys match from the snapshot's root only.
bool present(const std::map<std::string, std::string>& contents, std::string_view key) {
  for (auto it = contents.lower_bound(std::string(key)); it != contents.end() && it->first.starts_with(key); ++it)
    if (it->first.size() == key.size() || it->first[key.size()] == '/') return true;
  return false;
}

bool skill_or_readme(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.starts_with('.')) return false;
    if (slash == std::string_view::npos) {
      const std::string last = lower(segment);
      return last == "skill.md" || last == "readme.md";
    }
    start = slash + 1;
  }
}

json::Value document(const std::string& path, const std::string& text) {
  json::Value out = json::Value::object();
  out.add("path", path).add("text", text).add("title", path);
  return out;
}

}  // namespace

std::vector<json::Value> preview_documents(const std::map<std::string, std::string>& contents) {
  std::vector<json::Value> out;
  std::size_t taken = 0;
  for (const auto& [path, bytes] : contents) {
    if (taken == PREVIEW_MAX_DOCUMENTS) break;
    if (bytes.size() > PREVIEW_MAX_DOCUMENT_BYTES || !skill_or_readme(path)) continue;
    ++taken;
    if (zevaved_contracts::valid_utf8(bytes)) out.push_back(document(path, bytes));
  }
  return out;
}

std::vector<json::Value> included_skills(std::span<const json::Value> documents) {
  std::vector<json::Value> out;
  for (const auto& doc : documents) {
    const json::Value* path = doc.find("path");
    const json::Value* text = doc.find("text");
    if (!path || !path->is_string() || !text || !text->is_string()) continue;
    if (!lower(path->as_string()).ends_with("skill.md")) continue;
    auto parsed = zevaved_core::manage::parse_document(text->as_string());
    if (!parsed) continue;
    json::Value skill = json::Value::object();
    skill.add("name", parsed->name).add("path", path->as_string()).add("summary", parsed->description);
    out.push_back(std::move(skill));
  }
  return out;
}

json::Value preview(const std::map<std::string, std::string>& contents) {
  json::Value components = json::Value::array();
  std::vector<std::string_view> labels;
  for (const auto& c : COMPONENTS) {
    if (!present(contents, c.key) || std::ranges::find(labels, c.label) != labels.end()) continue;
    labels.push_back(c.label);
    components.push(c.label);
  }

  std::vector<json::Value> documents = preview_documents(contents);
  for (std::string_view manifest : MANIFESTS) {
    const auto it = contents.find(std::string(manifest));
    if (it == contents.end() || it->second.size() > PREVIEW_MAX_DOCUMENT_BYTES ||
        !zevaved_contracts::valid_utf8(it->second))
      continue;
    documents.push_back(document(it->first, it->second));
  }

  json::Value skills = json::Value::array();
  for (auto& s : included_skills(documents)) skills.push(std::move(s));
  json::Value list = json::Value::array();
  for (auto& d : documents) list.push(std::move(d));
  json::Value out = json::Value::object();
  out.add("components", std::move(components)).add("documents", std::move(list)).add("includedSkills", std::move(skills));
  return out;
}

}  // namespace zevaved_host::plugins
