// The library handler: the per-request set-up (remembered projects, the
// `project` and `scope` parameters), the method selection, the skill lookups,
// and the listing, discovery, projects and agents methods.
#include <algorithm>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/library.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace manage = zevaved_core::manage;
using service::RpcError;
using Result = std::expected<json::Value, RpcError>;
using service::ListedLibrary;
using service::MonoClock;
using service::PageRequest;
using service::PageSpan;

namespace {

// The warnings of a listing take at most this much of its first page, which
// leaves room for at least one skill record: a library with thousands of
// folders it cannot read still lists, its first warnings whole and in order
// and one more that counts those left out.
constexpr std::size_t WARNING_BUDGET_BYTES = service::PAGE_BUDGET_BYTES * 2 / 3;
constexpr std::string_view MORE_WARNINGS_TEXT = "{} more warnings are not shown; fix those above, then refresh to see them";
constexpr std::string_view ONE_MORE_WARNING_TEXT = "1 more warning is not shown; fix those above, then refresh to see it";

json::Value warnings_json(std::vector<std::string> warnings) {
  json::Value out = json::Value::array();
  // Room kept for the closing count, and a comma before each but the first.
  std::size_t bytes = 2 + MORE_WARNINGS_TEXT.size() + 24;
  std::size_t taken = 0;
  for (; taken < warnings.size(); ++taken) {
    const std::size_t cost = json::write(json::Value(warnings[taken])).size() + 1;
    if (bytes + cost > WARNING_BUDGET_BYTES) break;
    bytes += cost;
  }
  const std::size_t left = warnings.size() - taken;
  warnings.resize(taken);
  for (auto& w : warnings) out.push(std::move(w));
  if (left == 1) out.push(std::string(ONE_MORE_WARNING_TEXT));
  if (left > 1) out.push(zevaved_contracts::fill(MORE_WARNINGS_TEXT, {std::to_string(left)}));
  return out;
}

bool holds(const std::vector<fs::path>& list, const fs::path& path) {
  return std::ranges::any_of(list, [&](const fs::path& p) { return profile::same_path(p, path); });
}

json::Value projects_json(const std::vector<fs::path>& projects) {
  json::Value list = json::Value::array();
  for (const auto& p : projects) list.push(profile::path_text(p));
  return list;
}

json::Value projects_reply(const std::vector<fs::path>& projects) {
  json::Value out = json::Value::object();
  out.add("projects", projects_json(projects));
  return out;
}

// An empty list deletes the row, so a home without projects keeps no setting.
std::expected<void, RpcError> store_projects(zevaved_core::Engine& engine, const std::vector<fs::path>& projects) {
  std::optional<json::Value> value;
  if (!projects.empty()) value = projects_json(projects);
  ZV_TRY(engine.set_setting(PROJECTS_SETTING, value));
  return {};
}

Result forget_project(zevaved_core::Engine& engine, std::vector<fs::path> projects, const json::Value& params) {
  const fs::path given = ZV_TRY(service::required_absolute_path(params, "path"));
  // A deleted folder no longer resolves; its entry is found as given.
  auto resolved = profile::real_path(given);
  const fs::path canonical = resolved ? *resolved : given;
  std::erase_if(projects,
                [&](const fs::path& p) { return profile::same_path(p, given) || profile::same_path(p, canonical); });
  ZV_TRY(store_projects(engine, projects));
  return projects_reply(projects);
}

Result add_project(zevaved_core::Engine& engine, const fs::path& home, std::vector<fs::path> projects,
                   const json::Value& params) {
  const fs::path given = ZV_TRY(service::required_absolute_path(params, "path"));
  auto canonical = profile::real_path(given);
  if (!canonical) return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(service::text::PROJECT_FOLDER, {canonical.error().text()})));
  ZV_TRY(service::check_inside_library_home(home, *canonical));
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return std::unexpected(RpcError::invalid_input(std::string(PROJECT_IS_FOLDER_TEXT)));
  if (!holds(projects, *canonical)) projects.push_back(*canonical);
  ZV_TRY(store_projects(engine, projects));
  return projects_reply(projects);
}

// The named project (resolved and inside the home) and the scope root.
struct Scope {
  std::optional<fs::path> project;
  fs::path root;
};

std::expected<Scope, RpcError> scope_of(const fs::path& home, const json::Value& params) {
  Scope scope{std::nullopt, home};
  const json::Value* project = params.is_object() ? params.find("project") : nullptr;
  if (project && project->is_string()) {
    auto canonical = profile::real_path(fs::path(project->as_string()));
    if (!canonical) return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(PROJECT_TEXT, {canonical.error().text()})));
    ZV_TRY(service::check_inside_library_home(home, *canonical));
    scope.project = std::move(*canonical);
  }
  const json::Value* named = params.is_object() ? params.find("scope") : nullptr;
  if (named && named->is_string()) {
    const std::string& text = named->as_string();
    if (text == "project") {
      if (!scope.project) return std::unexpected(RpcError::invalid_input(std::string(PROJECT_SCOPE_NEEDS_PROJECT_TEXT)));
      scope.root = *scope.project;
    } else if (text != "user") {
      return std::unexpected(
          RpcError::invalid_input(zevaved_contracts::fill(UNKNOWN_SCOPE_TEXT, {zevaved_contracts::echoed(text)})));
    }
  }
  return scope;
}

