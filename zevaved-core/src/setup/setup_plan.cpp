// Setup plans and their apply: chosen findings become deduplicated actions
// with a digest of every place they depend on; apply proves nothing changed
// since and runs the actions as one journaled change, "Library setup".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/setup/relocate.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage::setup {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kChooseOne = "choose at least one finding to repair";
constexpr std::string_view kNoLongerFound = "{} is no longer found; check the setup again";
constexpr std::string_view kNotRepairable = "{}: {}";
constexpr std::string_view kTooManyEntries = "{} holds too many entries to check";
constexpr std::string_view kChangedWhileChecked = "{} changed while it was checked; check the setup again";
constexpr std::string_view kFileError = "{}: {}";
constexpr std::string_view kNotAFolder = "{} is not a folder";
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kChangedSinceReview = "{} changed since the review; check the setup again";
constexpr std::string_view kReplaced = "{} was replaced since the review";
constexpr std::string_view kAlreadyExists = "{} already exists (perhaps spelled differently)";
constexpr std::string_view kNotASkillFolder = "{} is not a skill folder";
constexpr std::string_view kNonUnicode = "non-Unicode path {}";
constexpr std::string_view kStillRecorded =
    "{} is still recorded for skill {} (its folder is gone); refresh the library or choose another name";
constexpr std::string_view kExpectedLink = "expected a link at {}";
constexpr std::string_view kUnreviewedMove = "unreviewed move";
constexpr std::string_view kJournalTitle = "Library setup";

constexpr std::string_view kRecordedAt =
    "SELECT s.local_id FROM skills s JOIN roots r USING (root_id) WHERE r.path = ?1 AND s.name = ?2";

constexpr std::array<std::string_view, 4> kSetupPaths = {".agents/skills", ".claude/skills", ".codex/skills",
                                                         ".codex/config.toml"};

std::string errno_text(int number) { return std::error_code(number, std::generic_category()).message(); }

// A failure of the file system while describing `at`.
Error describe_error(const fs::path& at, int number) {
  if (number == ENOENT) return Error::review_stale(text::fill(kChangedWhileChecked, {zevaved_platform::display_path(at)}));
  return Error::internal(text::fill(kFileError, {zevaved_platform::display_path(at), errno_text(number)}));
}

// Nanoseconds since the epoch; 0 when that does not fit.
std::int64_t mtime_ns(const struct stat& st) {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_sec > kMaxSeconds) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

const Finding* find_finding(const SetupHealth& health, std::string_view id) {
  for (const auto& f : health.findings) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// The local id remembered under a folder, compared component by component.
const std::string* remembered(const std::vector<std::pair<fs::path, std::string>>& ids, const fs::path& folder) {
  for (const auto& [path, id] : ids) {
    if (paths::same(path, folder)) return &id;
  }
  return nullptr;
}

}  // namespace

std::expected<void, Error> describe_tree(const fs::path& path, const std::string& rel, std::string& out,
                                         std::size_t& budget) {
  if (budget == 0) return std::unexpected(Error::unsupported(text::fill(kTooManyEntries, {zevaved_platform::display_path(path)})));
  --budget;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && rel.empty()) {
      out += "missing\n";
      return {};
    }
    return std::unexpected(describe_error(path, errno));
  }
  const std::string name = zevaved_contracts::utf8_lossy(rel);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(describe_error(path, ec.value()));
    out += name + "\tlink\t" + zevaved_contracts::utf8_lossy(target.native()) + "\n";
    return {};
  }
  if (S_ISREG(st.st_mode)) {
    out += name + "\tfile\t" + std::to_string(st.st_size) + "\t" + std::to_string(mtime_ns(st)) + "\n";
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    out += name + "\tother\n";
    return {};
  }
  out += name + "\tdir\n";
  // Three levels below the path are listed; the third is not entered.
  if (std::count(rel.begin(), rel.end(), '/') >= 2) return {};
  const auto names = paths::sorted_entry_names(path);
  if (!names) return std::unexpected(describe_error(path, names.error()));
  for (const auto& n : *names) ZV_TRY(describe_tree(path / n, rel.empty() ? n : rel + "/" + n, out, budget));
  return {};
}

