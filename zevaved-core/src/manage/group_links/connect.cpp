// Connecting and disconnecting the links of one placed collection: working
// out what to keep, remove, create and switch in Codex, and carrying it out
// as one journal together with the ownership record.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../journal/journal_fs.h"
#include "../../names/paths.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage::group_links {

namespace fsx = journal::fsx;
namespace pf = zevaved_platform;
using zevaved_contracts::fill;
using pf::display_path;

namespace {

constexpr std::string_view kSelectDocument = "SELECT document FROM group_agent_connections WHERE owner = ?1";
constexpr std::string_view kUpsertDocument =
    "INSERT OR REPLACE INTO group_agent_connections (owner, document) VALUES (?1, ?2)";
constexpr std::string_view kDeleteDocument = "DELETE FROM group_agent_connections WHERE owner = ?1";
constexpr std::string_view kPlacementPaths = "SELECT path FROM managed_placements";

// One Codex entry to bring to a state: on, off, or no entry at all.
struct CodexChange {
  fs::path file;
  std::optional<bool> state;
};

// Everything one connect changes, decided before the journal begins.
struct LinkChanges {
  std::string owner;
  std::optional<std::string> stored;  // the stored document's text
  std::vector<AgentLink> remove;
  std::vector<AgentLink> create;
  std::vector<CodexChange> codex;
};

bool same_path_in(const std::vector<AgentLink>& links, const fs::path& path) {
  return std::ranges::any_of(links, [&](const AgentLink& l) { return paths::same(l.link, path); });
}

bool targets_in(const std::vector<AgentLink>& links, const fs::path& folder) {
  return std::ranges::any_of(links, [&](const AgentLink& l) { return paths::same(l.target, folder); });
}

fs::path skill_folder_of(const fs::path& skill_md) { return paths::parent(skill_md).value_or(skill_md); }

// The removed link's new name in its own folder.
std::expected<fs::path, Error> parked_name(const fs::path& link) {
  return paths::parent(link).value_or(fs::path()) / (std::string(kParkedPrefix) + ZV_TRY(random_uuid()));
}

// The new link's identity, read from its folder without following it.
std::expected<std::string, Error> created_identity(const fs::path& link) {
  const auto parent = paths::parent(link);
  const auto name = paths::file_name(link);
  if (!parent || !name) return std::unexpected(Error::review_stale(std::string(kLinkDisappeared)));
  auto root = pf::Root::open(*parent);
  if (!root) return std::unexpected(Error(root.error()));
  auto identity = root->child_identity(*name);
  if (!identity) return std::unexpected(Error(identity.error()));
  if (!*identity) return std::unexpected(Error::review_stale(std::string(kLinkDisappeared)));
  return (*identity)->text();
}

// The journal's steps: park removed links, make new ones, switch Codex
// entries, record identities and store the row. `parked` collects the
// parked names for deletion once the journal has finished.
std::expected<void, Error> link_steps(Engine& engine, journal::Journal& j, const LinkChanges& changes,
                                      OwnedConnection& record, std::vector<fs::path>& parked) {
  for (const AgentLink& link : changes.remove) {
    if (!same_node(link)) return std::unexpected(Error::review_stale(std::string(kChangedBeforeJournal)));
    const fs::path aside = ZV_TRY(parked_name(link.link));
    ZV_TRY(journal::step_rename(engine, j, link.link, aside));
    parked.push_back(aside);
    const auto recorded = pf::NodeId::parse(link.identity.value_or(""));
    const auto live = node_of(aside);
    if (!read_link(aside, link.target) || !recorded || !live || *live != *recorded)
      return std::unexpected(Error::review_stale(std::string(kChangedWhileParked)));
  }

  for (const AgentLink& link : changes.create) {
    if (const auto parent = paths::parent(link.link); parent && !parent->empty())
      ZV_TRY(journal::step_create_dir(engine, j, *parent));
    ZV_TRY(journal::record_step(engine, j, journal::MakeOwnedLink{link.link, link.target, std::nullopt}));
    if (auto made = fsx::create_link(link.link, link.target); !made) {
      // Nothing was made, so the step must go: undo would otherwise judge an
      // entry it never created.
      j.record.steps.pop_back();
      (void)journal::persist(engine, j.record);
      return std::unexpected(
          Error::unsupported(fill(kLinkFailed, {display_path(link.link), fsx::io_text(made.error())})));
    }
    pf::fault::crash_point("acted");
    const std::string identity = ZV_TRY(created_identity(link.link));
    std::get<journal::MakeOwnedLink>(j.record.steps.back()).identity = identity;
    ZV_TRY(journal::persist(engine, j.record));
  }

  for (const CodexChange& change : changes.codex)
    ZV_TRY(prepare_codex_config(engine, j, record.home, change.file, change.state));

  for (AgentLink& link : record.connection.links) {
    const auto identity = node_of(link.link);
    if (!identity) return std::unexpected(Error::unsupported(std::string(kIdentityNotRecorded)));
    link.identity = identity->text();
  }
  auto document = record.serialize();
  if (!document) return std::unexpected(json_error(document.error()));

  namespace json = zevaved_contracts::json;
  const json::Value owner = changes.owner;
  const journal::Sql forward{std::string(kUpsertDocument), {owner, json::Value(*document)}};
  const journal::Sql undo = changes.stored
                                ? journal::Sql{std::string(kUpsertDocument), {owner, json::Value(*changes.stored)}}
                                : journal::Sql{std::string(kDeleteDocument), {owner}};
  return journal::step_db(engine, j, {forward}, {undo});
}

// Runs the change as the journal "Connect group skills to agents"; a
// failure is rolled back whole.
std::expected<void, Error> apply_link_changes(Engine& engine, const LinkChanges& changes, OwnedConnection& record,
                                              std::vector<fs::path>& parked) {
  auto j = ZV_TRY(journal::begin(engine, kJournalTitle));
  if (auto done = link_steps(engine, j, changes, record, parked); !done)
    return std::unexpected(journal::rollback(engine, std::move(j), done.error()));
  return journal::finish(engine, std::move(j));
}

}  // namespace

}  // namespace zevaved_core::manage::group_links