// A listing of the library, each skill's record written once, up front and
// side by side: every page is then cut from the texts as they stand.
ListedLibrary listed(const Library& library, const std::vector<manage::Skill>& skills) {
  // Below this many skills the threads would cost more than they save.
  constexpr std::size_t kWrittenAlone = 256;
  constexpr std::size_t kWriters = 8;
  ListedLibrary out{library.projects(), MonoClock::now(), {}, {}, {}, 0};
  out.ids.reserve(skills.size());
  for (const auto& skill : skills) out.ids.push_back(skill.id);
  out.records.resize(skills.size());
  zevaved_contracts::spread(skills.size(),
                            skills.size() < kWrittenAlone ? 1 : zevaved_contracts::spread_threads(kWriters),
                            [&](std::size_t i) { json::write_canonical_to(out.records[i], skill_json(skills[i])); });
  out.sizes.reserve(skills.size());
  for (const auto& record : out.records) out.sizes.push_back(record.size());
  out.next_bytes = service::next_bytes(out.ids);
  return out;
}

// The records [begin, end) as one JSON array.
json::Value page_of(const ListedLibrary& listing, std::size_t begin, std::size_t end) {
  std::size_t bytes = 2;
  for (std::size_t i = begin; i < end; ++i) bytes += listing.sizes[i] + 1;
  std::string text;
  text.reserve(bytes);
  text.push_back('[');
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) text.push_back(',');
    text += listing.records[i];
  }
  text.push_back(']');
  return json::Value::written(std::move(text));
}

bool same_folders(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  return std::ranges::equal(a, b, [](const fs::path& x, const fs::path& y) { return profile::same_path(x, y); });
}

// The first page lists the library and keeps the listing while pages are
// left; a later page is cut from the kept listing when it is this one's
// (same folders, not too old, holding `after`), and from a fresh one
// otherwise.
Result list(const Request& request, const std::vector<fs::path>& remembered, std::optional<ListedLibrary>& kept) {
  const Library& library = request.library;
  const PageRequest page = ZV_TRY(service::page_request(request.params));
  std::optional<ListedLibrary> listing;
  std::vector<std::string> warnings;
  if (page.after && kept && same_folders(kept->folders, library.projects()) &&
      MonoClock::now() - kept->taken < service::REPLY_KEPT && std::ranges::find(kept->ids, *page.after) != kept->ids.end()) {
    listing = std::move(kept);
  } else {
    // Warnings belong to the first page only; a later page that lists
    // afresh drops them.
    auto fresh = ZV_TRY(library.engine().list_library(manage::Layout(library.home()), library.projects()));
    if (!page.after) {
      // What another profile's recovery set aside in this home comes first,
      // told once: only here, where the user reads the listing. A failure to
      // read or record it leaves it for the next listing.
      if (auto told = manage::journal::untold_kept(library.engine(), library.home())) warnings = std::move(*told);
      for (auto& warning : fresh.warnings) warnings.push_back(std::move(warning));
    }
    listing = listed(library, fresh.skills);
  }
  kept.reset();

  // How many the listing found: the reply may carry fewer.
  const auto warning_count = static_cast<std::int64_t>(warnings.size());
  json::Value warnings_reply = warnings_json(std::move(warnings));
  json::Value home = page.after ? std::string() : profile::path_text(library.home());
  json::Value projects = page.after ? json::Value::array() : projects_json(remembered);
  // Everything but the skills, with the longest `next` the page can carry.
  const std::size_t fixed =
      std::string_view(R"({"libraryHome":,"next":,"projects":,"skills":[],"warningCount":,"warnings":})").size() +
      json::write(home).size() + json::write(projects).size() + std::to_string(warning_count).size() +
      json::write(warnings_reply).size() + listing->next_bytes;
  const PageSpan span = ZV_TRY(service::page_span(page, listing->ids, listing->sizes, fixed, "skill"));

  json::Value out = json::Value::object();
  out.add("libraryHome", std::move(home))
      .add("next", service::next_json(span.next))
      .add("projects", std::move(projects))
      .add("skills", page_of(*listing, span.begin, span.end))
      .add("warningCount", warning_count)
      .add("warnings", std::move(warnings_reply));
  if (span.next) {
    kept = std::move(listing);
  } else if (page.after) {
    // The last of several pages: the listing is done with.
    listing.reset();
    service::return_freed_memory();
  }
  return out;
}

