// Every change that records something in the state database, killed at each
// of its moments, after which something new stands at the paths it touched
// (a folder, a link, a file, as a person or another profile's host puts
// there) and a listing runs: recovery then either undoes the change, or
// stops at a path whose keep lets it go on, until nothing is pending. What
// was put there is never lost.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "kill_points.h"
#include "setup_fixture.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/skills/move.h"
#include "zevaved_core/skills/removed_skill.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core::testing {
namespace {

namespace journal = manage::journal;
namespace json = zevaved_contracts::json;

class JournalWayOn : public SetupTest {
 public:
  // Open to the tables of changes below.
  using SetupTest::eng;
  using SetupTest::home;
  using SetupTest::root;
  fs::path shared() const { return home / ".agents/skills"; }
  fs::path claude() const { return home / ".claude/skills"; }
  fs::path state() const { return root / "state"; }

  // A fresh home and a copy of an empty state directory.
  void fresh() {
    engine.reset();
    fs::remove_all(home);
    fs::remove_all(state());
    for (const char* other : {"elsewhere", "project", "source"}) fs::remove_all(root / other);
    fs::copy(root / "blank-state", state(), fs::copy_options::recursive);
    fs::create_directories(home);
    fs::create_directories(root / "elsewhere");
    engine.emplace(Engine::open(state()).value());
  }

  // The shared skill `alpha`, recorded, linked for Claude.
  std::string alpha() {
    skill(shared() / "alpha");
    write_file(shared() / "alpha/notes.md", "the user's notes");
    link((shared() / "alpha").string(), claude() / "alpha");
    auto id = eng().local_id_for_folder(shared() / "alpha");
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }

  std::vector<fs::path> library_folders() { return eng().library_folders(manage::Layout(home), {}).value(); }

  // Puts something new at every free touched path whose folder is there
  // (not inside the state directory), the kind turning with `turn`; returns
  // the marks that must survive: the texts of the files and the targets of
  // the links put there.
  std::vector<std::string> intrude(int turn) {
    std::vector<std::string> marks;
    int n = turn;
    const auto pending = journal::pending_paths(eng()).value();
    for (const fs::path& p : pending) {
      if (manage::path_exists(p) || !fs::is_directory(p.parent_path())) continue;
      if (p.string().starts_with(state().string() + "/")) continue;
      const std::string mark = "intruder " + std::to_string(marks.size()) + " at " + p.filename().string();
      switch (n++ % 3) {
        case 0:  // a new skill folder
          write_file(p / "SKILL.md", "---\nname: x\ndescription: y\n---\n" + mark + "\n");
          marks.push_back("---\nname: x\ndescription: y\n---\n" + mark + "\n");
          break;
        case 1:  // a link of the user's own
          fs::create_symlink(root / "elsewhere" / mark, p);
          marks.push_back((root / "elsewhere" / mark).string());
          break;
        default:  // a file
          write_file(p, mark);
          marks.push_back(mark);
      }
    }
    return marks;
  }

  // Every file's bytes and every link's target under the home, the project
  // a skill moves into and the state directory's library folder (where kept
  // and removed things go).
  std::multiset<std::string> everything() {
    std::multiset<std::string> out;
    for (const fs::path& top : {home, root / "project", state() / "library"}) {
      if (!fs::exists(top)) continue;
      for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) out.insert(fs::read_symlink(it->path()).string());
        else if (it->is_regular_file()) out.insert(read_bytes(it->path()));
      }
    }
    return out;
  }

  // Recovery, keeping what is at each path it stops at, a few rounds at
  // most; nothing is pending afterwards.
  void recover_with_keeps(const std::string& where) {
    for (int round = 0; round < 8; ++round) {
      auto lines = journal::recover_journals(eng());
      if (lines) break;
      ASSERT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired) << where << ": " << lines.error().text();
      const auto open = journal::open_journals(eng()).value();
      ASSERT_FALSE(open.empty()) << where;
      ASSERT_TRUE(open[0].refused) << where << ": stopped without naming a path: " << lines.error().text();
      const auto kept = journal::keep_current(eng(), open[0].id, *open[0].refused);
      ASSERT_TRUE(kept) << where << ": " << kept.error().text();
    }
    EXPECT_EQ(journal_rows(), 0u) << where;
  }
};

struct Change {
  std::string name;
  // Lays the library out in the engine open then; the id the change takes.
  std::function<std::string(JournalWayOn&)> lay_out;
  std::function<bool(JournalWayOn&, Engine&, const std::string&)> run;
};

