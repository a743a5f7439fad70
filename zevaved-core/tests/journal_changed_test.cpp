// Undo meeting a path that changed after the interrupted change, or while
// undo was at it: a refused step checked again on every recovery, a file that
// changed between the check and the replace, the skill folder's lock that
// keeps other writers out meanwhile, and a file step whose path is no longer
// a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <utility>

#include "journal_support.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core::testing {
namespace {

using namespace journal;

class JournalChangedSince : public JournalFixture {};

// A refused step that recovery runs into again, with no keep under way, is
// checked like any other step: it stops there again while its path still
// differs, even where settling it after a keep would put the backup back (a
// deleted file) or accept what is there (a replaced link).
TEST_F(JournalChangedSince, ASecondRecoveryWithoutAKeepStopsAtTheSamePathAgain) {
  struct Case {
    std::string name;
    std::function<fs::path(Journal&)> change;  // stopped after its last step; the path the user then changes
    std::function<void(const fs::path&)> user;
    std::function<void(const fs::path&)> untouched;
  };
  const std::vector<Case> cases = {
      {"rewritten file deleted",
       [&](Journal& j) {
         write_file(lib() / "s/SKILL.md", "old");
         EXPECT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
         return lib() / "s/SKILL.md";
       },
       [](const fs::path& p) { fs::remove(p); },
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p))); }},
      {"made link replaced by a file",
       [&](Journal& j) {
         fs::create_directories(lib() / "agent");
         EXPECT_TRUE(link_step(engine(), j, lib() / "s", lib() / "agent/s"));
         return lib() / "agent/s";
       },
       [](const fs::path& p) {
         fs::remove(p);
         write_file(p, "the user's file");
       },
       [](const fs::path& p) { EXPECT_EQ(slurp(p), "the user's file"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib());
    fs::create_directories(lib() / "s");
    auto j = begin(engine(), "Update skill").value();
    const fs::path changed = c.change(j);
    close_engine();  // the process stops here
    c.user(changed);
    open_engine();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto lines = recover_journals(engine());
      ASSERT_FALSE(lines) << "attempt " << attempt;
      EXPECT_EQ(lines.error().message().rfind(changed.string() + " changed after the interrupted change", 0), 0u)
          << lines.error().message();
      EXPECT_EQ(stored().at(0).refused, changed);
      c.untouched(changed);
    }
    ASSERT_TRUE(keep_current(engine(), stored().at(0).id, changed));
    ASSERT_TRUE(recover_journals(engine()));
    EXPECT_EQ(rows(), 0u);
  }
}

// What lands at a path at the moment an undo has checked it and is about to
// take the skill folder's lock and replace it: a save of another host, or an
// editor that takes no lock.
fs::path g_landing_at;
void land_at_replace(std::string_view point) {
  if (point != "undo-replace" || g_landing_at.empty()) return;
  write_file(g_landing_at, "landed first");
  g_landing_at.clear();
}

