// Collections: the built-in membership rules and Collections.json.
#include "ruroz_skill_core/skill_collections.h"

#include <QLocale>
#include <QString>
#include <array>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/app_file.h"

namespace ruroz {

namespace {

// Case-insensitive under the user's locale.
bool mentions(const std::string& text, const char* word) {
  const QLocale locale;
  return locale.toLower(QString::fromStdString(text)).contains(locale.toLower(QString::fromLatin1(word)));
}

bool documentsName(const QString& n) {
  static const std::array<const char*, 9> kNames{
      "docs", "docx", "pdf", "pptx", "xlsx", "documents", "presentations", "spreadsheets", "google-workspace"};
  for (const char* name : kNames)
    if (n == QLatin1String(name)) return true;
  return n.startsWith(QLatin1String("artifact-template-"));
}

RecordResult<SkillCollection> readCollection(const JSONValue& value) {
  RecordReader r(value);
  SkillCollection c;
  c.id = r.text("id");
  c.name = r.text("name");
  c.rule = r.optionalText("rule");
  if (!r.ok()) return std::unexpected(r.error());
  const auto* overrides = value["overrides"].asObject();
  if (!overrides) return std::unexpected(RecordError{"overrides"});
  for (const auto& [path, flag] : *overrides) {
    auto b = flag.boolean();
    if (!b) return std::unexpected(RecordError{"overrides." + path});
    c.overrides.emplace(path, *b);
  }
  return c;
}

std::expected<std::vector<SkillCollection>, std::string> decodeCollections(std::string_view bytes) {
  auto value = JSONValue::parse(bytes);
  if (!value) return std::unexpected(value.error());
  const auto* elements = value->asArray();
  if (!elements) return std::unexpected(std::string("not a JSON array"));
  std::vector<SkillCollection> out;
  for (const auto& e : *elements) {
    auto c = readCollection(e);
    if (!c) return std::unexpected("unexpected [" + std::to_string(out.size()) + "]." + c.error().path);
    out.push_back(std::move(*c));
  }
  return out;
}

JSONValue toJSONValue(const SkillCollection& c) {
  JSONValue::Object overrides;
  for (const auto& [path, flag] : c.overrides) overrides.emplace(path, flag);
  JSONValue::Object o{{"id", c.id}, {"name", c.name}, {"overrides", JSONValue(std::move(overrides))}};
  if (c.rule) o.emplace("rule", *c.rule);
  return JSONValue(std::move(o));
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Two-space indentation, one element or member per line; object keys come
// sorted because JSONValue keeps its members in key order.
std::expected<void, std::string> writePretty(std::string& out, const JSONValue& v, int depth) {
  if (const auto* a = v.asArray(); a && !a->empty()) {
    out += "[\n";
    for (std::size_t i = 0; i < a->size(); ++i) {
      indent(out, depth + 1);
      if (auto w = writePretty(out, (*a)[i], depth + 1); !w) return w;
      out += i + 1 < a->size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out += ']';
    return {};
  }
  if (const auto* o = v.asObject(); o && !o->empty()) {
    out += "{\n";
    std::size_t left = o->size();
    for (const auto& [key, member] : *o) {
      indent(out, depth + 1);
      out += *JSONValue(key).write();
      out += ": ";
      if (auto w = writePretty(out, member, depth + 1); !w) return w;
      out += --left ? ",\n" : "\n";
    }
    indent(out, depth);
    out += '}';
    return {};
  }
  auto text = v.write();
  if (!text) return std::unexpected(text.error());
  out += *text;
  return {};
}

AppFile collectionsFile(const std::filesystem::path& file) {
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  return AppFile(folder, file.filename().string(), [](std::string_view bytes) -> std::optional<std::string> {
    if (auto d = decodeCollections(bytes); !d) return d.error();
    return std::nullopt;
  });
}

}  // namespace

bool SkillCollection::contains(const Skill& skill) const {
  if (auto it = overrides.find(skill.file.string()); it != overrides.end()) return it->second;
  if (!rule) return false;
  const QString n = QString::fromStdString(skill.name).toLower();
  if (*rule == "cloudflare")
    return n.contains(QLatin1String("cloudflare")) || n == QLatin1String("wrangler") ||
           mentions(skill.summary, "Cloudflare");
  if (*rule == "vercel") return n.startsWith(QLatin1String("vercel-")) || mentions(skill.summary, "Vercel");
  if (*rule == "documents") return documentsName(n);
  return false;
}

std::vector<SkillCollection> SkillCollection::defaults() {
  return {{"cloudflare", "Cloudflare", "cloudflare", {}},
          {"vercel", "Vercel", "vercel", {}},
          {"documents", "Documents", "documents", {}}};
}

std::expected<std::vector<SkillCollection>, LibraryError> CollectionStore::load() const {
  auto bytes = collectionsFile(file_).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return SkillCollection::defaults();
  return *decodeCollections(**bytes);
}

std::expected<void, LibraryError> CollectionStore::save(const std::vector<SkillCollection>& collections) const {
  JSONValue::Array list;
  for (const auto& c : collections) list.push_back(toJSONValue(c));
  std::string text;
  if (auto w = writePretty(text, JSONValue(std::move(list)), 0); !w) return std::unexpected(LibraryError{w.error()});
  return collectionsFile(file_).save(text);
}

}  // namespace ruroz
