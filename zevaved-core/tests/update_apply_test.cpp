// The update apply on real folders and a real state database: what it writes,
// what it records, what it refuses before writing anything, and an apply
// killed at every moment of its journal.
#include <sys/stat.h>

#include <vector>

#include "kill_points.h"
#include "update_fixture.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core {
namespace {

using testing::FileMap;
using testing::kDoc;
using testing::PathSet;
using testing::read_bytes;
using testing::refusal;
using testing::with_doc;
using testing::write_file;
namespace json = zevaved_contracts::json;
namespace updates = manage::updates;
namespace fs = std::filesystem;

std::uint32_t mode_bits(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An outside move that takes no lock: the folder `g_update_move_from` goes
// to `g_update_move_to` the first time a journal step is stored, right
// before the step is carried out.
fs::path g_update_move_from;
fs::path g_update_move_to;
void update_move_away_when_persisted(std::string_view point) {
  if (point != "persisted" || g_update_move_from.empty()) return;
  std::error_code ec;
  fs::rename(g_update_move_from, g_update_move_to, ec);
  g_update_move_from.clear();
}

class UpdateApply : public testing::UpdateTest {
 protected:
  updates::UpdatePreview reviewed(const FileMap& upstream, const PathSet& executable = {}) {
    auto preview = review(upstream, executable);
    EXPECT_TRUE(preview) << preview.error().text();
    return preview ? std::move(*preview) : updates::UpdatePreview{};
  }

  std::expected<std::vector<std::string>, Error> apply(const updates::UpdatePreview& preview, PathSet use_upstream,
                                                       std::optional<FileMap> merged = std::nullopt,
                                                       std::optional<json::Value> source = std::nullopt) {
    return engine->apply_update(preview, use_upstream, merged, source);
  }

  std::size_t journals() {
    auto stmt = engine->db().prepare("SELECT COUNT(*) FROM file_journals");
    return stmt && stmt->step().value_or(false) ? static_cast<std::size_t>(stmt->column_int(0)) : 99;
  }
};

TEST_F(UpdateApply, AppliesTheChosenPathsAndANewReviewOffersNothing) {
  set_local(with_doc({{"a.md", "mine"}, {"guide.md", "G"}, {"old.md", "O"}, {"keep.sh", "k"}}));
  ::chmod((skill / "keep.sh").c_str(), 0600);
  const FileMap upstream =
      with_doc({{"a.md", "theirs"}, {"Guide.md", "G"}, {"new/tool.sh", "#!/bin/sh\n"}, {"keep.sh", "k2"}});
  const PathSet executable{"new/tool.sh", "keep.sh"};
  const auto preview = reviewed(upstream, executable);
  ASSERT_EQ(preview.changes.size(), 5u);  // a.md, Guide.md, keep.sh, new/tool.sh, old.md

  // old.md's removal is declined; a.md takes merged bytes although it is
  // also asked for from upstream.
  auto applied = apply(preview, {"Guide.md", "a.md", "keep.sh", "new/tool.sh"}, FileMap{{"a.md", "merged"}});
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_EQ(*applied, (std::vector<std::string>{"Guide.md", "a.md", "keep.sh", "new/tool.sh"}));

  EXPECT_EQ(*updates::folder_contents(skill),
            with_doc({{"a.md", "merged"}, {"Guide.md", "G"}, {"old.md", "O"}, {"keep.sh", "k2"},
                      {"new/tool.sh", "#!/bin/sh\n"}}));
  EXPECT_EQ(mode_bits(skill / "new/tool.sh"), 0755u);  // new and executable upstream
  EXPECT_EQ(mode_bits(skill / "keep.sh"), 0600u);      // an existing file keeps its mode
  EXPECT_EQ(journals(), 0u);

  // The whole upstream copy is the baseline now, declined files included.
  auto meta = engine->skill_meta(local_id);
  ASSERT_TRUE(meta);
  ASSERT_TRUE(meta->baseline);
  EXPECT_EQ(meta->baseline->as_object().size(), upstream.size());

  auto again = review(upstream, executable);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->changes.empty());
}

TEST_F(UpdateApply, AcceptedRemovalPrunesEmptiedFoldersButNeverTheSkillFolder) {
  set_local(with_doc({{"docs/old/a.md", "A"}, {"docs/other/b.md", "B"}}));
  set_meta(with_doc({{"docs/old/a.md", "A"}, {"docs/other/b.md", "B"}}));
  auto preview = reviewed(with_doc({}));
  ASSERT_EQ(preview.changes.size(), 2u);
  ASSERT_TRUE(apply(preview, {"docs/old/a.md"}));
  EXPECT_FALSE(fs::exists(skill / "docs/old"));
  EXPECT_TRUE(fs::exists(skill / "docs/other/b.md"));

  // The baseline is upstream's copy now, which lacks b.md: b.md would count
  // as the user's own file. Record it as upstream's again.
  set_meta(with_doc({{"docs/other/b.md", "B"}}));
  preview = reviewed(with_doc({}));
  ASSERT_TRUE(apply(preview, {"docs/other/b.md"}));
  EXPECT_FALSE(fs::exists(skill / "docs"));
  EXPECT_EQ(*updates::folder_contents(skill), with_doc({}));

  // With the skill's last file but SKILL.md gone upstream, the folder stays.
  set_local(with_doc({{"x.md", "X"}}));
  set_meta(with_doc({{"x.md", "X"}}));
  ASSERT_TRUE(apply(reviewed(with_doc({})), {"x.md"}));
  EXPECT_TRUE(fs::is_directory(skill));
}

TEST_F(UpdateApply, SourceDescriptionReplacedOrMerged) {
  set_local(with_doc({}));
  set_meta(std::nullopt, R"({"duplicateOf":"x","kind":"github","personalCopy":"true","repo":"a/b"})");
  const FileMap upstream = with_doc({{"new.md", "N"}});

  // Only a replacement, nothing chosen: no file changes, source and baseline recorded.
  auto replaced = apply(reviewed(upstream), {}, std::nullopt, json::parse(R"({"replace":{"repo":"c/d"}})").value());
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_TRUE(replaced->empty());
  EXPECT_FALSE(fs::exists(skill / "new.md"));
  auto meta = engine->skill_meta(local_id).value();
  ASSERT_TRUE(meta.source);
  EXPECT_EQ(meta.source->find("repo")->as_string(), "c/d");
  EXPECT_EQ(meta.source->find("personalCopy")->as_string(), "true");
  EXPECT_TRUE(meta.source->find("importedAt")->is_number());
  EXPECT_EQ(meta.source->find("duplicateOf"), nullptr);
  EXPECT_EQ(meta.source->find("kind"), nullptr);
  ASSERT_TRUE(meta.baseline);
  EXPECT_NE(meta.baseline->find("new.md"), nullptr);

  // Members merged into the recorded source. (new.md, declined above, is
  // offered again only now that upstream changed it.)
  EXPECT_EQ(refusal(apply(reviewed(with_doc({{"new.md", "N"}, {"more.md", "M"}})), {}, std::nullopt,
                          json::parse(R"({"commit":"c0"})").value())),
            "invalid input: choose paths from the offered changes");
  ASSERT_TRUE(apply(reviewed(with_doc({{"new.md", "N2"}})), {"new.md"}, std::nullopt,
                    json::parse(R"({"commit":"c1"})").value()));
  meta = engine->skill_meta(local_id).value();
  EXPECT_EQ(json::write(*meta.source).find(R"("commit":"c1")") != std::string::npos, true);
  EXPECT_EQ(meta.source->find("repo")->as_string(), "c/d");
  EXPECT_EQ(read_bytes(skill / "new.md"), "N2");
}

TEST_F(UpdateApply, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    FileMap local;
    FileMap upstream;
    std::function<void(const fs::path&)> after_review;
    PathSet use_upstream;
    std::optional<FileMap> merged;
    std::string expected;
  } cases[] = {
      {"a byte changed since the review", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "U"}}),
       [](const fs::path& s) { write_file(s / "a.md", "L!"); }, {"a.md"}, {},
       "review is stale: files changed after the preview; check for updates again"},
      {"a file added since the review", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "U"}}),
       [](const fs::path& s) { write_file(s / "b.md", ""); }, {"a.md"}, {},
       "review is stale: files changed after the preview; check for updates again"},
      {"nothing chosen", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "U"}}), nullptr, {}, {},
       "invalid input: choose paths from the offered changes"},
      {"a path not offered", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "U"}}), nullptr, {"SKILL.md"}, {},
       "invalid input: choose paths from the offered changes"},
      {"merged SKILL.md unreadable", with_doc({}), {{"SKILL.md", "---\nname: n\ndescription: new\n---\n"}}, nullptr,
       {}, FileMap{{"SKILL.md", "no front matter"}},
       "invalid input: SKILL.md needs front matter between --- lines with non-empty name and description"
       "|invalid_front_matter"},
      {"merged SKILL.md not text", with_doc({}), {{"SKILL.md", "---\nname: n\ndescription: new\n---\n"}}, nullptr,
       {}, FileMap{{"SKILL.md", "\xff"}}, "invalid input: an update cannot remove SKILL.md|missing_skill_md"},
      {"case neighbours", with_doc({{"A.md", "1"}, {"a.md", "2"}}), with_doc({{"a.md", "3"}}), nullptr, {"a.md"}, {},
       "invalid input: a.md would sit beside a file differing only by case|non_portable_name"},
      {"through a link", with_doc({}), with_doc({{".git/config", "c"}}),
       [](const fs::path& s) { fs::create_directory_symlink("/", s / ".git"); }, {".git/config"}, {},
       "invalid input: .git/config passes through a link; it is not updated|link"},
      {"a file where a folder is needed", with_doc({}), with_doc({{".DS_Store/x", "c"}}),
       [](const fs::path& s) { write_file(s / ".DS_Store", "d"); }, {".DS_Store/x"}, {},
       "invalid input: .DS_Store/x: a file is where a folder is needed; update it by hand|file_folder_swap"},
      {"a folder where a file is needed", with_doc({}), with_doc({{"._x", "c"}}),
       [](const fs::path& s) { fs::create_directory(s / "._x"); }, {"._x"}, {},
       "invalid input: ._x: a folder is where a file is needed; update it by hand|file_folder_swap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_local(c.local);
    set_meta(std::nullopt);
    const auto preview = reviewed(c.upstream);
    if (c.after_review) c.after_review(skill);
    auto before = updates::folder_contents(skill);
    const std::string meta_before = stored_meta();
    EXPECT_EQ(refusal(apply(preview, c.use_upstream, c.merged)), c.expected);
    auto after = updates::folder_contents(skill);
    ASSERT_EQ(before.has_value(), after.has_value());
    if (before) {
      EXPECT_EQ(*after, *before);
    }
    EXPECT_EQ(stored_meta(), meta_before);
    EXPECT_EQ(journals(), 0u);
  }
}