TEST_F(JournalWayOn, EveryChangeWithARecordKilledAtEachMomentEndsWithAWayOn) {
  engine.reset();
  fs::rename(state(), root / "blank-state");
  const std::vector<Change> changes = {
      {"rename", [](JournalWayOn& t) { return t.alpha(); },
       [](JournalWayOn& t, Engine& e, const std::string& id) {
         return e.rename_skill(t.home, id, "beta", {t.claude() / "alpha"}).has_value();
       }},
      {"move", [](JournalWayOn& t) {
         fs::create_directories(t.root / "project");
         return t.alpha();
       },
       [](JournalWayOn& t, Engine& e, const std::string& id) {
         return e.move_skill(t.home, id, t.root / "project", "alpha", true, false).has_value();
       }},
      {"install", [](JournalWayOn& t) {
         write_file(t.root / "source/SKILL.md", "---\nname: Gamma\ndescription: y\n---\nBody\n");
         return std::string();
       },
       [](JournalWayOn& t, Engine& e, const std::string&) {
         return e.install_skill(t.home, manage::NewSkill{manage::origin::Folder{t.root / "source"}, "Gamma",
                                                          std::nullopt, std::nullopt, std::nullopt,
                                                          manage::Agents{true, false}})
             .has_value();
       }},
      {"remove", [](JournalWayOn& t) { return t.alpha(); },
       [](JournalWayOn& t, Engine& e, const std::string& id) {
         const auto folders = e.library_folders(manage::Layout(t.home), {}).value();
         return e.remove_skill(id, "alpha", {t.claude() / "alpha"}, folders).has_value();
       }},
      {"restore", [](JournalWayOn& t) {
         const std::string id = t.alpha();
         auto removed = t.eng().remove_skill(id, "alpha", {t.claude() / "alpha"}, t.library_folders());
         EXPECT_TRUE(removed) << removed.error().text();
         return removed ? removed->removedId : std::string();
       },
       [](JournalWayOn&, Engine& e, const std::string& removed) { return e.restore_skill(removed).has_value(); }},
      {"repair", [](JournalWayOn& t) {
         // A skill in Claude's folder that belongs in the shared library.
         skill(t.claude() / "foo");
         write_file(t.claude() / "foo/notes.md", "mine");
         return std::string();
       },
       [](JournalWayOn& t, Engine& e, const std::string&) {
         const auto plan = e.setup_plan(t.home, {"misplaced:claude:foo"});
         return plan && e.apply_setup(t.home, *plan).has_value();
       }},
  };
  for (const auto& c : changes) {
    int killed_runs = 0;
    for (int k = 1; k < 60; ++k) {
      const std::string where = c.name + " killed at moment " + std::to_string(k);
      fresh();
      const std::string id = c.lay_out(*this);
      const auto before = everything();
      engine.reset();
      const bool killed = interrupted(
          [&] {
            auto e = Engine::open(state());
            return e && c.run(*this, *e, id);
          },
          k);
      engine.emplace(Engine::open(state()).value());
      if (!killed) break;
      ++killed_runs;
      const auto marks = intrude(k);
      // The listing, as the app runs by itself on start, and then the
      // adoptions an earlier listing would have made of every new folder.
      auto listed = eng().list_library(manage::Layout(home), {});
      ASSERT_TRUE(listed) << where << ": " << listed.error().text();
      const auto pending = journal::pending_paths(eng()).value();
      for (const fs::path& p : pending)
        if (fs::is_regular_file(p / "SKILL.md")) (void)eng().local_id_for_folder(p);

      recover_with_keeps(where);
      if (HasFatalFailure()) return;
      const auto after = everything();
      for (const auto& mark : marks) EXPECT_TRUE(after.contains(mark)) << where << ": lost " << mark;
      for (const auto& bytes : before)
        EXPECT_TRUE(after.contains(bytes)) << where << ": lost the user's " << bytes;
      auto again = eng().list_library(manage::Layout(home), {});
      EXPECT_TRUE(again) << where << ": " << again.error().text();
    }
    EXPECT_GE(killed_runs, 3) << c.name;
  }
}

// The rename of `alpha` to `beta` stopped right after its database step:
// the folder and its record are at the new name.
std::string rename_stopped_after_its_record(JournalWayOn& t, Engine& e) {
  const std::string id = t.alpha();
  const std::string update = "UPDATE skills SET name = ?2 WHERE local_id = ?1";
  auto j = journal::begin(e, "Rename skill").value();
  EXPECT_TRUE(journal::step_rename(e, j, t.shared() / "alpha", t.shared() / "beta"));
  EXPECT_TRUE(journal::step_db(e, j, {journal::Sql{update, {json::Value(id), json::Value("beta")}}},
                               {journal::Sql{update, {json::Value(id), json::Value("alpha")}}}));
  return id;
}