// Undo looks at a file once more right before it replaces or removes it:
// something that landed since its check is refused as changed, and stays.
TEST_F(JournalChangedSince, AFileThatChangedBetweenTheCheckAndTheReplaceIsNotReplaced) {
  struct Case {
    std::string name;
    std::function<void(Journal&)> change;  // stopped after its last step
    fs::path path;                         // where something lands
    bool keep;                             // reached by the keep's restore, after a first refusal
  };
  const std::vector<Case> cases = {
      {"rewritten file put back",
       [&](Journal& j) { EXPECT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new")); }, lib() / "s/SKILL.md",
       false},
      {"created file removed",
       [&](Journal& j) { EXPECT_TRUE(write_step(engine(), j, lib() / "s/added.md", "added")); },
       lib() / "s/added.md", false},
      {"removed file put back",
       [&](Journal& j) { EXPECT_TRUE(step_remove_file(engine(), j, lib() / "s/notes.md")); }, lib() / "s/notes.md",
       false},
      {"kept file put back",
       [&](Journal& j) {
         EXPECT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
         write_file(lib() / "s/SKILL.md", "the user's edit");
       },
       lib() / "s/SKILL.md", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine().db().exec("DELETE FROM file_journals"));  // the case before stopped
    fs::remove_all(lib());
    write_file(lib() / "s/SKILL.md", "old");
    write_file(lib() / "s/notes.md", "notes");
    auto j = begin(engine(), "Update skill").value();
    c.change(j);
    close_engine();  // the process stops here
    open_engine();
    const std::string id = stored().at(0).id;
    if (c.keep) {
      ASSERT_FALSE(recover_journals(engine()));
    }

    g_landing_at = c.path;
    zevaved_platform::fault::on_crash_point(&land_at_replace);
    std::optional<Error> refused;
    if (c.keep) {
      if (auto kept = keep_current(engine(), id, c.path); !kept) refused = kept.error();
    } else if (auto lines = recover_journals(engine()); !lines) {
      refused = lines.error();
    }
    zevaved_platform::fault::on_crash_point(nullptr);
    EXPECT_TRUE(g_landing_at.empty()) << "never reached";
    if (!refused) {
      ADD_FAILURE() << "it went on over what landed";
      continue;
    }
    EXPECT_EQ(refused->kind(), ErrorKind::RecoveryRequired);
    EXPECT_EQ(refused->message().rfind(c.path.string() + " changed after the interrupted change", 0), 0u)
        << refused->message();
    EXPECT_EQ(slurp(c.path), "landed first");
    EXPECT_EQ(stored().at(0).refused, c.path);
    if (c.keep) {
      ASSERT_EQ(stored().at(0).kept.size(), 1u);
      EXPECT_EQ(slurp(stored().at(0).kept[0].to), "the user's edit");
    }
  }
}

// Recovery and the keep take the lock every writer of a skill takes, on the
// skill's own folder (directly inside a library root, whatever depth the
// file lies at; where the folder is a link, on the folder it leads to):
// while someone else holds it, they wait and then give up with nothing
// changed.
TEST_F(JournalChangedSince, RecoveryAndTheKeepTakeTheSkillFolderLock) {
  ASSERT_TRUE(engine().add_root(lib()));
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a folder that is a link" : "a folder");
    fs::remove_all(lib() / "s");
    fs::remove_all(base_ / "elsewhere");
    const fs::path folder = linked ? base_ / "elsewhere/s" : lib() / "s";
    write_file(folder / "SKILL.md", "old");
    write_file(folder / "docs/notes.md", "notes");
    if (linked) fs::create_directory_symlink(folder, lib() / "s");
    auto j = begin(engine(), "Update skill").value();
    const std::string id = j.record.id;
    ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/docs/notes.md"));
    ASSERT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
    close_engine();  // the process stops here
    write_file(folder / "SKILL.md", "the user's edit");
    open_engine();
    ASSERT_FALSE(recover_journals(engine()));
    ASSERT_EQ(stored().at(0).refused, lib() / "s/SKILL.md");

    ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
    {
      auto held = zevaved_platform::FolderLock::take(folder, std::chrono::milliseconds(0)).value();
      ASSERT_TRUE(held);
      auto kept = keep_current(engine(), id, lib() / "s/SKILL.md");
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().kind(), ErrorKind::Busy) << kept.error().text();
      EXPECT_EQ(slurp(folder / "SKILL.md"), "the user's edit");
      // Resumed once the lock is free.
      held.reset();
      ASSERT_TRUE(keep_current(engine(), id, lib() / "s/SKILL.md"));
      EXPECT_EQ(slurp(folder / "SKILL.md"), "old");

      held = zevaved_platform::FolderLock::take(folder, std::chrono::milliseconds(0)).value();
      auto lines = recover_journals(engine());
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error().kind(), ErrorKind::Busy) << lines.error().text();
      EXPECT_FALSE(fs::exists(folder / "docs/notes.md"));
      EXPECT_EQ(stored().at(0).steps.size(), 1u);
    }
    ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
    ASSERT_TRUE(recover_journals(engine()));
    EXPECT_EQ(slurp(folder / "docs/notes.md"), "notes");
    EXPECT_EQ(rows(), 0u);
  }
}

// A file step whose path is no longer a regular file (the user put a folder
// or a FIFO there) has changed since: recovery stops there and names it, the
// keep sets it aside, and recovery then finishes.
TEST_F(JournalChangedSince, AFileStepWhosePathIsNoLongerAFileStopsThereUntilKept) {
  struct Case {
    std::string name;
    std::function<void(Journal&)> change;  // stopped after its last step
    std::function<void(const fs::path&)> user;
    std::function<void(const fs::path&)> check_kept;
  };
  const fs::path path = lib() / "s/notes.md";
  const std::vector<Case> cases = {
      {"rewritten file now a folder", [&](Journal& j) { EXPECT_TRUE(write_step(engine(), j, path, "new")); },
       [](const fs::path& p) {
         fs::remove(p);
         write_file(p / "inside.md", "mine");
       },
       [](const fs::path& kept) { EXPECT_EQ(slurp(kept / "inside.md"), "mine"); }},
      {"removed file now a FIFO", [&](Journal& j) { EXPECT_TRUE(step_remove_file(engine(), j, path)); },
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib());
    write_file(path, "notes");
    auto j = begin(engine(), "Update skill").value();
    const std::string id = j.record.id;
    c.change(j);
    close_engine();  // the process stops here
    c.user(path);
    open_engine();

    auto lines = recover_journals(engine());
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired);
    EXPECT_EQ(lines.error().message().rfind(path.string() + " changed after the interrupted change", 0), 0u)
        << lines.error().message();
    auto kept = keep_current(engine(), id, path);
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_EQ(kept->size(), 1u);
    c.check_kept((*kept)[0].to);
    ASSERT_TRUE(recover_journals(engine()));
    EXPECT_EQ(slurp(path), "notes");
    c.check_kept((*kept)[0].to);
    EXPECT_EQ(rows(), 0u);
  }
}