std::expected<std::map<fs::path, std::string, PathLess>, Error> setup_state(const fs::path& library_home) {
  std::map<fs::path, std::string, PathLess> state;
  for (const std::string_view rel : kSetupPaths) {
    const fs::path joined = library_home / rel;
    // A link is described once as a link and once by what it leads to.
    for (const fs::path& key : {ops::resolve_path(joined), joined}) {
      std::string description;
      std::size_t budget = kDescribeBudget;
      ZV_TRY(describe_tree(key, "", description, budget));
      state[key] = zevaved_contracts::sha256_hex(description);
    }
  }
  return state;
}

std::expected<std::string, Error> node_identity(const fs::path& folder) {
  const auto parent = paths::parent(folder);
  const auto name = paths::file_name(folder);
  if (!parent || !name || !zevaved_contracts::valid_utf8(*name))
    return std::unexpected(Error::invalid_input(text::fill(kNotAFolder, {zevaved_platform::display_path(folder)})));
  const auto root = ZV_TRY(zevaved_platform::Root::open(*parent));
  const auto id = ZV_TRY(root.child_identity(*name));
  if (!id) return std::string(kMissing);
  return id->text();
}

std::expected<void, Error> check_destination_unrecorded(Engine& engine, const fs::path& folder) {
  const auto parent = paths::parent(folder);
  const auto name = paths::file_name(folder);
  if (!parent || !name || !zevaved_contracts::valid_utf8(*name))
    return std::unexpected(Error::invalid_input(text::fill(kNotASkillFolder, {zevaved_platform::display_path(folder)})));
  if (!zevaved_contracts::valid_utf8(parent->native()))
    return std::unexpected(Error::unsupported(text::fill(kNonUnicode, {zevaved_platform::display_path(*parent)})));
  auto stmt = ZV_TRY(engine.db().prepare(kRecordedAt));
  ZV_TRY(stmt.bind_all(parent->native(), *name));
  if (ZV_TRY(stmt.step()))
    return std::unexpected(Error::name_taken(text::fill(kStillRecorded, {zevaved_platform::display_path(folder), stmt.column_text(0)})));
  return {};
}

}  // namespace zevaved_core::manage::setup