// The skill's folder moved away by an outside `mv` after the apply checked
// it and recorded its write: the write never makes the folder again at its
// path. It is refused as moved or removed, nothing is pending, and the moved
// folder holds its files as they were.
TEST_F(UpdateApply, AnOutsideMoveDuringTheApplyMakesNoFolderAgain) {
  set_local(with_doc({{"a.md", "mine"}, {"b.md", "B"}}));
  const auto preview = reviewed(with_doc({{"a.md", "theirs"}, {"b.md", "B"}}));
  const auto before = updates::folder_contents(skill);
  ASSERT_TRUE(before);
  const std::string meta_before = stored_meta();
  const fs::path away = skill.parent_path() / "moved-away";
  g_update_move_from = skill;
  g_update_move_to = away;
  zevaved_platform::fault::on_crash_point(&update_move_away_when_persisted);
  const auto applied = apply(preview, {"a.md"});
  zevaved_platform::fault::on_crash_point(nullptr);
  ASSERT_TRUE(g_update_move_from.empty()) << "the folder was never moved";
  EXPECT_EQ(refusal(applied), "review is stale: the skill moved or was removed: its folder is no longer at its place");
  EXPECT_FALSE(fs::exists(fs::symlink_status(skill)));
  EXPECT_EQ(updates::folder_contents(away).value(), *before);
  EXPECT_EQ(stored_meta(), meta_before);
  EXPECT_EQ(journals(), 0u);
}

