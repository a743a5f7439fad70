// JSON forms of the skill identity, the agent selection and the removed-skill
// record.
#include "ruroz_skill_core/skill_records.h"

#include <QStringList>
#include <QUrl>

namespace ruroz {

namespace {

using Members = std::vector<std::pair<std::string, JSONValue>>;

std::string written(const Members& members) {
  // Every member is a text, a Boolean, an integer or a finite date: writing
  // cannot fail.
  return JSONValue::writeObject(members).value_or("");
}

}  // namespace

SkillIdentity SkillIdentity::fromHost(std::string hostLocalID, std::string path) {
  return {1, std::move(hostLocalID), std::nullopt, std::move(path), "", false};
}

std::string SkillIdentity::toJSON() const {
  Members m{{"schemaVersion", schemaVersion}, {"id", id}};
  if (copiedFrom) m.emplace_back("copiedFrom", *copiedFrom);
  m.emplace_back("path", path);
  m.emplace_back("folderInstance", folderInstance);
  m.emplace_back("archived", archived);
  return written(m);
}

RecordResult<SkillIdentity> SkillIdentity::read(const JSONValue& value) {
  RecordReader r(value);
  SkillIdentity s;
  s.schemaVersion = r.integer("schemaVersion");
  s.id = r.text("id");
  s.copiedFrom = r.optionalText("copiedFrom");
  s.path = r.text("path");
  s.folderInstance = r.text("folderInstance");
  s.archived = r.boolean("archived");
  return r.finish(std::move(s));
}

std::string SkillAgentSelection::toJSON() const { return written({{"claude", claude}, {"codex", codex}}); }

RecordResult<SkillAgentSelection> SkillAgentSelection::read(const JSONValue& value) {
  RecordReader r(value);
  SkillAgentSelection s;
  s.claude = r.boolean("claude");
  s.codex = r.boolean("codex");
  return r.finish(s);
}

RemovedSkill RemovedSkill::presenting(std::string id, std::string name, std::string original, Date date) {
  return {std::move(id), std::move(name), std::move(original), {}, date, std::nullopt};
}

std::string RemovedSkill::toJSON() const {
  JSONValue::Object linkObject;
  for (const auto& [k, v] : links) linkObject.emplace(k, v);
  Members m{{"id", id},
            {"name", name},
            {"original", original},
            {"links", JSONValue(std::move(linkObject))},
            {"date", referenceSeconds(date)}};
  if (stableID) m.emplace_back("stableID", *stableID);
  return written(m);
}

RecordResult<RemovedSkill> RemovedSkill::read(const JSONValue& value) {
  RecordReader r(value);
  RemovedSkill s;
  s.id = r.text("id");
  s.name = r.text("name");
  s.original = r.text("original");
  const auto* links = value["links"].asObject();
  if (!links) return r.ok() ? std::unexpected(RecordError{"links"}) : std::unexpected(r.error());
  for (const auto& [k, v] : *links) {
    auto text = v.string();
    if (!text) return r.ok() ? std::unexpected(RecordError{"links." + k}) : std::unexpected(r.error());
    s.links.emplace(k, *text);
  }
  s.date = fromReferenceSeconds(r.number("date"));
  s.stableID = r.optionalText("stableID");
  return r.finish(std::move(s));
}

JSONValue CatalogSkill::toJSONValue() const {
  JSONValue::Object o{{"name", name},     {"summary", summary}, {"repository", repository},
                      {"folder", folder}, {"ref", ref},         {"author", author}};
  if (license) o.emplace("license", *license);
  if (compatibility) o.emplace("compatibility", *compatibility);
  return JSONValue(std::move(o));
}

RecordResult<CatalogSkill> CatalogSkill::read(const JSONValue& value) {
  RecordReader r(value);
  CatalogSkill s;
  s.name = r.text("name");
  s.summary = r.text("summary");
  s.repository = r.text("repository");
  s.folder = r.text("folder");
  s.ref = r.text("ref");
  s.author = r.text("author");
  s.license = r.optionalText("license");
  s.compatibility = r.optionalText("compatibility");
  return r.finish(std::move(s));
}

std::optional<std::string> TrackedSource::sharedBy() const {
  if (publisherProfile) {
    const QUrl url(QString::fromStdString(*publisherProfile), QUrl::StrictMode);
    if (url.isValid()) {
      const QString path = url.path(QUrl::FullyDecoded);
      // Components as the platform counts them: "/" first for an absolute
      // path, empty pieces (a trailing "/") dropped.
      const QStringList pieces = path.split('/', Qt::SkipEmptyParts);
      if (path.startsWith('/') && pieces.size() == 2 && pieces[0] == "u") return "@" + pieces[1].toStdString();
    }
  }
  if (publisher && !publisher->empty()) return publisher;
  return std::nullopt;
}

JSONValue TrackedSource::toJSONValue() const {
  JSONValue::Object o{{"source", source}};
  const std::pair<const char*, const std::optional<std::string>*> optionals[] = {
      {"personalCopy", &personalCopy}, {"pluginAgent", &pluginAgent},   {"pluginSelector", &pluginSelector},
      {"pluginFolder", &pluginFolder}, {"repository", &repository},     {"folder", &folder},
      {"ref", &ref},                   {"publisher", &publisher},       {"publisherProfile", &publisherProfile},
      {"groupId", &groupId},           {"skillId", &skillId}};
  for (const auto& [key, value] : optionals)
    if (*value) o.emplace(key, **value);
  return JSONValue(std::move(o));
}

RecordResult<TrackedSource> TrackedSource::read(const JSONValue& value) {
  RecordReader r(value);
  TrackedSource t;
  t.source = r.text("source");
  t.personalCopy = r.optionalText("personalCopy");
  t.pluginAgent = r.optionalText("pluginAgent");
  t.pluginSelector = r.optionalText("pluginSelector");
  t.pluginFolder = r.optionalText("pluginFolder");
  t.repository = r.optionalText("repository");
  t.folder = r.optionalText("folder");
  t.ref = r.optionalText("ref");
  t.publisher = r.optionalText("publisher");
  t.publisherProfile = r.optionalText("publisherProfile");
  t.groupId = r.optionalText("groupId");
  t.skillId = r.optionalText("skillId");
  return r.finish(std::move(t));
}

}  // namespace ruroz