namespace zevaved_core {

using manage::setup::SetupAction;
using manage::setup::SetupPlan;
namespace action = manage::setup::action;
namespace paths = manage::paths;
namespace text = manage::text;
namespace journal = manage::journal;
namespace fs = std::filesystem;

std::expected<SetupPlan, Error> Engine::setup_plan(const fs::path& library_home, const std::vector<std::string>& ids) {
  using namespace manage::setup;
  if (ids.empty()) return std::unexpected(Error::invalid_input(std::string(kChooseOne)));
  const SetupHealth health = ZV_TRY(setup_health(library_home));
  for (const auto& id : ids) {
    const Finding* f = find_finding(health, id);
    if (!f) return std::unexpected(Error::review_stale(text::fill(kNoLongerFound, {id})));
    if (!f->repairable) return std::unexpected(Error::invalid_input(text::fill(kNotRepairable, {f->id, f->message})));
  }

  SetupPlan plan;
  for (const auto& f : health.findings) {
    if (std::find(ids.begin(), ids.end(), f.id) == ids.end()) continue;
    plan.findings.push_back(f.id);
    for (const auto& a : f.actions) {
      const bool seen = std::any_of(plan.actions.begin(), plan.actions.end(),
                                    [&](const SetupAction& b) { return b.same_as(a); });
      if (!seen) plan.actions.push_back(a);
    }
  }
  for (const auto& a : plan.actions) {
    const auto* move = std::get_if<action::Move>(&a.value);
    if (!move) continue;
    // Records the folder as a skill now, so that apply finds it by its id.
    ZV_TRY(local_id_for_folder(move->from));
    plan.sources[move->from] = ZV_TRY(node_identity(move->from));
  }
  plan.state = ZV_TRY(setup_state(library_home));
  return plan;
}

std::expected<void, Error> Engine::apply_setup(const fs::path& library_home, const SetupPlan& plan) {
  using namespace manage::setup;
  ZV_TRY(journal::require_no_pending_journal(*this));

  const auto current = ZV_TRY(setup_state(library_home));
  for (const auto& [path, digest] : plan.state) {
    const auto now = current.find(path);
    if (now == current.end() || now->second != digest)
      return std::unexpected(Error::review_stale(text::fill(kChangedSinceReview, {zevaved_platform::display_path(path)})));
  }

  std::vector<std::pair<fs::path, std::string>> ids;  // folder -> local id
  for (const auto& [folder, identity] : plan.sources) {
    if (ZV_TRY(node_identity(folder)) != identity)
      return std::unexpected(Error::review_stale(text::fill(kReplaced, {zevaved_platform::display_path(folder)})));
    ids.emplace_back(folder, ZV_TRY(local_id_for_folder(folder)));
  }

  for (const auto& a : plan.actions) {
    if (const auto* move = std::get_if<action::Move>(&a.value)) {
      const Error taken = Error::name_taken(text::fill(kAlreadyExists, {zevaved_platform::display_path(move->to)}));
      if (manage::path_exists(move->to)) return std::unexpected(taken);
      const auto parent = paths::parent(move->to);
      const auto name = paths::file_name(move->to);
      if (parent && name && manage::existing_folded_name(*parent, zevaved_contracts::utf8_lossy(*name)))
        return std::unexpected(taken);
      ZV_TRY(check_destination_unrecorded(*this, move->to));
    } else if (const auto* avail = std::get_if<action::Availability>(&a.value); avail && !avail->codex) {
      // Proves now that the later edit can be made (a compact skills table,
      // for one, cannot).
      ZV_TRY(manage::ops::read_codex_config(library_home, avail->folder / zevaved_contracts::kSkillMd, false));
    }
  }

  auto j = ZV_TRY(journal::begin(*this, kJournalTitle));
  auto run = [&]() -> std::expected<void, Error> {
    for (const auto& a : plan.actions) {
      if (const auto* dir = std::get_if<action::Directory>(&a.value)) {
        ZV_TRY(journal::step_create_dir(*this, j, dir->path));
      } else if (const auto* link = std::get_if<action::Link>(&a.value)) {
        ZV_TRY(journal::step_make_link(*this, j, link->target, link->link));
      } else if (const auto* unlink = std::get_if<action::Unlink>(&a.value)) {
        if (!manage::ops::is_link(unlink->link))
          return std::unexpected(Error::review_stale(text::fill(kExpectedLink, {zevaved_platform::display_path(unlink->link)})));
        ZV_TRY(journal::step_remove_link(*this, j, unlink->link));
      } else if (const auto* move = std::get_if<action::Move>(&a.value)) {
        const std::string* id = remembered(ids, move->from);
        if (!id) return std::unexpected(Error::internal(std::string(kUnreviewedMove)));
        const std::string local_id = *id;
        ZV_TRY(manage::relocate_skill(*this, j, local_id, move->from, move->to));
        ids.emplace_back(move->to, local_id);
      } else {
        const auto& avail = std::get<action::Availability>(a.value);
        const std::string* known = remembered(ids, avail.folder);
        const std::string local_id = known ? *known : ZV_TRY(local_id_for_folder(avail.folder));
        if (!avail.codex)
          ZV_TRY(manage::prepare_codex_config(*this, j, library_home, avail.folder / zevaved_contracts::kSkillMd, false));
        manage::SkillMeta meta = ZV_TRY(skill_meta(local_id));
        meta.agents = manage::Agents{avail.claude, avail.codex}.serialize();
        ZV_TRY(update_skill_meta(j, local_id, meta));
      }
    }
    return {};
  };
  if (auto done = run(); !done) return std::unexpected(journal::rollback(*this, std::move(j), done.error()));
  return journal::finish(*this, std::move(j));
}

}  // namespace zevaved_core