TEST_F(UpdateApply, PermissionsAloneDoNotMakeTheReviewStale) {
  set_local(with_doc({{"a.md", "L"}}));
  const auto preview = reviewed(with_doc({{"a.md", "U"}}));
  ::chmod((skill / "a.md").c_str(), 0700);
  ASSERT_TRUE(apply(preview, {"a.md"}));
  EXPECT_EQ(read_bytes(skill / "a.md"), "U");
  EXPECT_EQ(mode_bits(skill / "a.md"), 0700u);
}

TEST_F(UpdateApply, ManagedFolderAndPendingJournalAreRefused) {
  set_local(with_doc({{"a.md", "L"}}));
  const auto preview = reviewed(with_doc({{"a.md", "U"}}));
  ASSERT_TRUE(engine->db().run(
      "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at) "
      "VALUES (?1, 'a', 'd', 'g', 'c', 1, 0)",
      skill.parent_path().string()));
  EXPECT_EQ(refusal(apply(preview, {"a.md"})),
            "invalid input: this skill is now managed by a group collection; it is not updated|managed");
  ASSERT_TRUE(engine->db().exec("UPDATE managed_placements SET active = 0"));
  ASSERT_TRUE(engine->db().exec("INSERT INTO file_journals VALUES ('j', 'Install skill', '{}', 1)"));
  EXPECT_EQ(refusal(apply(preview, {"a.md"})),
            "recovery required: an interrupted library change needs recovery first (zevaved recover / recovery.run)");
  EXPECT_EQ(read_bytes(skill / "a.md"), "L");
}