// A new folder where an interrupted change was working is listed, but gets
// no local identity until recovery has settled it; then it is adopted.
TEST_F(JournalWayOn, AListingAdoptsNoFolderWhereAnInterruptedChangeWorked) {
  const std::string id = rename_stopped_after_its_record(*this, eng());
  skill(shared() / "alpha");  // made by hand, or by another profile's host
  auto listed = eng().list_library(manage::Layout(home), {});
  ASSERT_TRUE(listed) << listed.error().text();
  int found = 0;
  for (const auto& s : listed->skills) {
    if (s.folder != shared() / "alpha") continue;
    ++found;
    EXPECT_FALSE(s.localId);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find((shared() / "alpha").string() + " is where an interrupted library change was working"),
              std::string::npos)
        << s.warnings[0];
  }
  EXPECT_EQ(found, 1);
  const auto adopted = eng().adopt(shared(), "alpha");
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(eng().skill_dir(id).value(), shared() / "beta");

  auto open = journal::open_journals(eng()).value();
  ASSERT_FALSE(journal::recover_journals(eng()));  // the rename stops at the new alpha
  open = journal::open_journals(eng()).value();
  ASSERT_EQ(open.size(), 1u);
  ASSERT_TRUE(journal::keep_current(eng(), open[0].id, shared() / "alpha"));
  ASSERT_TRUE(journal::recover_journals(eng()));
  const auto relisted = eng().list_library(manage::Layout(home), {}).value();
  for (const auto& s : relisted.skills) EXPECT_TRUE(s.localId) << s.folder;
  EXPECT_EQ(eng().skill_dir(id).value(), shared() / "alpha");
}

// Recovery stops at a path where something new stands, whatever kind of
// step met it; the keep sets that aside, says where, and the next recovery
// finishes with what the change had found there put back.
TEST_F(JournalWayOn, TheKeepSetsAsideWhatIsAtThePathWhateverTheStepsKind) {
  struct Case {
    std::string name;
    std::function<fs::path(JournalWayOn&, Engine&)> stopped;  // the interrupted change; the path the user takes
    std::function<void(const fs::path&)> user;
    std::function<void(JournalWayOn&)> undone;
    bool something_there = true;  // for the keep to set aside
  };
  std::string renamed;  // the local id of the skill a rename case renames
  const auto user_folder = [](const fs::path& p) {
    write_file(p / "SKILL.md", "---\nname: mine\ndescription: y\n---\nthe user's own\n");
  };
  const std::vector<Case> cases = {
      {"a link the change made, now a folder of the user's",
       [](JournalWayOn& t, Engine& e) {
         skill(t.shared() / "bar");
         auto j = journal::begin(e, "Library setup").value();
         EXPECT_TRUE(journal::step_make_link(e, j, t.shared() / "bar", t.claude() / "bar"));
         return t.claude() / "bar";
       },
       [&](const fs::path& p) {
         fs::remove(p);
         user_folder(p);
       },
       [](JournalWayOn& t) { EXPECT_FALSE(manage::path_exists(t.claude() / "bar")); }},
      {"a link the change removed, now a file of the user's",
       [](JournalWayOn& t, Engine& e) {
         skill(t.shared() / "bar");
         link((t.shared() / "bar").string(), t.claude() / "bar");
         auto j = journal::begin(e, "Library setup").value();
         EXPECT_TRUE(journal::step_remove_link(e, j, t.claude() / "bar"));
         return t.claude() / "bar";
       },
       [](const fs::path& p) { write_file(p, "the user's own"); },
       [](JournalWayOn& t) { EXPECT_EQ(fs::read_symlink(t.claude() / "bar"), t.shared() / "bar"); }},
      {"a record the change gave back, now a new folder's",
       [](JournalWayOn& t, Engine& e) {
         rename_stopped_after_its_record(t, e);
         return t.shared() / "alpha";
       },
       [&](const fs::path& p) { user_folder(p); },
       [](JournalWayOn& t) {
         EXPECT_EQ(read_bytes(t.shared() / "alpha/notes.md"), "the user's notes");
         EXPECT_FALSE(fs::exists(t.shared() / "beta"));
         const auto listed = t.eng().list_library(manage::Layout(t.home), {}).value();
         for (const auto& s : listed.skills) EXPECT_TRUE(s.localId) << s.folder;
       }},
      // Moving the new folder away leaves its record in the way: recovery
      // still stops there, and the keep, with nothing to set aside, lets
      // the record go.
      {"a record the change gave back, now a new folder's that was moved away",
       [&](JournalWayOn& t, Engine& e) {
         renamed = rename_stopped_after_its_record(t, e);
         user_folder(t.shared() / "alpha");
         EXPECT_TRUE(e.local_id_for_folder(t.shared() / "alpha"));
         fs::rename(t.shared() / "alpha", t.root / "elsewhere/alpha");
         return t.shared() / "alpha";
       },
       [](const fs::path&) {},
       [&](JournalWayOn& t) {
         EXPECT_EQ(read_bytes(t.shared() / "alpha/notes.md"), "the user's notes");
         EXPECT_FALSE(fs::exists(t.shared() / "beta"));
         EXPECT_EQ(t.eng().skill_dir(renamed).value(), t.shared() / "alpha");
         EXPECT_EQ(t.eng().local_id_for_folder(t.shared() / "alpha").value(), renamed);
         EXPECT_TRUE(fs::is_regular_file(t.root / "elsewhere/alpha/SKILL.md"));
       },
       false},
  };
  engine.reset();
  fs::rename(state(), root / "blank-state");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const fs::path at = c.stopped(*this, eng());
    c.user(at);
    // What an earlier listing made of a new skill folder there.
    if (fs::is_regular_file(at / "SKILL.md")) ASSERT_TRUE(eng().local_id_for_folder(at));

    const auto stopped = journal::recover_journals(eng());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::RecoveryRequired) << stopped.error().text();
    const auto open = journal::open_journals(eng()).value();
    ASSERT_EQ(open.size(), 1u);
    ASSERT_EQ(open[0].refused, std::optional<fs::path>(at)) << stopped.error().text();
    const auto kept = journal::keep_current(eng(), open[0].id, at);
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_EQ(kept->size(), c.something_there ? 1u : 0u);
    std::optional<fs::path> where;
    if (c.something_there) {
      EXPECT_EQ((*kept)[0].from, at);
      EXPECT_TRUE((*kept)[0].done);
      where = (*kept)[0].to;
      EXPECT_TRUE(fs::is_regular_file(*where)
                      ? read_bytes(*where) == "the user's own"
                      : read_bytes(*where / "SKILL.md").find("the user's own") != std::string::npos)
          << *where;
    }
    const auto finished = journal::recover_journals(eng());
    ASSERT_TRUE(finished) << finished.error().text();
    EXPECT_EQ(journal_rows(), 0u);
    c.undone(*this);
    if (where) EXPECT_TRUE(fs::exists(*where)) << *where;
  }
}

