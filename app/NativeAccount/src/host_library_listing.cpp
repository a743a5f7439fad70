// The library listing: every page of library.list, a library.read for each
// text the caller does not hold unchanged, and the mapping of entries to
// skills and records.
#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

using namespace detail;

namespace {

constexpr std::string_view kHostedSource = "Zevaved public skill";

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

}  // namespace

std::set<std::string> HostLibrary::appAgents(const JSONValue& agents) {
  std::set<std::string> out;
  for (const auto& name : strings(agents)) {
    if (name == "claude") out.insert("Claude");
    else if (name == "codex") out.insert("Codex");
  }
  return out;
}

Availability HostLibrary::availability(const JSONValue& value) {
  static constexpr std::pair<std::string_view, Availability> table[] = {
      {"available", Availability::available},
      {"disabled", Availability::disabled},
      {"enabledPlugin", Availability::enabledPlugin},
      {"configuredPlugin", Availability::configuredPlugin},
      {"cached", Availability::cached},
      {"older", Availability::older},
  };
  if (auto text = value.string())
    for (const auto& [host, app] : table)
      if (*text == host) return app;
  return Availability::unknown;
}

std::optional<std::string> HostLibrary::sourceKind(const JSONValue& source) {
  if (auto kind = source["of"]["kind"].string()) return kind;
  return source["kind"].string();
}

std::optional<TrackedSource> HostLibrary::trackedSource(const JSONValue& s) {
  auto kind = s["kind"].string();
  if (!kind) return std::nullopt;
  const auto folderSource = s["source"].string();
  const auto folderPath = s["folder"].string();
  if (*kind == "folder" && !absolute(folderSource) && !absolute(folderPath)) return std::nullopt;

  const JSONValue& of = s["of"];
  const JSONValue& github = of["kind"].string() == "github" ? of : s;
  const auto repository = github["repository"].string();
  const bool plugin = of["kind"].string() == "plugin";

  TrackedSource t;
  if (*kind == "hosted") t.source = kHostedSource;
  else if (*kind == "folder") t.source = absolute(folderSource) ? *folderSource : *folderPath;
  else t.source = repository.value_or("");
  t.personalCopy = s["personalCopy"].string();
  if (plugin) {
    t.pluginAgent = of["agent"].string();
    t.pluginSelector = of["selector"].string();
    t.pluginFolder = of["folder"].string();
  }
  t.repository = repository;
  if (repository) {
    t.folder = github["folder"].string();
    t.ref = github["ref"].string();
  }
  t.publisher = s["publisher"].string();
  t.publisherProfile = s["publisherProfile"].string();
  if (*kind == "group") {
    t.groupId = s["groupId"].string();
    t.skillId = s["skillId"].string();
  }
  return t;
}

EngineResult<HostLibrary::Listing> HostLibrary::list(const std::optional<Path>& project,
                                                     const std::map<std::string, Known>& known) const {
  // The host answers in pages; every page is read before any text, so that
  // the pages follow each other while the host still holds their listing.
  JSONValue::Object params;
  if (project) params.emplace("project", project->string());
  static const std::vector<std::string_view> lists[] = {{"skills"}};
  auto reply = client_->callEveryPage("library.list", JSONValue(std::move(params)), lists);
  if (!reply) return std::unexpected(reply.error());
  // Each text is read in the scope the copy was listed in.
  const auto readParams = [&project](const std::string& id) {
    JSONValue::Object read{{"id", id}};
    if (project) read.emplace("project", project->string());
    return JSONValue(std::move(read));
  };
  // A reply that is no listing at all must not read as an empty library,
  // which would take every skill off the window.
  if (!reply->asObject() || (!(*reply)["skills"].isNull() && !(*reply)["skills"].asArray()))
    return std::unexpected(EngineClient::unexpectedShape("library.list"));

  Listing listing;
  if (const auto* entries = (*reply)["skills"].asArray()) {
    for (const auto& entry : *entries) {
      auto id = entry["id"].string();
      auto skillFile = entry["skillFile"].string();
      if (!id || !skillFile) continue;
      const Date modified = fromMilliseconds(entry["modified"].integer().value_or(0));
      const Path file(*skillFile);
      const std::string path = file.string();

      std::string body;
      std::optional<std::string> revision;
      std::optional<EngineError> readError;
      auto held = known.find(path);
      if (held != known.end() && held->second.modified == modified && held->second.revision) {
        body = held->second.body;
        revision = held->second.revision;
      } else if (auto read = client_->call("library.read", readParams(*id))) {
        body = (*read)["text"].string().value_or("");
        revision = (*read)["revision"].string();
      } else {
        // The skill is listed without its text, and the refusal goes with
        // it, so that the copy is never taken for an empty document.
        readError = std::move(read.error());
      }

      const std::string managed = entry["managed"].string().value_or("none");
      std::set<std::string> scopes{"User"};
      if (entry["scopes"].asArray()) {
        auto list = strings(entry["scopes"]);
        scopes = std::set<std::string>(list.begin(), list.end());
      }
      std::set<Path> locations;
      for (auto& l : strings(entry["locations"])) locations.insert(Path(std::move(l)));
      auto sources = strings(entry["browsingSources"]);

      Skill skill;
      skill.file = file;
      skill.stableID = entry["localId"].string();
      skill.name = entry["name"].string().value_or("");
      skill.summary = entry["summary"].string().value_or("");
      skill.body = std::move(body);
      skill.agents = appAgents(entry["agents"]);
      skill.sources = std::set<std::string>(sources.begin(), sources.end());
      skill.managed = managed != "none";
      skill.locations = std::move(locations);
      skill.availability = availability(entry["availability"]);
      skill.statusDetail = entry["statusDetail"].string().value_or("");
      skill.scopes = std::move(scopes);
      skill.modified = modified;

      Record record;
      record.id = std::move(*id);
      record.project = project;
      record.revision = std::move(revision);
      record.readError = std::move(readError);
      record.fingerprint = entry["fingerprint"].string();
      record.cloudSkillID = entry["cloudSkillId"].string();
      record.managed = managed;
      record.outsideLibrary = entry["outsideLibrary"].boolean().value_or(false);
      if (entry["source"].asObject()) {
        record.source = trackedSource(entry["source"]);
        record.sourceKind = sourceKind(entry["source"]);
      }

      listing.skills.push_back(std::move(skill));
      listing.records.insert_or_assign(path, std::move(record));
    }
  }
  listing.warnings = strings((*reply)["warnings"]);
  listing.projects = strings((*reply)["projects"]);
  return listing;
}

}  // namespace ruroz
