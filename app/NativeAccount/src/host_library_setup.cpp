// The library's setup through the facade: the health report and its
// reviewed repair, moving a skill, the discovery summary, the folder import
// review, and the sentences shown when these flows fail.
#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_sync_mapping.h"

namespace ruroz {

using namespace detail;

namespace {

constexpr std::string_view kSetupGeneral = "Zevaved couldn\u2019t finish that, so nothing was changed. Try again.";
constexpr std::string_view kRepairStale =
    "Your folders changed after the check, so nothing was repaired. Check again, then repair.";
constexpr std::string_view kMoveStale =
    "This skill\u2019s folder moved or changed after the list was read, so nothing was moved. Refresh and try again.";
constexpr std::string_view kSetupNameTaken =
    "Something with that name is already there (upper and lower case or accents count as the same name). Choose "
    "another name; nothing was changed.";
constexpr std::string_view kLocalConflict =
    "This skill syncs with your account. Stop syncing it on this computer first, then move it. Nothing was changed.";
constexpr std::string_view kSetupUnsupported =
    "That would move the skill to another disk, which Zevaved doesn\u2019t do. Choose a destination on the same disk; "
    "nothing was changed.";
constexpr std::string_view kSetupRecovery =
    "An earlier library change was interrupted. Finish recovery in Settings \u2192 Library Setup first. Nothing was "
    "changed.";
constexpr std::string_view kSetupBusy =
    "Another app changed the agent settings while Zevaved was saving them, so the repair was undone. Check again, "
    "then repair.";
constexpr std::string_view kRepairInvalid =
    "That finding needs your decision first, or no longer applies. Check again. Nothing was changed.";
constexpr std::string_view kMoveInvalid =
    "Zevaved can\u2019t move the skill there: it\u2019s already there, the name isn\u2019t usable on every computer, "
    "the destination is inside the skill or a group, or the project folder links outside your library. Nothing was "
    "changed.";
// The one cause of a refused move, known by the host's words for it; a
// cause it words otherwise gets kMoveInvalid, which names them all.
struct MoveCause {
  std::string_view hostWords;
  std::string_view text;
};
constexpr MoveCause kMoveCauses[] = {
    {" is already there",
     "Zevaved can\u2019t move the skill there: it\u2019s already there. Choose another place or folder name; nothing "
     "was changed."},
    {" is a reserved name on Windows",
     "Zevaved can\u2019t move the skill there: the name isn\u2019t usable on every computer. Choose another folder "
     "name; nothing was changed."},
    {"the folder name is longer than ",
     "Zevaved can\u2019t move the skill there: the name isn\u2019t usable on every computer. Choose another folder "
     "name; nothing was changed."},
    {"enter a destination name containing letters or numbers",
     "Zevaved can\u2019t move the skill there: the name isn\u2019t usable on every computer. Choose another folder "
     "name; nothing was changed."},
    {"a skill cannot move inside itself",
     "Zevaved can\u2019t move the skill there: the destination is inside the skill. Choose another place; nothing "
     "was changed."},
    {"the destination is inside a managed group collection",
     "Zevaved can\u2019t move the skill there: the destination is inside a group. Choose another place; nothing was "
     "changed."},
    {" is a link that leads outside the library home",
     "Zevaved can\u2019t move the skill there: the project folder links outside your library. Choose another place; "
     "nothing was changed."},
};
constexpr std::string_view kCreateInvalid =
    "Zevaved can\u2019t create the skill there: the name isn\u2019t usable on every computer, or the project folder "
    "links outside your library. Nothing was changed.";

std::vector<std::string> actionDescriptions(const JSONValue& actions) {
  std::vector<std::string> out;
  if (const auto* elements = actions.asArray())
    for (const auto& a : *elements)
      if (auto d = a["description"].string()) out.push_back(std::move(*d));
  return out;
}

// Whether one of the repair steps links a skill into an agent's folder or
// records its agents.
bool changesAvailability(const JSONValue& actions) {
  if (const auto* elements = actions.asArray())
    for (const auto& a : *elements)
      if (const auto kind = a["action"].string(); kind == "link" || kind == "availability") return true;
  return false;
}

}  // namespace

EngineResult<HostSetupHealth> HostLibrary::setupHealth() const {
  // A large library's findings come in pages; every page is read.
  static const std::vector<std::string_view> lists[] = {{"findings"}};
  auto reply = client_->callEveryPage("library.setupHealth", JSONValue::object(), lists);
  if (!reply) return std::unexpected(reply.error());
  HostSetupHealth health;
  if (const auto* locations = (*reply)["locations"].asArray())
    for (const auto& l : *locations)
      health.locations.push_back({l["name"].string().value_or(""), l["path"].string().value_or(""),
                                  l["detail"].string().value_or(""), l["healthy"].boolean().value_or(false)});
  if (const auto* findings = (*reply)["findings"].asArray())
    for (const auto& f : *findings) {
      auto id = f["id"].string();
      if (!id) continue;
      health.findings.push_back({std::move(*id), f["kind"].string().value_or(""), f["message"].string().value_or(""),
                                 f["path"].string().value_or(""), f["repairable"].boolean().value_or(false),
                                 f["optional"].boolean().value_or(false), actionDescriptions(f["actions"]),
                                 changesAvailability(f["actions"])});
    }
  health.healthy = (*reply)["healthy"].boolean().value_or(false);
  return health;
}

EngineResult<HostSetupRepair> HostLibrary::reviewSetupRepair(const std::vector<std::string>& findings) const {
  JSONValue::Array ids(findings.begin(), findings.end());
  auto review = client_->review("review.setupRepair", JSONValue::object({{"findings", JSONValue(std::move(ids))}}));
  if (!review) return std::unexpected(review.error());
  HostSetupRepair repair{*review, findings, actionDescriptions(review->raw["actions"])};
  if (review->raw["findings"].asArray()) repair.findings = strings(review->raw["findings"]);
  return repair;
}

EngineResult<std::vector<std::string>> HostLibrary::applySetupRepair(const HostSetupRepair& repair) const {
  auto reply = client_->apply(repair.review);
  if (!reply) return std::unexpected(reply.error());
  return strings((*reply)["repaired"]);
}

EngineResult<HostLibrary::Moved> HostLibrary::move(const Record& record, const std::optional<Path>& project,
                                                   const std::optional<std::string>& name) const {
  JSONValue::Object params{{"id", record.id}, {"scope", project ? "project" : "user"}};
  if (project) params["project"] = project->string();
  if (name && !name->empty()) params["name"] = *name;
  auto reply = client_->call("library.move", JSONValue(std::move(params)));
  if (!reply) return std::unexpected(reply.error());
  return Moved{folderFrom((*reply)["folder"]), strings((*reply)["links"])};
}

EngineResult<LibraryDiscovery> HostLibrary::discovery() const {
  auto reply = client_->call("library.discovery", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  LibraryDiscovery d;
  if (const auto* agents = (*reply)["agents"].asArray())
    for (const auto& a : *agents)
      d.agents.push_back({a["name"].string() == "codex" ? "Codex" : "Claude",
                          a["hasConfiguration"].boolean().value_or(false),
                          static_cast<long>(a["availableCopies"].integer().value_or(0))});
  auto count = [&](std::string_view key) { return static_cast<long>((*reply)[key].integer().value_or(0)); };
  d.skillNames = count("skills");
  d.copies = count("copies");
  d.personalCopies = count("personalCopies");
  d.managedCopies = count("managedCopies");
  d.sharedCopies = count("sharedCopies");
  d.issues = strings((*reply)["issues"]);
  return d;
}

std::string HostLibrary::setupMessage(const AppFailure& error, SetupContext context) {
  const auto* engine = std::get_if<EngineError>(&error);
  if (!engine) return std::string(kSetupGeneral);
  if (engine->diskFull()) return std::string(EngineError::diskFullText);
  // A repair, move or new skill runs as one journaled change, which may have
  // gone some or all of the way before the connection was lost.
  if (engine->changeMayHaveFinished()) return engine->userMessage();
  const std::string code = engine->code();
  using C = SetupContext;
  if (code == "invalid_input" && context == C::move)
    for (const auto& cause : kMoveCauses)
      if (engine->message().find(cause.hostWords) != std::string::npos) return std::string(cause.text);
  struct Row {
    std::string_view code;
    std::optional<C> context;  // absent: any
    std::string_view text;
  };
  static constexpr Row rows[] = {
      {"legacy_app_running", std::nullopt, EngineError::legacyAppRunning},
      {"review_stale", C::repair, kRepairStale},
      {"review_stale", std::nullopt, kMoveStale},
      {"name_taken", std::nullopt, kSetupNameTaken},
      {"local_conflict", std::nullopt, kLocalConflict},
      {"unsupported", std::nullopt, kSetupUnsupported},
      {"recovery_required", std::nullopt, kSetupRecovery},
      {"busy", std::nullopt, kSetupBusy},
      {"invalid_input", C::repair, kRepairInvalid},
      {"invalid_input", C::move, kMoveInvalid},
      {"invalid_input", C::create, kCreateInvalid},
  };
  for (const auto& row : rows)
    if (row.code == code && (!row.context || *row.context == context)) return std::string(row.text);
  return std::string(kSetupGeneral);
}

AppResult<HostLibrary::ImportReview> HostLibrary::reviewImport(const Path& folder,
                                                              const std::optional<std::string>& name, bool claude,
                                                              bool codex) const {
  JSONValue::Object params{{"path", folder.string()}, {"agents", agentList(claude, codex)}};
  if (name) params["name"] = *name;
  auto review = client_->review("review.importFolder", JSONValue(std::move(params)));
  if (!review) return std::unexpected(review.error());
  auto bundle = HostSyncMapping::bundle(review->files, HostSyncMapping::reviewReader(*client_, review->token));
  if (!bundle) return std::unexpected(bundle.error());
  // The app installs only what it verified: the host's hash of the review
  // must be the hash of the bytes the app read back.
  if (review->bundleHash && *review->bundleHash != bundle->hash()) return std::unexpected(AccountFailure::invalidResponse);
  return ImportReview{std::move(*review), std::move(*bundle)};
}

}  // namespace ruroz