// What happens at the moment an undo has found a moved folder as its change
// left it and is about to take the folder's lock and move it back.
std::function<void()> g_at_move;
void run_at_move(std::string_view point) {
  if (point != "undo-replace" || !g_at_move) return;
  auto act = std::move(g_at_move);
  g_at_move = nullptr;
  act();
}

// Undo looks at a moved folder once more under its lock, right before it
// moves it back: a save that landed first moves with the folder and stays
// in the library; a name taken since, another folder put in its place, or
// an edit of a tree the change made is changed since, and nothing moves.
TEST_F(JournalChangedSince, AMovedFolderIsLookedAtAgainRightBeforeItMovesBack) {
  struct Case {
    std::string name;
    bool made;                         // a tree the change made, then put in place
    std::function<void()> meanwhile;   // at the moment before the lock
    std::optional<fs::path> refused;   // where undo stops; none: it moves back
    std::function<void()> check;
  };
  const fs::path from = lib() / "alpha";
  const fs::path to = lib() / "alpha-renamed";
  const std::vector<Case> cases = {
      {"a save landed in the folder", false, [&] { write_file(to / "SKILL.md", "landed first"); }, std::nullopt,
       [&] { EXPECT_EQ(slurp(from / "SKILL.md"), "landed first"); }},
      {"a skill made at the old name", false, [&] { write_file(from / "SKILL.md", "another skill"); }, from,
       [&] {
         EXPECT_EQ(slurp(from / "SKILL.md"), "another skill");
         EXPECT_EQ(slurp(to / "SKILL.md"), "the skill");
       }},
      {"another folder put in its place", false,
       [&] {
         fs::rename(to, base_ / "moved-away");
         write_file(to / "SKILL.md", "someone else's");
       },
       to,
       [&] {
         EXPECT_EQ(slurp(to / "SKILL.md"), "someone else's");
         EXPECT_FALSE(fs::exists(from));
       }},
      {"a tree the change made, edited", true, [&] { write_file(to / "notes.md", "the user's notes"); }, to,
       [&] { EXPECT_EQ(slurp(to / "notes.md"), "the user's notes"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine().db().exec("DELETE FROM file_journals"));  // the case before stopped
    fs::remove_all(lib());
    fs::remove_all(base_ / "moved-away");
    auto j = begin(engine(), "Rename skill").value();
    if (c.made) {
      ASSERT_TRUE(tree_step(engine(), j, from, {{"SKILL.md", "the skill"}}));
    } else {
      write_file(from / "SKILL.md", "the skill");
    }
    ASSERT_TRUE(step_rename(engine(), j, from, to));
    close_engine();  // the process stops here
    open_engine();

    g_at_move = c.meanwhile;
    zevaved_platform::fault::on_crash_point(&run_at_move);
    auto lines = recover_journals(engine());
    zevaved_platform::fault::on_crash_point(nullptr);
    EXPECT_FALSE(g_at_move) << "never reached";
    if (c.refused) {
      ASSERT_FALSE(lines) << "it moved the folder over what changed";
      EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired) << lines.error().text();
      EXPECT_EQ(lines.error().message().rfind(c.refused->string() + " changed after the interrupted change", 0), 0u)
          << lines.error().message();
      EXPECT_EQ(stored().at(0).refused, *c.refused);
    } else {
      ASSERT_TRUE(lines) << lines.error().text();
      EXPECT_EQ(rows(), 0u);
    }
    c.check();
  }
}

// Moving a folder back takes the lock a save of that skill takes, on the
// folder itself whatever name it has now (where the name is a link, on the
// folder it leads to): while someone holds it, undo waits and then gives up
// with nothing moved.
TEST_F(JournalChangedSince, MovingAFolderBackWaitsForTheFolderLock) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a folder that is a link" : "a folder");
    fs::remove_all(lib());
    fs::remove_all(base_ / "elsewhere");
    fs::create_directories(lib());
    const fs::path folder = linked ? base_ / "elsewhere/alpha" : lib() / "alpha-renamed";
    write_file(linked ? folder / "SKILL.md" : lib() / "alpha/SKILL.md", "the skill");
    if (linked) fs::create_directory_symlink(folder, lib() / "alpha");
    auto j = begin(engine(), "Rename skill").value();
    ASSERT_TRUE(step_rename(engine(), j, lib() / "alpha", lib() / "alpha-renamed"));
    close_engine();  // the process stops here
    open_engine();

    ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
    {
      auto held = zevaved_platform::FolderLock::take(folder, std::chrono::milliseconds(0)).value();
      ASSERT_TRUE(held);
      auto lines = recover_journals(engine());
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error().kind(), ErrorKind::Busy) << lines.error().text();
      EXPECT_TRUE(fs::exists(fs::symlink_status(lib() / "alpha-renamed")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(lib() / "alpha")));
      EXPECT_EQ(stored().at(0).steps.size(), 1u);
    }
    ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
    ASSERT_TRUE(recover_journals(engine()));
    EXPECT_EQ(slurp(lib() / "alpha/SKILL.md"), "the skill");
    EXPECT_EQ(rows(), 0u);
  }
}

