// The one-call operations of the library facade on single skills, applying a
// review, the file digest.
#include "ruroz_native_account/host_library.h"

#include "host_library_detail.h"
#include "zevaved_contracts/manifest.h"

namespace ruroz {

namespace detail {

JSONValue agentList(bool claude, bool codex) {
  JSONValue::Array agents;
  if (claude) agents.emplace_back("claude");
  if (codex) agents.emplace_back("codex");
  return JSONValue(std::move(agents));
}

std::optional<std::filesystem::path> folderFrom(const JSONValue& value) {
  auto text = value.string();
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

std::vector<std::string> strings(const JSONValue& value) {
  std::vector<std::string> out;
  if (const auto* elements = value.asArray())
    for (const auto& e : *elements)
      if (auto s = e.string()) out.push_back(std::move(*s));
  return out;
}

Date fromMilliseconds(std::int64_t ms) {
  return Date{std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(ms))};
}

Date fromSeconds(std::int64_t seconds) {
  return Date{std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds))};
}

}  // namespace detail

using namespace detail;

HostLibrary::Record HostLibrary::Record::saved(std::string newRevision) const {
  Record copy = *this;
  copy.revision = std::move(newRevision);
  copy.readError.reset();
  return copy;
}

JSONValue::Object HostLibrary::addressing(const Record& record) {
  JSONValue::Object params{{"id", record.id}};
  if (record.project) params["project"] = record.project->string();
  return params;
}

// Params naming the copy, with the call's own members added.
static JSONValue addressed(JSONValue::Object params, JSONValue::Object members) {
  for (auto& [key, value] : members) params[key] = std::move(value);
  return JSONValue(std::move(params));
}

EngineResult<HostLibrary::Text> HostLibrary::read(const Record& record) const {
  auto reply = client_->call("library.read", JSONValue(addressing(record)));
  if (!reply) return std::unexpected(reply.error());
  return Text{(*reply)["text"].string().value_or(""), (*reply)["revision"].string().value_or("")};
}

EngineResult<std::string> HostLibrary::save(const Record& record, const std::string& text) const {
  JSONValue expected = record.revision ? JSONValue(*record.revision) : JSONValue(nullptr);
  auto reply =
      client_->call("library.save", addressed(addressing(record), {{"text", text}, {"expectedRevision", expected}}));
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["revision"].string().value_or("");
}

EngineResult<void> HostLibrary::saveFile(const Record& record, const std::string& path, const std::string& text,
                                         const std::optional<std::string>& expectedRevision) const {
  JSONValue expected = expectedRevision ? JSONValue(*expectedRevision) : JSONValue(nullptr);
  auto reply = client_->call(
      "library.saveFile",
      addressed(addressing(record), {{"path", path}, {"text", text}, {"expectedRevision", expected}}));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

EngineResult<void> HostLibrary::setAgents(const Record& record, bool claude, bool codex,
                                          const std::optional<Path>& project) const {
  JSONValue::Object params{{"id", record.id}, {"agents", agentList(claude, codex)},
                           {"scope", project ? "project" : "user"}};
  if (project) params["project"] = project->string();
  if (record.fingerprint) params["expectedFingerprint"] = *record.fingerprint;
  auto reply = client_->call("library.agents.set", JSONValue(std::move(params)));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

EngineResult<std::optional<HostLibrary::Path>> HostLibrary::rename(const Record& record,
                                                                  const std::string& name) const {
  auto reply = client_->call("library.rename", addressed(addressing(record), {{"name", name}}));
  if (!reply) return std::unexpected(reply.error());
  return folderFrom((*reply)["folder"]);
}

EngineResult<void> HostLibrary::remove(const Record& record) const {
  auto reply = record.cloudSkillID
                   ? client_->call("sync.removeLocal", JSONValue::object({{"skillId", *record.cloudSkillID}}))
                   : client_->call("library.remove", JSONValue(addressing(record)));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

EngineResult<std::vector<HostLibrary::Removed>> HostLibrary::removed() const {
  // The host answers in pages; `next` names where the following one starts.
  std::vector<Removed> out;
  JSONValue params = JSONValue::object();
  while (true) {
    auto reply = client_->call("library.removed", params);
    if (!reply) return std::unexpected(reply.error());
    const auto* items = (*reply)["items"].asArray();
    if (items)
      for (const auto& item : *items) {
        auto id = item["removedId"].string();
        if (!id) continue;
        out.push_back({std::move(*id), item["name"].string().value_or(""),
                       fromSeconds(item["removedAt"].integer().value_or(0)), folderFrom(item["folder"])});
      }
    const auto next = (*reply)["next"].string();
    // A page that adds nothing would never end the list.
    if (!next || !items || items->empty()) return out;
    params = JSONValue::object({{"after", *next}});
  }
}

EngineResult<std::optional<HostLibrary::Path>> HostLibrary::restore(const std::string& removedID) const {
  auto reply = client_->call("library.restore", JSONValue::object({{"removedId", removedID}}));
  if (!reply) return std::unexpected(reply.error());
  return folderFrom((*reply)["folder"]);
}

EngineResult<std::optional<HostLibrary::Path>> HostLibrary::create(const std::string& name,
                                                                  const std::string& description, bool claude,
                                                                  bool codex, const std::optional<Path>& project) const {
  JSONValue::Object params{{"name", name}, {"description", description}, {"agents", agentList(claude, codex)}};
  if (project) {
    params["scope"] = "project";
    params["project"] = project->string();
  }
  auto reply = client_->call("library.create", JSONValue(std::move(params)));
  if (!reply) return std::unexpected(reply.error());
  return folderFrom((*reply)["folder"]);
}

EngineResult<std::optional<HostLibrary::Path>> HostLibrary::duplicate(const Record& record, const std::string& name,
                                                                     bool claude, bool codex) const {
  auto reply = client_->call("library.duplicate",
                             addressed(addressing(record), {{"name", name}, {"agents", agentList(claude, codex)}}));
  if (!reply) return std::unexpected(reply.error());
  return folderFrom((*reply)["folder"]);
}

EngineResult<std::vector<HostLibrary::RevisionEntry>> HostLibrary::revisions(const Record& record) const {
  auto reply = client_->call("library.revisions", JSONValue(addressing(record)));
  if (!reply) return std::unexpected(reply.error());
  std::vector<RevisionEntry> out;
  if (const auto* items = (*reply)["revisions"].asArray())
    for (const auto& item : *items)
      if (auto id = item["revisionId"].string())
        out.push_back({std::move(*id), fromMilliseconds(item["savedAt"].integer().value_or(0))});
  return out;
}

EngineResult<std::string> HostLibrary::revisionText(const Record& record, const std::string& revisionID) const {
  auto reply = client_->call("library.revision.read", addressed(addressing(record), {{"revisionId", revisionID}}));
  if (!reply) return std::unexpected(reply.error());
  return (*reply)["text"].string().value_or("");
}

EngineResult<std::optional<HostLibrary::Path>> HostLibrary::apply(const HostReview& review) const {
  auto reply = client_->apply(review);
  if (!reply) return std::unexpected(reply.error());
  return folderFrom((*reply)["installed"]);
}

std::string HostLibrary::digest(std::string_view bytes) { return zevaved_contracts::sha256_hex(bytes); }

}  // namespace ruroz