// Another profile of the same library home saved in the folder an
// interrupted rename of this profile had left: the keep sets that save
// aside in the home's kept folder, where the other profile finds it, and the
// other profile is told of it, once; this profile is not.
TEST_F(JournalWayOn, AKeepInTheLibraryHomeIsToldToItsOtherProfiles) {
  alpha();
  const fs::path skill_md = shared() / "beta/SKILL.md";
  {
    auto j = journal::begin(eng(), "Rename skill").value();
    ASSERT_TRUE(journal::step_rename(eng(), j, shared() / "alpha", shared() / "beta"));
    auto lock = zevaved_platform::FolderLock::take(shared() / "beta", std::chrono::seconds(5));
    ASSERT_TRUE(lock && *lock);
    ASSERT_TRUE(journal::step_write_file(eng(), j, journal::SkillFolder{(*lock)->fd(), shared() / "beta"}, skill_md,
                                         "---\nname: beta\ndescription: y\n---\n"));
  }
  write_file(skill_md, "saved by the other profile");
  auto other = Engine::open(root / "state-two");
  ASSERT_TRUE(other) << other.error().text();

  ASSERT_FALSE(journal::recover_journals(eng()));
  const std::string id = journal::open_journals(eng()).value().at(0).id;
  const auto kept = journal::keep_current(eng(), id, skill_md, home);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  const fs::path at = (*kept)[0].to;
  EXPECT_EQ(at.parent_path(), journal::home_kept_folder(home));
  EXPECT_EQ(read_bytes(at), "saved by the other profile");
  ASSERT_TRUE(journal::recover_journals(eng()));
  EXPECT_TRUE(fs::exists(at));
  EXPECT_TRUE(fs::exists(fs::path(at.string() + ".json")));

  const std::string told = skill_md.string() + " changed after an interrupted change (\"Rename skill\") of another "
                           "profile of this library home; its recovery set what was there aside, and it is kept in " +
                           at.string();
  const auto warnings = [&](Engine& e) {
    auto lines = journal::untold_kept(e, home);
    EXPECT_TRUE(lines) << lines.error().text();
    return lines.value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(warnings(*other), std::vector<std::string>{told});
  EXPECT_EQ(warnings(*other), std::vector<std::string>{});
  EXPECT_EQ(warnings(eng()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zevaved_core::testing