Result set_agents(const Request& request) {
  const Library& library = request.library;
  const auto id = ZV_TRY(service::required_str(request.params, "id"));
  const auto editable = ZV_TRY(library.editable_skill(id));
  const auto expected = ZV_TRY(service::required_str(request.params, "expectedFingerprint"));
  if (expected != fingerprint(editable.skill))
    return std::unexpected(RpcError(service::code::REVIEW_STALE, std::string(FINGERPRINT_STALE_TEXT)));
  const auto agents = ZV_TRY(agents_param(request.params));
  ZV_TRY(library.engine().set_agents(manage::Layout(library.home()), editable.local_id, request.scope_root,
                                     agents.claude, agents.codex));
  return skill_json(ZV_TRY(library.find(editable.local_id)));
}

// A library of thousands of skills can have thousands of findings: they come
// in pages, each finding named by its id, the locations with the first page.
// The check runs once for all pages.
Result setup_health(const Request& request, std::optional<service::KeptReply>& kept) {
  const PageRequest page = ZV_TRY(service::page_request(request.params));
  auto check = [&]() -> Result {
    const auto health = ZV_TRY(request.library.engine().setup_health(request.library.home()));
    json::Value findings = json::Value::array();
    for (const auto& finding : health.findings) findings.push(finding.to_json());
    json::Value locations = json::Value::array();
    for (const auto& location : health.locations) {
      json::Value o = json::Value::object();
      o.add("detail", location.detail)
          .add("healthy", location.healthy)
          .add("name", location.name)
          .add("path", profile::path_text(location.path));
      locations.push(std::move(o));
    }
    json::Value out = json::Value::object();
    out.add("findings", std::move(findings)).add("healthy", health.healthy()).add("locations", std::move(locations));
    return out;
  };
  static const service::PagedList lists[] = {{{"findings"}, "id"}};
  static const std::vector<std::string_view> first_only[] = {{"locations"}};
  return service::kept_page_of(kept, "library.setupHealth", request.params, page, check, lists, first_only,
                               "finding");
}

}  // namespace

std::expected<manage::Skill, RpcError> Library::find(std::string_view id) const {
  return ZV_TRY(engine_.find_skill(manage::Layout(home_), projects_, id));
}

std::expected<EditableSkill, RpcError> Library::editable_skill(std::string_view id) const {
  auto skill = ZV_TRY(find(id));
  if (skill.managed != manage::kKindNone)
    return std::unexpected(RpcError::invalid_input(zevaved_contracts::fill(MANAGED_TEXT, {skill.name, skill.managed})));
  if (!skill.localId) return std::unexpected(RpcError::invalid_input(std::string(NO_IDENTITY_TEXT)));
  std::string local_id = *skill.localId;
  return EditableSkill{std::move(local_id), std::move(skill)};
}

std::expected<std::string, RpcError> Library::remove_unsynced(const manage::Skill& skill) const {
  if (!skill.localId) return std::unexpected(RpcError::invalid_input(std::string(NO_IDENTITY_TEXT)));
  const auto folders = ZV_TRY(engine_.library_folders(manage::Layout(home_), projects_));
  auto removed = ZV_TRY(engine_.remove_skill(*skill.localId, skill.name, skill_links(skill), folders));
  return removed.removedId;
}

Result handle(service::Shared& shared, service::HostState& state, std::string_view method, const json::Value& params) {
  zevaved_core::Engine& engine = state.sync->engine();
  const fs::path& home = shared.identity.library_home;
  const auto remembered = remembered_projects(ZV_TRY(engine.setting(PROJECTS_SETTING)));

  if (method == "library.projects.forget") return forget_project(engine, remembered, params);
  if (method == "library.projects.add") return add_project(engine, home, remembered, params);
  if (method == "library.projects") return projects_reply(remembered);

  const Scope scope = ZV_TRY(scope_of(home, params));
  // A named project serves this one request; it is never remembered here.
  std::vector<fs::path> projects = remembered;
  if (scope.project && !holds(projects, *scope.project)) projects.push_back(*scope.project);
  const Request request{Library(home, std::move(projects), engine), scope.root, params};

  if (method == "library.list") return list(request, remembered, state.listed_library);
  if (method == "library.discovery") return ZV_TRY(engine.discovery(home, request.library.projects()));
  if (method == "library.agents.set") return set_agents(request);
  if (method == "library.setupHealth") return setup_health(request, state.kept_reply);
  if (auto answered = documents_method(request, method)) return std::move(*answered);
  if (auto answered = lifecycle_method(request, method)) return std::move(*answered);
  return std::unexpected(
      RpcError(service::code::UNKNOWN_METHOD, "unknown method " + zevaved_contracts::echoed(method)));
}

}  // namespace zevaved_host::library