namespace zevaved_core {

namespace fs = std::filesystem;

std::expected<manage::group_links::Connection, Error> Engine::connect_group_links(
    const fs::path& home, const sync::wire::Account& account, const sync::groups::CollectionKey& key,
    const std::optional<fs::path>& placement, const std::vector<manage::group_links::GroupSkill>& skills, bool claude,
    bool codex) {
  using namespace manage::group_links;
  namespace paths = manage::paths;
  namespace ops = manage::ops;
  // 1-2.
  ZV_TRY(manage::journal::require_no_pending_journal(*this));
  LinkChanges changes;
  changes.owner = owner_key(account, key);

  // 3. Only folders directly inside an active, unchanged placement are
  // ever linked.
  if (!skills.empty()) {
    if (!placement) return std::unexpected(Error::invalid_input(std::string(kNoPlacement)));
    const std::string placement_text = zevaved_contracts::utf8_lossy(placement->native());
    if (!is_active_placement(placement_text, account, key))
      return std::unexpected(Error::invalid_input(std::string(kPlacementInactive)));
    if (auto root = check_placement_root(*placement); !root)
      return std::unexpected(Error::review_stale(root.error().text()));
    for (const GroupSkill& skill : skills) {
      ZV_TRY(install::validate_destination_name(skill.name));
      const auto real = paths::real_path(skill.folder);
      if (!paths::same(skill.folder, *placement / skill.name) || !real || !paths::same(*real, skill.folder))
        return std::unexpected(Error::invalid_input(std::string(kEntryOutside)));
    }
  }

  // 4.
  {
    auto stmt = ZV_TRY(db_.prepare(kSelectDocument));
    ZV_TRY(stmt.bind(1, changes.owner));
    if (ZV_TRY(stmt.step())) changes.stored = stmt.column_text(0);
  }
  OwnedConnection prior{home, placement, account, key, {}};
  if (changes.stored) {
    auto read = OwnedConnection::deserialize(*changes.stored);
    if (!read) return std::unexpected(Error::incompatible_state(fill(kUnreadableDocument, {read.error().text()})));
    prior = std::move(*read);
  }

  // 5. Nothing recorded and nothing wanted: only leftovers to sweep.
  const bool prior_holds = !prior.connection.links.empty() || !prior.connection.codexOff.empty();
  if (skills.empty() && !prior_holds) {
    if (manage::group_links::check_agent_roots(home)) sweep_parked_links(home);
    return Connection{};
  }

  // 6-10.
  ZV_TRY(manage::group_links::check_agent_roots(home));
  const bool same_placement = placement.has_value() == prior.destination.has_value() &&
                              (!placement || paths::same(*placement, *prior.destination));
  if ((!paths::same(prior.home, home) || !same_placement) && prior_holds)
    return std::unexpected(Error::review_stale(std::string(kPlacementMoved)));
  if (!skills.empty()) ZV_TRY(check_choice(home, claude, codex));
  sweep_parked_links(home);
  const LinkPlan plan = ZV_TRY(plan_links(home, placement.value_or(fs::path()), skills, claude, codex));

  // 11. Prior links: kept, removed, or forgotten when no longer provably ours.
  std::vector<AgentLink> kept;
  for (const AgentLink& link : prior.connection.links) {
    ZV_TRY(check_inspectable(link.link));
    if (read_link(link.link, link.target) && !node_of(link.link))
      return std::unexpected(Error::unsupported(fill(kCannotVerify, {display_path(link.link)})));
    const bool owned = same_node(link);
    const bool planned = std::ranges::any_of(plan.links, [&](const AgentLink& p) { return same_link(p, link); });
    if (owned && planned)
      kept.push_back(link);
    else if (owned)
      changes.remove.push_back(link);
  }

  // 12. Planned links: made only where the name is free.
  std::vector<std::string> not_connected;
  for (const AgentLink& link : plan.links) {
    ZV_TRY(check_inspectable(link.link));
    if (std::ranges::any_of(kept, [&](const AgentLink& k) { return same_link(k, link); })) continue;
    const fs::path folder = paths::parent(link.link).value_or(fs::path());
    const std::string name = zevaved_contracts::utf8_lossy(link.link.filename().native());
    if (manage::path_exists(link.link) && !same_path_in(changes.remove, link.link)) {
      not_connected.push_back(fill(kUnownedName, {name, display_path(folder)}));
      continue;
    }
    const auto folded = manage::existing_folded_name(folder, name);
    if (folded && !paths::same(*folded, link.link) && !same_path_in(changes.remove, *folded)) {
      not_connected.push_back(fill(kFoldedName, {name, display_path(folder)}));
      continue;
    }
    changes.create.push_back(link);
  }

  // 13-15. Codex entries: put back what the system turned off and no longer
  // needs off; turn off what the plan needs off.
  const std::string text = ZV_TRY(codex_config_text(home));
  auto planned_off = [&](const fs::path& file) {
    return std::ranges::any_of(plan.codex_off, [&](const fs::path& f) { return paths::same(f, file); });
  };
  std::vector<CodexOff> kept_off;
  for (const CodexOff& entry : prior.connection.codexOff) {
    if (planned_off(entry.file)) {
      kept_off.push_back(entry);
      continue;
    }
    // An entry the user switched on since is theirs now.
    if (ZV_TRY(ops::parse_codex_config(text, home, entry.file)) == false)
      changes.codex.push_back({entry.file, entry.before});
  }
  std::vector<CodexOff> new_off;
  for (const fs::path& file : plan.codex_off) {
    const fs::path folder = skill_folder_of(file);
    if (!targets_in(kept, folder) && !targets_in(changes.create, folder)) continue;
    const std::optional<bool> state = ZV_TRY(ops::parse_codex_config(text, home, file));
    if (state == false) continue;
    if (!std::ranges::any_of(kept_off, [&](const CodexOff& k) { return paths::same(k.file, file); }))
      new_off.push_back({file, state});
    ZV_TRY(manage::setup::edit_codex_config(text, home, file, false));
    changes.codex.push_back({file, false});
  }

  // 16.
  OwnedConnection record{home, placement, prior.account, prior.key, {}};
  record.connection.links = kept;
  record.connection.links.insert(record.connection.links.end(), changes.create.begin(), changes.create.end());
  record.connection.codexOff = std::move(kept_off);
  record.connection.codexOff.insert(record.connection.codexOff.end(), new_off.begin(), new_off.end());
  record.connection.notConnected = std::move(not_connected);
  auto document = record.serialize();
  if (!document) return std::unexpected(json_error(document.error()));

  // 17-18.
  const bool changed = !changes.stored || *document != *changes.stored || !changes.remove.empty() ||
                       !changes.create.empty() || !changes.codex.empty();
  if (changed) {
    std::vector<fs::path> parked;
    ZV_TRY(apply_link_changes(*this, changes, record, parked));
    zevaved_platform::fault::crash_point(kFinishedPoint);
    for (const fs::path& path : parked) (void)manage::journal::fsx::unlink(path);
  }
  return std::move(record.connection);
}

void Engine::sweep_parked_links(const fs::path& home) {
  using namespace manage::group_links;
  namespace paths = manage::paths;
  namespace fsx = manage::journal::fsx;
  std::vector<fs::path> placements;
  if (auto stmt = db_.prepare(kPlacementPaths)) {
    for (auto row = stmt->step(); row && *row; row = stmt->step()) placements.emplace_back(stmt->column_text(0));
  }
  for (std::string_view folder : {".agents/skills", ".claude/skills"}) {
    const fs::path dir = home / folder;
    auto names = fsx::names(dir);
    if (!names) continue;
    for (const std::string& name : *names) {
      const std::string shown = zevaved_contracts::utf8_lossy(name);
      if (shown.size() <= 16 || !shown.starts_with(kParkedPrefix)) continue;
      const fs::path entry = dir / name;
      auto mode = fsx::look(entry);
      if (!mode || !*mode || !S_ISLNK(**mode)) continue;
      auto target = fsx::read_link(entry);
      if (!target) continue;
      const auto parent = paths::parent(fs::path(*target));
      if (!parent) continue;
      if (std::ranges::any_of(placements, [&](const fs::path& p) { return paths::same(*parent, p); }))
        (void)fsx::unlink(entry);
    }
  }
}

}  // namespace zevaved_core