TEST_F(UpdateApply, AFileThatAppearedUnseenIsNotOverwritten) {
  // .DS_Store is skipped by the folder reader, so the review saw no file
  // there; the journal finds one and rolls back what it had done already
  // (-new.md sorts first and is written first).
  set_local(with_doc({{"a.md", "L"}}));
  const auto preview = reviewed(with_doc({{"-new.md", "n"}, {".DS_Store", "up"}, {"a.md", "U"}}));
  write_file(skill / ".DS_Store", "the user's");
  EXPECT_EQ(refusal(apply(preview, {"-new.md", ".DS_Store", "a.md"})),
            "review is stale: .DS_Store already exists here under another spelling; review the update again");
  EXPECT_EQ(read_bytes(skill / ".DS_Store"), "the user's");
  EXPECT_FALSE(fs::exists(skill / "-new.md"));
  EXPECT_EQ(read_bytes(skill / "a.md"), "L");
  EXPECT_EQ(journals(), 0u);
}

TEST_F(UpdateApply, KilledAtEveryMomentIsUndoneByRecovery) {
  set_local(with_doc({{"a.md", "L"}, {"guide.md", "G"}, {"docs/old.md", "O"}}));
  set_meta(with_doc({{"a.md", "base"}, {"guide.md", "G"}, {"docs/old.md", "O"}}), R"({"repo":"a/b"})");
  const auto preview = reviewed(with_doc({{"a.md", "U"}, {"Guide.md", "G"}, {"new/t.sh", "t"}}), {"new/t.sh"});
  ASSERT_EQ(preview.changes.size(), 4u);
  const PathSet chosen{"Guide.md", "a.md", "docs/old.md", "new/t.sh"};

  auto snapshot = [&] {
    auto files = updates::folder_contents(skill);
    std::string out = stored_meta();
    if (files)
      for (const auto& [path, bytes] : *files) out += "|" + path + "=" + bytes + ":" + std::to_string(mode_bits(skill / path));
    for (const char* folder : {"docs", "new"}) out += fs::exists(skill / folder) ? std::string("|") + folder : "";
    return out;
  };
  const std::string before = snapshot();
  engine.reset();  // the children take the engine's lease
  const fs::path state = dir / "state";
  const fs::path library = skill.parent_path();
  const auto copy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(state, dir / "saved-state", copy);
  fs::copy(library, dir / "saved-library", copy);

  int killed_at = 0;
  for (int k = 1;; ++k) {
    fs::remove_all(state);
    fs::remove_all(library);
    fs::copy(dir / "saved-state", state, copy);
    fs::copy(dir / "saved-library", library, copy);
    const bool killed = testing::interrupted(
        [&] {
          auto e = Engine::open(state);
          return e && e->apply_update(preview, chosen, std::nullopt, std::nullopt).has_value();
        },
        k);
    auto opened = Engine::open(state);
    ASSERT_TRUE(opened) << opened.error().text();
    engine.emplace(std::move(*opened));
    if (!killed) {
      EXPECT_NE(snapshot(), before);
      EXPECT_EQ(journals(), 0u);
      break;
    }
    killed_at = k;
    auto recovered = manage::journal::recover_journals(*engine);
    ASSERT_TRUE(recovered) << "killed at " << k << ": " << recovered.error().text();
    EXPECT_EQ(journals(), 0u);
    EXPECT_EQ(snapshot(), before) << "killed at moment " << k;
    engine.reset();
  }
  // Every step (remove, create folders, writes, prune, metadata) was cut.
  EXPECT_GE(killed_at, 8);
}

}  // namespace
}  // namespace zevaved_core
