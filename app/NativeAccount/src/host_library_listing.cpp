// The library listing: every page of library.list, the texts the caller
// does not hold unchanged read in few large library.read requests, and the
// mapping of entries to skills and records.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <QThreadPool>

#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"
#include "zevaved_contracts/spread.h"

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
  auto listing = listEntries(project, known);
  if (!listing || listing->unread.empty()) return listing;
  auto texts = readTexts(project, unreadIds(*listing, listing->unread.size()));
  if (!texts) return std::unexpected(texts.error());
  takeTexts(*listing, std::move(*texts));
  return listing;
}

EngineResult<HostLibrary::Listing> HostLibrary::listEntries(const std::optional<Path>& project,
                                                            const std::map<std::string, Known>& known) const {
  // The host answers in pages; every page is read before any text, so that
  // the pages follow each other while the host still holds their listing.
  JSONValue::Object params;
  if (project) params.emplace("project", project->string());
  static const std::vector<std::string_view> lists[] = {{"skills"}};
  auto reply = client_->callEveryPage("library.list", JSONValue(std::move(params)), lists);
  if (!reply) return std::unexpected(reply.error());
  // A reply that is no listing at all must not read as an empty library,
  // which would take every skill off the window.
  if (!reply->asObject() || (!(*reply)["skills"].isNull() && !(*reply)["skills"].asArray()))
    return std::unexpected(EngineClient::unexpectedShape("library.list"));

  Listing listing;
  const auto* entries = (*reply)["skills"].asArray();
  if (entries) {
    // Entries are independent of each other: a listing of thousands is
    // mapped on a few threads, then gathered in its order.
    struct Mapped {
      Skill skill;
      Record record;
      bool holds = false;
    };
    std::vector<std::optional<Mapped>> mapped(entries->size());
    // What each entry came to, apart from the skills: gathering reads these
    // in order before it touches a skill.
    enum class Came : unsigned char { nothing, held, unread };
    std::vector<Came> came(entries->size(), Came::nothing);
    auto map = [&](std::size_t i) {
      const JSONValue& entry = (*entries)[i];
      auto id = entry["id"].string();
      auto skillFile = entry["skillFile"].string();
      if (!id || !skillFile) return;
      const Date modified = fromMilliseconds(entry["modified"].integer().value_or(0));
      const Path file(*skillFile);
      const std::string path = file.string();

      Mapped out;
      auto held = known.find(path);
      out.holds = held != known.end() && held->second.modified == modified && held->second.revision;
      std::string body;
      std::optional<std::string> revision;
      if (out.holds) {
        body = held->second.body;
        revision = held->second.revision;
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

      Skill& skill = out.skill;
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

      Record& record = out.record;
      record.id = std::move(*id);
      record.project = project;
      record.revision = std::move(revision);
      record.fingerprint = entry["fingerprint"].string();
      record.cloudSkillID = entry["cloudSkillId"].string();
      record.managed = managed;
      record.outsideLibrary = entry["outsideLibrary"].boolean().value_or(false);
      if (entry["source"].asObject()) {
        record.source = trackedSource(entry["source"]);
        record.sourceKind = sourceKind(entry["source"]);
      }
      came[i] = out.holds ? Came::held : Came::unread;
      mapped[i] = std::move(out);
    };
    // Below this many entries the threads would cost more than they save.
    constexpr std::size_t kMappedAlone = 512;
    constexpr std::size_t kMappers = 8;
    const std::size_t threads = mapped.size() < kMappedAlone ? 1 : zevaved_contracts::spread_threads(kMappers);
    zevaved_contracts::spread(mapped.size(), threads, map);

    // Each entry's place among the skills, and among the texts to read
    // (in the listing's order).
    struct Place {
      std::size_t skill = 0;
      std::optional<std::size_t> unread;
    };
    std::vector<Place> places(mapped.size());
    std::size_t skills = 0;
    std::size_t unread = 0;
    for (std::size_t i = 0; i < came.size(); ++i) {
      if (came[i] == Came::nothing) continue;
      places[i].skill = skills++;
      if (came[i] == Came::unread) places[i].unread = unread++;
    }
    // Gathered in parts on the same threads: the skills moved to their
    // places, each part's records into a map of its own. The parts' maps are
    // then joined by relinking their nodes, the later parts first: a path
    // listed twice keeps its later record, as within a part.
    constexpr std::size_t kGatheredPart = 1024;
    listing.skills.resize(skills);
    listing.unread.resize(unread);
    std::vector<std::map<std::string, Record>> records(zevaved_contracts::parts_of(mapped.size(), kGatheredPart));
    zevaved_contracts::spread_parts(mapped.size(), kGatheredPart, threads,
                                    [&](std::size_t part, std::size_t begin, std::size_t end) {
                                      auto& kept = records[part];
                                      for (std::size_t i = begin; i < end; ++i) {
                                        if (came[i] == Came::nothing) continue;
                                        Mapped& entry = *mapped[i];
                                        const Place& place = places[i];
                                        if (place.unread) listing.unread[*place.unread] = {place.skill, entry.record.id};
                                        std::string path = entry.skill.file.string();
                                        listing.skills[place.skill] = std::move(entry.skill);
                                        kept.insert_or_assign(kept.end(), std::move(path), std::move(entry.record));
                                      }
                                    });
    for (auto part = records.rbegin(); part != records.rend(); ++part) listing.records.merge(*part);
  }
  listing.warnings = strings((*reply)["warnings"]);
  if (const auto found = (*reply)["warningCount"].integer(); found && *found >= 0)
    listing.warningsFound = static_cast<std::size_t>(*found);
  listing.projects = strings((*reply)["projects"]);
  // The reply of a large library is freed on a pool thread: its tree of
  // tens of thousands of values takes as long to free as to map, and the
  // skills are shown sooner without waiting for it.
  constexpr std::size_t kFreedApart = 1000;
  if (entries && entries->size() >= kFreedApart) {
    auto freed = std::make_shared<JSONValue>(std::move(*reply));
    QThreadPool::globalInstance()->start([freed = std::move(freed)]() mutable { freed.reset(); });
  }
  return listing;
}

EngineResult<std::vector<HostLibrary::ReadText>> HostLibrary::readTexts(const std::optional<Path>& project,
                                                                        const std::vector<std::string>& ids) const {
  // As many ids a request as the host takes; the host answers for as many
  // of them as fit in its reply, and the rest are asked for again. Each text
  // is read in the scope the copy was listed in.
  constexpr std::size_t kIdsPerRequest = 5000;
  std::vector<ReadText> out;
  out.reserve(ids.size());
  while (out.size() < ids.size()) {
    const std::size_t from = out.size();
    const std::size_t to = std::min(ids.size(), from + kIdsPerRequest);
    JSONValue::Array asked;
    asked.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) asked.emplace_back(ids[i]);
    JSONValue::Object params{{"ids", JSONValue(std::move(asked))}};
    if (project) params.emplace("project", project->string());
    auto reply = client_->call("library.read", JSONValue(std::move(params)));
    if (!reply) return std::unexpected(reply.error());
    const auto* skills = (*reply)["skills"].asArray();
    // Every reply answers for at least the first id asked, in order.
    if (!skills || skills->empty() || skills->size() > to - from)
      return std::unexpected(EngineClient::unexpectedShape("library.read"));
    for (const auto& item : *skills) {
      ReadText text;
      if (const JSONValue& error = item["error"]; error.asObject()) {
        // The skill is listed without its text, and the refusal goes with
        // it, so that the copy is never taken for an empty document.
        text.error = EngineError::host(error["code"].string().value_or("internal"),
                                       error["message"].string().value_or(""), false, std::nullopt, error["data"]);
      } else {
        text.text = item["text"].string().value_or("");
        text.revision = item["revision"].string();
      }
      out.push_back(std::move(text));
    }
  }
  return out;
}

std::vector<std::string> HostLibrary::unreadIds(const Listing& listing, std::size_t count) {
  std::vector<std::string> ids;
  count = std::min(count, listing.unread.size());
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    ids.push_back(listing.unread[i].id);
  return ids;
}

void HostLibrary::takeTexts(Listing& listing, std::vector<ReadText> texts) {
  const std::size_t count = std::min(texts.size(), listing.unread.size());
  for (std::size_t i = 0; i < count; ++i) {
    Skill& skill = listing.skills[listing.unread[i].skill];
    Record& record = listing.records.at(skill.file.string());
    skill.body = std::move(texts[i].text);
    record.revision = std::move(texts[i].revision);
    record.readError = std::move(texts[i].error);
  }
  listing.unread.erase(listing.unread.begin(), listing.unread.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace ruroz
