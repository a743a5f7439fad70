// Installing a new skill: every check first, then one journal that stages the
// files, renames them into the shared library, links them for the agents,
// switches Codex off when asked, adopts the folder and stores its metadata.
#include "zevaved_core/skills/install_skill.h"


#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <limits>
#include <system_error>

#include "../install/bundle_write.h"
#include "../journal/journal_fs.h"
#include "../journal/journal_internal.h"
#include "../names/paths.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;
namespace pf = zevaved_platform;
namespace json = zevaved_contracts::json;
namespace fsx = journal::fsx;
using fsx::io_text;

namespace {

constexpr std::string_view kStagingWord = "staging";
constexpr std::string_view kSkillMdPrefix = "SKILL.md: ";
using zevaved_contracts::kSkillMd;

// Statements that take the installed skill's rows out again; ?1 the library
// root, ?2 the folder name.
constexpr std::string_view kUndoMeta =
    "DELETE FROM skill_meta WHERE local_id IN (SELECT s.local_id FROM skills s JOIN roots r USING (root_id) WHERE "
    "r.path = ?1 AND s.name = ?2)";
constexpr std::string_view kUndoFiles =
    "DELETE FROM skill_files WHERE local_id IN (SELECT s.local_id FROM skills s JOIN roots r USING (root_id) WHERE "
    "r.path = ?1 AND s.name = ?2)";
constexpr std::string_view kUndoSkill =
    "DELETE FROM skills WHERE name = ?2 AND root_id IN (SELECT root_id FROM roots WHERE path = ?1)";
constexpr std::string_view kUndoRoot =
    "DELETE FROM roots WHERE path = ?1 AND NOT EXISTS (SELECT 1 FROM skills s WHERE s.root_id = roots.root_id) AND "
    "NOT EXISTS (SELECT 1 FROM reviews v WHERE v.root_id = roots.root_id)";

// The whole tree, looked at without following links: a copied skill must be
// self-contained. (The copy refuses links again as it meets them.)
std::expected<void, Error> refuse_links(const fs::path& folder) {
  auto root = pf::Root::open(folder);
  if (!root) return std::unexpected(Error::invalid_input(io_text(root.error())));
  bool link = false;
  pf::EntryVisitor visitor([&](const pf::VisitedFolder&, const pf::ListEntry& e) -> pf::Result<pf::Visit> {
    if (S_ISLNK(e.mode)) {
      link = true;
      return pf::Visit::Stop;
    }
    return e.kind.is_directory() ? pf::Visit::Descend : pf::Visit::Skip;
  });
  if (auto walked = root->visit("", visitor); !walked)
    return std::unexpected(Error::invalid_input(io_text(walked.error())));
  if (link) return std::unexpected(Error::invalid_input(std::string(kFolderHasLinks)));
  return {};
}

// Path -> standard Base64 of the bytes; a later file with the same path wins.
json::Value baseline_of(const std::vector<std::pair<std::string, std::string_view>>& files) {
  json::Value out = json::Value::object();
  for (const auto& [path, bytes] : files) out.add(path, sync::base64::encode(bytes));
  return json::canonical(out);
}

// A folder's baseline: none when its files outgrow a bundle. A baseline is an
// upstream copy, and no upstream copy is larger than a bundle may be: a
// folder past that limit is copied all the same, a file at a time, and has
// no baseline (an update then asks about every difference), so that the
// skill's size never decides the memory the copy takes. The reading stops at
// the limit: past it nothing it read is used.
std::expected<std::optional<json::Value>, Error> read_folder_baseline(const fs::path& folder) {
  const auto files = ZV_TRY(ops::folder_contents_within(folder, zevaved_contracts::kMaxTotalBytes));
  if (!files || !std::ranges::all_of(*files, [](const ops::FolderFile& f) { return f.content.has_value(); }))
    return std::optional<json::Value>();
  std::vector<std::pair<std::string, std::string_view>> pairs;
  for (const auto& f : *files) pairs.emplace_back(f.path, *f.content);
  return std::optional<json::Value>(baseline_of(pairs));
}

// The copied baseline's SKILL.md with its name line rewritten to the new
// folder name; left as it was when it does not decode or rename.
void rename_baseline_document(json::Value& baseline, std::string_view folder_name) {
  if (!baseline.is_object()) return;
  for (auto& member : baseline.as_object()) {
    if (member.key != kSkillMd || !member.value.is_string()) continue;
    auto decoded = sync::base64::decode(member.value.as_string());
    if (!decoded) continue;
    auto renamed = rename_document(zevaved_contracts::utf8_lossy(*decoded), folder_name);
    if (!renamed) continue;
    member.value = sync::base64::encode(*renamed);
  }
}

// The `source` stored for the new skill.
json::Value source_record(const NewSkill& request) {
  json::Value source = request.source && request.source->is_object() ? *request.source : json::Value::object();
  if (const auto* folder = std::get_if<origin::Folder>(&request.origin)) {
    const json::Value* given = source.find("source");
    if (!given || given->is_null()) source.add("source", zevaved_contracts::utf8_lossy(folder->path.native()));
  }
  source.add("importedAt", static_cast<std::int64_t>(unix_seconds()));
  return json::canonical(source);
}

Error from_copy(const pf::Error& e) {
  if (e.kind() == pf::Error::Kind::Unsafe && e.description() == journal::kLinkRefused)
    return Error::invalid_input(std::string(kFolderHasLinks));
  if (e.kind() == pf::Error::Kind::Unsafe && e.description() == journal::kSpecialRefused)
    return Error::invalid_input(std::string(kFolderHasSpecialFiles));
  return Error::internal(io_text(e));
}

// Fills the new staging folder from the origin. What it writes is on the
// disk when it returns: before the listing that recognises the tree is kept,
// and so before the rename that shows the skill.
std::expected<void, Error> stage(const NewSkillOrigin& from, const fs::path& origin_folder, const fs::path& staging) {
  if (std::holds_alternative<origin::Folder>(from)) {
    // One flush of the volume for the whole copy, rather than one per file:
    // a crash before it leaves a staging tree never fingerprinted, which
    // recovery sets aside whatever it holds.
    if (auto copied = journal::copy_tree(origin_folder, staging, journal::OtherEntries::Refuse,
                                         zevaved_platform::CopyFlush::Later);
        !copied)
      return std::unexpected(from_copy(copied.error()));
    if (auto flushed = journal::flush_volume(staging); !flushed)
      return std::unexpected(Error::internal(io_text(flushed.error())));
    return {};
  }
  if (auto made = fsx::create_dir(staging); !made) return std::unexpected(Error::internal(io_text(made.error())));
  if (const auto* bundle = std::get_if<zevaved_contracts::Bundle>(&from)) {
    auto root = pf::Root::open(staging);
    if (!root) return std::unexpected(Error::internal(io_text(root.error())));
    ZV_TRY(install::detail::write_bundle(*root, "", *bundle));
  }
  return {};
}

struct Places {
  std::string folder_name;
  fs::path library_root;
  fs::path skill;
  fs::path claude_entry;
  std::optional<fs::path> codex_entry;
  fs::path staging;
};

}  // namespace

}  // namespace zevaved_core::manage