// What a writer that takes the skill folder's lock, as every save does, does
// at the moment the keep has recorded what it sets aside and not yet moved
// it: with the lock free it would save there and be answered OK.
fs::path g_saving_in;
bool g_saved = false;
void save_at_keep(std::string_view point) {
  if (point != "keep-recorded" || g_saving_in.empty()) return;
  const fs::path folder = std::exchange(g_saving_in, fs::path());
  auto locked = zevaved_platform::FolderLock::take(folder, std::chrono::milliseconds(0));
  if (!locked || !*locked) return;  // held: the save waits for the keep
  write_file(folder / "SKILL.md", "saved meanwhile");
  g_saved = true;
}

// The keep looks at what it sets aside under the skill folder's lock and
// holds it through the move: the kept copy is exactly what it looked at, and
// a save either landed before (and is kept as what was there) or waits.
TEST_F(JournalChangedSince, TheKeepLooksAtWhatItSetsAsideUnderTheLock) {
  ASSERT_TRUE(engine().add_root(lib()));
  struct Case {
    std::string name;
    std::function<fs::path(Journal&)> change;  // stopped after its last step; the folder a save goes in
    fs::path refused;
  };
  const std::vector<Case> cases = {
      {"a rewritten file the user edited",
       [&](Journal& j) {
         EXPECT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
         write_file(lib() / "s/SKILL.md", "what was there");
         return lib() / "s";
       },
       lib() / "s/SKILL.md"},
      {"a folder moved away from a name taken since",
       [&](Journal& j) {
         EXPECT_TRUE(step_rename(engine(), j, lib() / "s", lib() / "t"));
         write_file(lib() / "s/SKILL.md", "what was there");
         return lib() / "s";
       },
       lib() / "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine().db().exec("DELETE FROM file_journals"));  // the case before stopped
    fs::remove_all(lib());
    write_file(lib() / "s/SKILL.md", "old");
    auto j = begin(engine(), "Update skill").value();
    const std::string id = j.record.id;
    const fs::path folder = c.change(j);
    close_engine();  // the process stops here
    open_engine();
    ASSERT_FALSE(recover_journals(engine()));
    ASSERT_EQ(stored().at(0).refused, c.refused);

    g_saving_in = folder;
    g_saved = false;
    zevaved_platform::fault::on_crash_point(&save_at_keep);
    auto kept = keep_current(engine(), id, c.refused);
    zevaved_platform::fault::on_crash_point(nullptr);
    EXPECT_TRUE(g_saving_in.empty()) << "never reached";
    ASSERT_TRUE(kept) << kept.error().text();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_FALSE(g_saved) << "a save landed between the keep's look and its move";
    const fs::path copy = fs::is_directory((*kept)[0].to) ? (*kept)[0].to / "SKILL.md" : (*kept)[0].to;
    EXPECT_EQ(slurp(copy), "what was there");
    ASSERT_TRUE(recover_journals(engine()));
    EXPECT_EQ(slurp(lib() / "s/SKILL.md"), "old");
    EXPECT_EQ(rows(), 0u);
  }
}

}  // namespace
}  // namespace zevaved_core::testing