namespace zevaved_core {

namespace fs = std::filesystem;
namespace journal = manage::journal;

std::expected<manage::InstalledSkill, Error> Engine::install_skill(const fs::path& home, manage::NewSkill skill) {
  return install_skill_in(home, home, std::move(skill));
}

std::expected<manage::InstalledSkill, Error> Engine::install_skill_in(const fs::path& home, const fs::path& scope,
                                                                      manage::NewSkill request) {
  using namespace manage;
  ZV_TRY(journal::require_no_pending_journal(*this));
  Places at;
  at.folder_name = slug(request.name);
  if (at.folder_name.empty()) return std::unexpected(Error::invalid_input(std::string(kNameWithoutLetters)));
  ZV_TRY(validate_folder_name(at.folder_name));
  ZV_TRY(check_skill_folder(home, scope));
  if (!request.agents.claude && !request.agents.codex)
    return std::unexpected(Error::invalid_input(std::string(kNoAgentChosen)));

  at.library_root = ops::resolve_path(scope / ".agents" / "skills");
  at.skill = at.library_root / at.folder_name;
  at.claude_entry = scope / ".claude" / "skills" / at.folder_name;
  if (paths::same(scope, home)) at.codex_entry = home / ".codex" / "skills" / at.folder_name;
  ZV_TRY(check_name_free(at.skill, at.folder_name));
  ZV_TRY(check_name_free(at.claude_entry, at.folder_name));
  if (at.codex_entry) ZV_TRY(check_name_free(*at.codex_entry, at.folder_name));

  // The origin's own SKILL.md, and the folder a Folder origin is copied from
  // (links resolved once here; the copy then follows none).
  std::optional<std::string> origin_document;
  fs::path origin_folder;
  if (const auto* folder = std::get_if<origin::Folder>(&request.origin)) {
    origin_folder = paths::canonical_or_self(folder->path);
    ZV_TRY(refuse_links(origin_folder));
    if (ZV_TRY(inside_active_placement(origin_folder)) && !request.copied_from)
      return std::unexpected(Error::invalid_input(std::string(kManagedNeedsPersonalCopy)));
    auto root = pf::Root::open(origin_folder);
    // Bounded as a whole bundle is: a larger SKILL.md could never be installed.
    auto bytes = root ? root->read_file(kSkillMd, zevaved_contracts::kMaxTotalBytes)
                      : std::expected<pf::FileContent, pf::Error>(std::unexpected(root.error()));
    if (!bytes) return std::unexpected(Error::invalid_input(std::string(kSkillMdPrefix) + io_text(bytes.error())));
    origin_document = std::move(bytes->bytes);
  } else if (const auto* bundle = std::get_if<zevaved_contracts::Bundle>(&request.origin)) {
    if (auto at_index = is_skill_md(bundle->manifest().entries())) origin_document = bundle->contents()[*at_index];
  }
  std::string document;
  if (request.document) {
    document = *request.document;
  } else if (origin_document) {
    document = zevaved_contracts::utf8_lossy(*origin_document);
  } else {
    return std::unexpected(Error::invalid_input(std::string(kNeedsSkillMd)));
  }
  ZV_TRY(parse_document(document));
  const fs::path skill_md = at.skill / kSkillMd;
  bool codex_off = false;
  if (!request.agents.codex) codex_off = ZV_TRY(ops::read_codex_config(home, skill_md, false)).has_value();

  std::optional<json::Value> baseline;
  // A Folder origin's baseline is read while the folder is copied (the
  // reading and encoding are as long as the copy itself) and taken once the
  // copy is made: a reading that fails then fails the install, which is
  // undone.
  std::future<std::expected<std::optional<json::Value>, Error>> folder_baseline;
  if (std::holds_alternative<origin::Folder>(request.origin)) {
    try {
      folder_baseline = std::async(std::launch::async, read_folder_baseline, origin_folder);
    } catch (const std::system_error&) {
      baseline = ZV_TRY(read_folder_baseline(origin_folder));
    }
  } else if (const auto* bundle = std::get_if<zevaved_contracts::Bundle>(&request.origin)) {
    std::vector<std::pair<std::string, std::string_view>> pairs;
    const auto& entries = bundle->manifest().entries();
    for (std::size_t i = 0; i < entries.size() && i < bundle->contents().size(); ++i)
      pairs.emplace_back(entries[i].path, bundle->contents()[i]);
    baseline = baseline_of(pairs);
  }
  const std::string root_text = ZV_TRY(library::utf8_path(at.library_root));

  auto j = ZV_TRY(journal::begin(*this, kInstallTitle));
  at.staging = at.library_root / (std::string(kStagingPrefix) + j.record.id);
  auto steps = [&]() -> std::expected<std::string, Error> {
    ZV_TRY(journal::step_create_dir(*this, j, at.library_root));
    ZV_TRY(journal::record_step(*this, j, journal::NewTree{at.staging, std::nullopt}));
    // The staging tree is recognised by its listing, so that undo removes
    // exactly what this change wrote.
    auto fingerprint = [&]() -> std::expected<void, Error> {
      auto listing = journal::tree_listing(at.staging);
      if (!listing)
        return std::unexpected(Error::internal(std::string(kStagingWord) + ": " + io_text(listing.error())));
      if (auto* tree = std::get_if<journal::NewTree>(&j.record.steps.back()); tree && tree->path == at.staging)
        tree->fingerprint = *listing;
      ZV_TRY(journal::persist(*this, j.record));
      zevaved_platform::fault::crash_point("persisted");
      return {};
    };
    auto staged = stage(request.origin, origin_folder, at.staging);
    if (staged && (!origin_document || *origin_document != document))
      staged = ops::write_atomic(at.staging / kSkillMd, document);
    if (!staged) {
      // A half-made staging tree is still only ours: undo may remove it
      // instead of keeping it aside as someone's work.
      (void)fingerprint();
      return std::unexpected(staged.error());
    }
    zevaved_platform::fault::crash_point("acted");
    ZV_TRY(fingerprint());
    ZV_TRY(journal::step_rename(*this, j, at.staging, at.skill));

    if (request.agents.claude) {
      const auto claude_folder = paths::real_path(*paths::parent(at.claude_entry));
      if (!claude_folder || !paths::same(*claude_folder, at.library_root))
        ZV_TRY(journal::step_make_link(*this, j, at.skill, at.claude_entry));
    }
    if (at.codex_entry) {
      const auto codex_folder = paths::real_path(*paths::parent(*at.codex_entry));
      if (!codex_folder || !paths::same(*codex_folder, at.library_root))
        ZV_TRY(journal::step_make_link(*this, j, at.skill, *at.codex_entry));
    }
    if (codex_off) ZV_TRY(prepare_codex_config(*this, j, home, skill_md, false));

    const json::Value root_param = root_text;
    const json::Value name_param = at.folder_name;
    std::vector<journal::Sql> undo{
        {std::string(kUndoMeta), {root_param, name_param}},
        {std::string(kUndoFiles), {root_param, name_param}},
        {std::string(kUndoSkill), {root_param, name_param}},
    };
    if (!ZV_TRY(Engine::root_id_at(db_, root_text))) undo.push_back({std::string(kUndoRoot), {root_param}});
    ZV_TRY(journal::step_db(*this, j, {}, undo));

    const std::string local_id = ZV_TRY(local_id_for_folder(at.skill));
    if (folder_baseline.valid()) baseline = ZV_TRY(folder_baseline.get());
    SkillMeta meta;
    meta.agents = request.agents.serialize();
    meta.source = source_record(request);
    meta.baseline = std::move(baseline);
    if (request.copied_from) {
      const SkillMeta copied = ZV_TRY(skill_meta(*request.copied_from));
      if (copied.baseline) meta.baseline = copied.baseline;
      if (meta.baseline) rename_baseline_document(*meta.baseline, at.folder_name);
    }
    ZV_TRY(update_skill_meta(j, local_id, meta));
    return local_id;
  };
  auto done = steps();
  if (!done) return std::unexpected(journal::rollback(*this, std::move(j), done.error()));
  ZV_TRY(journal::finish(*this, std::move(j)));
  return InstalledSkill{*done, at.skill};
}

}  // namespace zevaved_core
