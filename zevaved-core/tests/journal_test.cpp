// File journals on real folders and a real state database: the journaled
// steps, rollback and undo with their checks of the disk, and recovery with
// keep-current.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "journal_support.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/write_temporary.h"

namespace zevaved_core::testing {
namespace {

using namespace journal;
using zevaved_testsupport::leave_write_temporary;
namespace json = zevaved_contracts::json;

constexpr const char* kPendingJournal =
    "an interrupted library change needs recovery first (zevaved recover / recovery.run)";

class JournalSteps : public JournalFixture {};

TEST_F(JournalSteps, BeginStoresAnEmptyRecordAndFinishRemovesIt) {
  auto j = begin(engine(), "Rename skill");
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->dir, journals() / j->record.id);
  EXPECT_TRUE(fs::is_directory(j->dir));
  auto stmt = engine().db().prepare("SELECT journal_id, title, document FROM file_journals").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.column_text(0), j->record.id);
  EXPECT_EQ(stmt.column_text(1), "Rename skill");
  EXPECT_EQ(stmt.column_text(2), R"({"id":")" + j->record.id +
                                     R"(","title":"Rename skill","steps":[],"kept":[],"refused":null,"resolving":null})");

  // One journal at a time; a refused begin makes neither a row nor a folder.
  auto second = begin(engine(), "Move skill");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(second.error().message(), kPendingJournal);
  EXPECT_EQ(entries(journals()).size(), 1u);

  const fs::path folder = j->dir;
  ASSERT_TRUE(finish(engine(), std::move(*j)));
  EXPECT_EQ(rows(), 0u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(begin(engine(), "Move skill"));
}

// A finish whose DELETE of the row fails answers that failure and keeps the
// journal's folder: the row still counts the change as interrupted, and its
// recovery needs the backups the folder holds.
TEST_F(JournalSteps, FinishThatCannotDeleteTheRowKeepsTheFolder) {
  testing::write_file(lib() / "notes.md", "my notes");
  auto j = begin(engine(), "Remove skill");
  ASSERT_TRUE(j) << j.error().text();
  ASSERT_TRUE(step_remove_file(engine(), *j, lib() / "notes.md"));
  const fs::path folder = j->dir;
  ASSERT_TRUE(engine().db().exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.file_journals "
                                 "BEGIN SELECT RAISE(ABORT, 'the disk refused'); END"));

  auto finished = finish(engine(), std::move(*j));
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(finished.error().message().starts_with("state database: ")) << finished.error().message();
  EXPECT_TRUE(finished.error().message().ends_with("the disk refused")) << finished.error().message();
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(testing::read_bytes(folder / "file-0"), "my notes");
  auto next = begin(engine(), "Move skill");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message(), kPendingJournal);
}

// The record as stored while the hook runs.
std::vector<std::string> g_seen;
Engine* g_engine = nullptr;

TEST_F(JournalSteps, CreateDirStoresEachLevelBeforeMakingIt) {
  fs::create_directory(lib() / "a");
  auto j = begin(engine(), "Move skill").value();
  g_engine = &engine();
  g_seen.clear();
  zevaved_platform::fault::on_crash_point([](std::string_view moment) {
    if (moment != "persisted") return;
    const auto recs = open_journals(*g_engine).value();
    const auto& last = std::get<CreateDir>(recs.at(0).steps.back());
    g_seen.push_back(last.path.string() + (fs::exists(last.path) ? " made" : " absent"));
  });
  ASSERT_TRUE(step_create_dir(engine(), j, lib() / "a/b/c"));
  zevaved_platform::fault::on_crash_point(nullptr);
  EXPECT_EQ(g_seen, (std::vector<std::string>{(lib() / "a/b").string() + " absent",
                                              (lib() / "a/b/c").string() + " absent"}));
  EXPECT_TRUE(fs::is_directory(lib() / "a/b/c"));
  ASSERT_TRUE(step_create_dir(engine(), j, lib() / "a/b"));
  EXPECT_EQ(j.record.steps.size(), 2u);
  EXPECT_EQ(stored().at(0), j.record);
}

TEST_F(JournalSteps, RemoveFileKeepsABackupNamedForItsPosition) {
  write_file(lib() / "s/f", "bytes");
  ::chmod((lib() / "s/f").c_str(), 0644);
  auto j = begin(engine(), "Remove skill").value();
  ASSERT_TRUE(step_create_dir(engine(), j, lib() / "t"));
  ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/f"));
  EXPECT_FALSE(fs::exists(lib() / "s/f"));
  EXPECT_EQ(slurp(j.dir / "file-1"), "bytes");
  auto doc = stored().at(0).to_document().value();
  EXPECT_NE(doc.find(R"({"step":"removeFile","path":")" + (lib() / "s/f").string() + R"(","backup":"file-1","old_sha":")" +
                     zevaved_contracts::sha256_hex("bytes") + R"(","mode":420})"),
            std::string::npos)
      << doc;

  auto missing = step_remove_file(engine(), j, lib() / "s/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (lib() / "s/none").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(j.record.steps.size(), 2u);
  EXPECT_EQ(stored().at(0).steps.size(), 2u);
}

TEST_F(JournalSteps, RenameNeverReplacesWhatIsAtTheNewName) {
  write_file(lib() / "old/SKILL.md", "mine");
  write_file(lib() / "taken", "the user's file");
  write_file(lib() / "busy/x", "inside");
  auto j = begin(engine(), "Rename skill").value();
  ASSERT_TRUE(step_create_dir(engine(), j, lib() / "made"));
  for (const fs::path& to : {lib() / "taken", lib() / "busy"}) {
    auto moved = step_rename(engine(), j, lib() / "old", to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), ErrorKind::NameTaken);
    EXPECT_EQ(moved.error().message(), to.string() + " already exists; choose a different name");
    // Nothing happened, so nothing is left for undo to misread.
    EXPECT_EQ(stored().at(0).steps.size(), 1u);
  }
  // The name taken between the check and the rename: the system refuses
  // to replace, and the step is taken back off.
  zevaved_platform::fault::Scope faults;
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::RenameNoReplace, EEXIST);
  auto raced = step_rename(engine(), j, lib() / "old", lib() / "free");
  EXPECT_EQ(raced.error().kind(), ErrorKind::NameTaken);
  EXPECT_EQ(stored().at(0).steps.size(), 1u);
  // A rename onto a file would have replaced it; undo could then not give it back.
  EXPECT_EQ(slurp(lib() / "taken"), "the user's file");
  EXPECT_EQ(slurp(lib() / "old/SKILL.md"), "mine");
  auto error = rollback(engine(), std::move(j), Error::internal("x"));
  EXPECT_EQ(error, Error::internal("x"));
  EXPECT_EQ(slurp(lib() / "taken"), "the user's file");
  EXPECT_EQ(slurp(lib() / "busy/x"), "inside");
  EXPECT_EQ(slurp(lib() / "old/SKILL.md"), "mine");
}

TEST_F(JournalSteps, RenameAcrossVolumesIsUnsupported) {
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm, ec) || ::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "no second volume";
  char tmpl[] = "/dev/shm/zevaved-journal-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path far = tmpl;
  write_file(lib() / "s/f", "x");
  auto j = begin(engine(), "Move skill").value();
  auto moved = step_rename(engine(), j, lib() / "s", far / "s");
  fs::remove_all(far);
  ASSERT_FALSE(moved);
  if (moved.error().kind() != ErrorKind::Unsupported) GTEST_SKIP() << "same volume: " << moved.error().text();
  EXPECT_EQ(moved.error().message(), (lib() / "s").string() + " could not be moved to " + (far / "s").string() +
                                         ": Invalid cross-device link (os error 18) (both must be on one volume)");
  EXPECT_TRUE(stored().at(0).steps.empty());
  EXPECT_TRUE(fs::exists(lib() / "s/f"));
}

TEST_F(JournalSteps, RunSqlBindsJsonValuesByKind) {
  ASSERT_TRUE(engine().db().exec("CREATE TEMP TABLE bound (n INTEGER, v)"));
  std::vector<Sql> statements;
  int n = 0;
  for (json::Value v : {json::Value(std::uint64_t{18446744073709551615ull}), json::Value(5), json::Value(true),
                        json::Value(), json::Value(-7), json::Value(2.5), json::Value("t"),
                        json::Value(json::Object{{"a", 1}}), json::Value(json::Array{json::Value(1)})})
    statements.push_back(Sql{"INSERT INTO bound VALUES (?1, ?2)", {json::Value(n++), v}});
  ASSERT_TRUE(run_sql(engine().db(), statements));
  auto stmt = engine().db().prepare("SELECT typeof(v) || ':' || quote(v) FROM bound ORDER BY n").value();
  std::vector<std::string> got;
  while (stmt.step().value()) got.push_back(stmt.column_text(0));
  EXPECT_EQ(got, (std::vector<std::string>{"real:1.84467440737095516156e+19", "integer:5", "integer:1", "null:NULL",
                                           "integer:-7", "real:2.5", "text:'t'", R"(text:'{"a":1}')",
                                           "text:'[1]'"}));

  auto wrong = run_sql(engine().db(), {Sql{"INSERT INTO bound VALUES (?1, ?2)", {json::Value(1)}}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "state database: Wrong number of parameters passed to query. Got 1, needed 2");
  auto bad = run_sql(engine().db(), {Sql{"INSERT INTO nowhere VALUES (1)", {}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("state database: ", 0), 0u);
}

TEST_F(JournalSteps, CanonicalPathResolvesOnlyTheParent) {
  fs::create_directories(lib() / "real");
  fs::create_directory_symlink(lib() / "real", lib() / "via");
  fs::create_symlink("elsewhere", lib() / "real/link");
  EXPECT_EQ(manage::canonical_path(lib() / "via/link"), lib() / "real/link");
  EXPECT_EQ(manage::canonical_path(lib() / "via/../x/.."), lib() / "via/../x/..");
  EXPECT_EQ(manage::canonical_path(lib() / "none/x"), lib() / "none/x");
  EXPECT_TRUE(manage::path_exists(lib() / "real/link"));  // dangling, but there
  EXPECT_FALSE(manage::path_exists(lib() / "real/none"));
}

TEST_F(JournalSteps, TreeListingCountsContentAndKindNotModesOrTimes) {
  write_file(lib() / "a/x", "same");
  write_file(lib() / "a/d/y", "y");
  write_file(lib() / "b/x", "same");
  write_file(lib() / "b/d/y", "y");
  write_file(lib() / "target", "same");
  ::chmod((lib() / "b/x").c_str(), 0700);
  fs::last_write_time(lib() / "b/d/y", fs::file_time_type::clock::now() - std::chrono::hours(5));
  const auto a = tree_listing(lib() / "a").value();
  EXPECT_EQ(a.rfind("dir:", 0), 0u);
  EXPECT_EQ(a.size(), 68u);
  EXPECT_EQ(tree_listing(lib() / "b").value(), a);
  fs::remove(lib() / "b/x");
  fs::create_symlink(lib() / "target", lib() / "b/x");
  EXPECT_NE(tree_listing(lib() / "b").value(), a);
  EXPECT_EQ(tree_listing(lib() / "b/x").value(), "link:" + (lib() / "target").string());
  EXPECT_EQ(tree_listing(lib() / "none").value(), "missing");
  EXPECT_EQ(tree_listing(lib() / "none/deeper").value(), "missing");
  EXPECT_EQ(tree_listing(lib() / "a/x").value(), "file:" + zevaved_contracts::sha256_hex("same"));
  fs::create_directory(lib() / "e");
  EXPECT_EQ(tree_listing(lib() / "e").value(), "dir:" + zevaved_contracts::sha256_hex(""));
}

// A tree of many files, hashed side by side: every line names its own entry
// and its own content, in name byte order, folders after their contents.
TEST_F(JournalSteps, TreeListingOfManyFilesIsEachLineInNameOrder) {
  const auto line = [](const std::string& name, const std::string& listing) { return name + ":" + listing + "\n"; };
  const auto file = [](const std::string& bytes) { return "file:" + zevaved_contracts::sha256_hex(bytes); };
  std::string top, inner, deeper;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    write_file(lib() / "t/in" / name, "inner " + std::to_string(i));
    inner += line(name, file("inner " + std::to_string(i)));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string name = "g" + std::to_string(100 + i);
    write_file(lib() / "t/in/deep" / name, std::string(i * 997, 'd'));
    deeper += line(name, file(std::string(i * 997, 'd')));
  }
  fs::create_symlink("elsewhere", lib() / "t/link");
  write_file(lib() / "t/SKILL.md", "skill");
  top = line("SKILL.md", file("skill")) +
        line("in", "dir:" + zevaved_contracts::sha256_hex(line("deep", "dir:" + zevaved_contracts::sha256_hex(deeper)) +
                                                           inner)) +
        line("link", "link:elsewhere");
  EXPECT_EQ(tree_listing(lib() / "t").value(), "dir:" + zevaved_contracts::sha256_hex(top));
  write_file(lib() / "t/in/deep/g117", "changed");
  EXPECT_NE(tree_listing(lib() / "t").value(), "dir:" + zevaved_contracts::sha256_hex(top));
}

// The peak resident memory of this process, in KiB, since it was last reset.
std::uint64_t peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

TEST_F(JournalSteps, ListingsAndDigestsHashLargeFilesInBoundedMemory) {
  constexpr std::uint64_t kLarge = 768ull << 20;
  write_file(lib() / "t/small", "s");
  {
    std::ofstream big(lib() / "t/big", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kLarge - 1));
    big.put('x');
  }
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const std::uint64_t before = peak_kib();
  ASSERT_GT(before, 0u);
  auto listing = tree_listing(lib() / "t");
  ASSERT_TRUE(listing) << listing.error().text();
  auto file = tree_listing(lib() / "t/big");
  ASSERT_TRUE(file) << file.error().text();
  auto digest = file_digest(lib() / "t/big");
  ASSERT_TRUE(digest && *digest);
  EXPECT_EQ(*file, "file:" + **digest);
  EXPECT_LT(peak_kib(), before + (kLarge >> 10) / 4) << "the large file was held whole";
}

// --- Rollback and undo.

class JournalUndo : public JournalFixture {
 protected:
  std::int64_t count_settings() {
    auto stmt = engine().db().prepare("SELECT COUNT(*) FROM settings WHERE key IN ('k', 'k2')").value();
    EXPECT_TRUE(stmt.step().value_or(false));
    return stmt.column_int(0);
  }
};

TEST_F(JournalUndo, RollbackRemovesTheDirectoriesItMadeUnlessTheyHoldSomething) {
  for (bool user_file : {false, true}) {
    fs::remove_all(lib() / "a");
    fs::create_directory(lib() / "a");
    auto j = begin(engine(), "Move skill").value();
    const fs::path folder = j.dir;
    ASSERT_TRUE(step_create_dir(engine(), j, lib() / "a/b/c"));
    if (user_file) write_file(lib() / "a/b/c/user", "u");
    const Error failure = Error::invalid_input("bad name", Reason::NonPortableName);
    EXPECT_EQ(rollback(engine(), std::move(j), failure), failure);
    EXPECT_EQ(fs::exists(lib() / "a/b/c"), user_file);
    EXPECT_EQ(fs::exists(lib() / "a/b"), user_file);
    EXPECT_TRUE(fs::exists(lib() / "a"));
    EXPECT_EQ(rows(), 0u);
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(JournalUndo, EditedNewTreeStopsTheUndoUntilItIsKept) {
  auto j = begin(engine(), "Install skill").value();
  const std::string id = j.record.id;
  const fs::path folder = j.dir;
  ASSERT_TRUE(tree_step(engine(), j, lib() / "new", {{"SKILL.md", "a"}, {"sub/f", "b"}}));
  write_file(lib() / "new/sub/f", "edited by the user");
  const Error error = rollback(engine(), std::move(j), Error::internal("copy failed"));
  EXPECT_EQ(error.kind(), ErrorKind::RecoveryRequired);
  EXPECT_NE(error.message().find((lib() / "new").string() + " changed after"), std::string::npos);
  // However often recovery runs, the tree stays where the user worked in it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lines = recover_journals(engine());
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired);
    EXPECT_EQ(slurp(lib() / "new/sub/f"), "edited by the user");
  }
  auto kept = keep_current(engine(), id, lib() / "new");
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  const fs::path to = (*kept)[0].to;
  EXPECT_EQ(slurp(to / "sub/f"), "edited by the user");
  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (std::vector<std::string>{"Install skill (" + id + ") undone; what was there was kept in " +
                                              to.string() + " (was " + (lib() / "new").string() + ")"}));
  EXPECT_FALSE(fs::exists(lib() / "new"));
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"kept", "kept.json"}));
  EXPECT_EQ(rows(), 0u);
}

TEST_F(JournalUndo, HalfMadeNewTreeIsKeptAsideNotDeleted) {
  auto j = begin(engine(), "Install skill").value();
  const fs::path folder = j.dir;
  // Stopped while writing the tree: never fingerprinted, so only this change
  // wrote there.
  j.record.steps.push_back(NewTree{lib() / "new", std::nullopt});
  ASSERT_TRUE(persist(engine(), j.record));
  write_file(lib() / "new/SKILL.md", "a");
  const Error error = rollback(engine(), std::move(j), Error::internal("copy failed"));
  EXPECT_EQ(error.kind(), ErrorKind::Internal);
  EXPECT_FALSE(fs::exists(lib() / "new"));
  ASSERT_EQ(entries(folder), (std::vector<std::string>{"kept", "kept.json"}));
  const auto kept = entries(folder / "kept");
  ASSERT_EQ(kept.size(), 1u);
  const fs::path to = folder / "kept" / kept[0];
  EXPECT_EQ(slurp(to / "SKILL.md"), "a");
  EXPECT_EQ(error.message(), "copy failed; what it had created was kept in " + to.string() + " (was " +
                                 (lib() / "new").string() + ")");
  EXPECT_EQ(slurp(folder / "kept.json"), kept_json({Kept{lib() / "new", to, true}}));
  EXPECT_EQ(rows(), 0u);
}

// A create stopped after its new skill was put in place under its name, and
// the user then wrote in it: the refusal, the keep and the report all name
// the skill's folder, never the staging name the change made it under.
TEST_F(JournalUndo, NewSkillTheUserWroteInIsRefusedAndKeptUnderItsOwnName) {
  fs::create_directories(lib() / "agent");
  auto j = begin(engine(), "Install skill").value();
  const std::string id = j.record.id;
  const fs::path staging = lib() / (".zevaved-staging-" + id);
  ASSERT_TRUE(tree_step(engine(), j, staging, {{"SKILL.md", "name: alpha"}}));
  ASSERT_TRUE(step_rename(engine(), j, staging, lib() / "alpha"));
  ASSERT_TRUE(link_step(engine(), j, lib() / "alpha", lib() / "agent/alpha"));
  close_engine();  // the process stops here
  write_file(lib() / "alpha/SKILL.md", "name: alpha\nthe user's line");
  open_engine();

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lines = recover_journals(engine());
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message().rfind((lib() / "alpha").string() + " changed after", 0), 0u)
        << lines.error().message();
    EXPECT_EQ(stored().at(0).refused, lib() / "alpha");
    EXPECT_EQ(slurp(lib() / "alpha/SKILL.md"), "name: alpha\nthe user's line");
  }
  auto kept = keep_current(engine(), id, lib() / "alpha");
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].from, lib() / "alpha");
  const fs::path to = (*kept)[0].to;
  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (std::vector<std::string>{"Install skill (" + id + ") undone; what was there was kept in " +
                                              to.string() + " (was " + (lib() / "alpha").string() + ")"}));
  EXPECT_EQ(slurp(to / "SKILL.md"), "name: alpha\nthe user's line");
  EXPECT_EQ(entries(lib()), (std::vector<std::string>{"agent"}));
  EXPECT_TRUE(entries(lib() / "agent").empty());
  EXPECT_EQ(rows(), 0u);
}

TEST_F(JournalUndo, UnchangedNewTreeIsRemoved) {
  auto j = begin(engine(), "Install skill").value();
  ASSERT_TRUE(tree_step(engine(), j, lib() / "new", {{"SKILL.md", "a"}}));
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  EXPECT_FALSE(fs::exists(lib() / "new"));
  EXPECT_TRUE(entries(journals()).empty());
}

TEST_F(JournalUndo, FilesComeBackWithTheirBytesAndModes) {
  write_file(lib() / "s/SKILL.md", "old");
  write_file(lib() / "s/run.sh", "#!/bin/sh\n");
  ::chmod((lib() / "s/run.sh").c_str(), 04750);
  fs::create_directory(lib() / "s/empty");
  ::chmod((lib() / "s/empty").c_str(), 0711);
  auto j = begin(engine(), "Update skill").value();
  ASSERT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
  ASSERT_TRUE(write_step(engine(), j, lib() / "s/added", "added"));
  ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/run.sh"));
  j.record.steps.push_back(RemoveDir{lib() / "s/empty", 0711u});
  ASSERT_TRUE(persist(engine(), j.record));
  fs::remove(lib() / "s/empty");
  // A temporary the writer left when the process stopped; one that another
  // writer holds while it writes it; a file of the user's named exactly as a
  // temporary, but not marked as one; and names that only look like one.
  ASSERT_TRUE(leave_write_temporary(lib() / "s/.zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp", ""));
  ASSERT_TRUE(leave_write_temporary(lib() / "s/.zevaved-4b2a1c3d-0e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp", "being written"));
  const int held = ::open((lib() / "s/.zevaved-4b2a1c3d-0e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  write_file(lib() / "s/.zevaved-7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp", "the user's");
  write_file(lib() / "s/.zevaved-0f8fad5b.tmp", "");
  write_file(lib() / "s/.zevaved-.tmp", "");
  write_file(lib() / "s/.zevaved-x", "");

  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  EXPECT_EQ(slurp(lib() / "s/SKILL.md"), "old");
  EXPECT_FALSE(fs::exists(lib() / "s/added"));
  EXPECT_EQ(slurp(lib() / "s/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(mode_bits(lib() / "s/run.sh"), 04750u);
  EXPECT_TRUE(fs::is_directory(lib() / "s/empty"));
  EXPECT_EQ(mode_bits(lib() / "s/empty"), 0711u);
  EXPECT_EQ(entries(lib() / "s"),
            (std::vector<std::string>{".zevaved-.tmp", ".zevaved-0f8fad5b.tmp",
                                      ".zevaved-4b2a1c3d-0e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp",
                                      ".zevaved-7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp", ".zevaved-x", "SKILL.md",
                                      "empty", "run.sh"}));
  EXPECT_EQ(slurp(lib() / "s/.zevaved-7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp"), "the user's");
  ::close(held);
}

TEST_F(JournalUndo, DamagedBackupIsRefusedAndNothingIsRestoredFromIt) {
  write_file(lib() / "SKILL.md", "old");
  auto j = begin(engine(), "Update skill").value();
  ASSERT_TRUE(write_step(engine(), j, lib() / "SKILL.md", "new"));
  const fs::path folder = j.dir;
  write_file(folder / "file-0", "tampered");
  const Error error = rollback(engine(), std::move(j), Error::internal("x"));
  EXPECT_EQ(error.kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(error.message(), "internal error: x; undoing it stopped: recovery required: the journal backup of " +
                                 (lib() / "SKILL.md").string() + " is damaged; nothing was restored. Backups: " +
                                 folder.string());
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "new");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WriteFile>(stored()[0].steps.back()));

  // Keeping the current copy checks the same backup and changes nothing.
  auto id = stored()[0].id;
  auto refused = stored()[0];
  refused.refused = lib() / "SKILL.md";
  ASSERT_TRUE(persist(engine(), refused));
  auto kept = keep_current(engine(), id, lib() / "SKILL.md");
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "the journal backup of " + (lib() / "SKILL.md").string() +
                                        " is damaged; nothing was changed. Backups: " + folder.string());
  EXPECT_EQ(stored()[0], refused);
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "new");
}

TEST_F(JournalUndo, RenameWithBothEndsPresentIsRefusedUntilKept) {
  write_file(lib() / "old/SKILL.md", "renamed skill");
  auto j = begin(engine(), "Rename skill").value();
  const std::string id = j.record.id;
  const fs::path folder = j.dir;
  ASSERT_TRUE(step_rename(engine(), j, lib() / "old", lib() / "new"));
  close_engine();  // the process stops here
  write_file(lib() / "old/SKILL.md", "made meanwhile");
  open_engine();

  const std::string refusal = (lib() / "old").string() + " changed after the interrupted change \"Rename skill\" (" +
                              id +
                              "); nothing there was overwritten. To keep a copy of what is there now and finish "
                              "undoing, run `zevaved library recovery keep " +
                              id + " " + (lib() / "old").string() +
                              "` (recovery.keepCurrent), then recovery again. Backups: " + folder.string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lines = recover_journals(engine());
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired);
    EXPECT_EQ(lines.error().message(), refusal);
    EXPECT_EQ(stored().at(0).refused, lib() / "old");
  }
  EXPECT_EQ(slurp(lib() / "old/SKILL.md"), "made meanwhile");
  EXPECT_EQ(slurp(lib() / "new/SKILL.md"), "renamed skill");
  // Any other change waits for recovery.
  EXPECT_EQ(begin(engine(), "Move skill").error().message(), kPendingJournal);

  auto kept = keep_current(engine(), id, lib() / "old");
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_TRUE((*kept)[0].done);
  EXPECT_EQ(slurp((*kept)[0].to / "SKILL.md"), "made meanwhile");
  EXPECT_FALSE(stored().at(0).refused.has_value());

  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (std::vector<std::string>{"Rename skill (" + id + ") undone; what was there was kept in " +
                                              (*kept)[0].to.string() + " (was " + (lib() / "old").string() + ")"}));
  EXPECT_EQ(slurp(lib() / "old/SKILL.md"), "renamed skill");
  EXPECT_FALSE(fs::exists(lib() / "new"));
  EXPECT_EQ(slurp((*kept)[0].to / "SKILL.md"), "made meanwhile");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"kept", "kept.json"}));
  EXPECT_EQ(rows(), 0u);
}

// A rename stopped after its second step, the renamed SKILL.md then edited
// by the user: recovery stops there every time it runs, and only a keep lets
// it go on; the edit is then in the kept folder, and the report says so.
TEST_F(JournalUndo, RecoveryNeverReplacesAChangedFileUntilItIsKept) {
  write_file(lib() / "alpha/SKILL.md", "name: alpha");
  auto j = begin(engine(), "Rename skill").value();
  const std::string id = j.record.id;
  const fs::path folder = j.dir;
  const fs::path edited = lib() / "alpha-renamed/SKILL.md";
  ASSERT_TRUE(step_rename(engine(), j, lib() / "alpha", lib() / "alpha-renamed"));
  ASSERT_TRUE(write_step(engine(), j, edited, "name: alpha-renamed"));
  close_engine();  // the process stops here, a write's temporary left behind
  ASSERT_TRUE(leave_write_temporary(lib() / "alpha-renamed/.zevaved-0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
                                    "name: alpha-renamed"));
  write_file(edited, "name: alpha-renamed\nthe user's line");
  open_engine();

  for (int attempt = 0; attempt < 3; ++attempt) {
    auto lines = recover_journals(engine());
    ASSERT_FALSE(lines) << "attempt " << attempt;
    EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired);
    EXPECT_EQ(lines.error().message().rfind(edited.string() + " changed after the interrupted change", 0), 0u);
    EXPECT_EQ(slurp(edited), "name: alpha-renamed\nthe user's line");
    EXPECT_EQ(stored().at(0).refused, edited);
  }
  auto kept = keep_current(engine(), id, edited);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  const fs::path to = (*kept)[0].to;
  EXPECT_EQ(slurp(to), "name: alpha-renamed\nthe user's line");

  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (std::vector<std::string>{"Rename skill (" + id + ") undone; what was there was kept in " +
                                              to.string() + " (was " + edited.string() + ")"}));
  EXPECT_EQ(slurp(lib() / "alpha/SKILL.md"), "name: alpha");
  EXPECT_FALSE(fs::exists(lib() / "alpha-renamed"));
  // The temporary went back with the folder, and is gone.
  EXPECT_EQ(entries(lib() / "alpha"), (std::vector<std::string>{"SKILL.md"}));
  EXPECT_EQ(slurp(to), "name: alpha-renamed\nthe user's line");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"kept", "kept.json"}));
  EXPECT_EQ(rows(), 0u);
}

TEST_F(JournalUndo, RefusedFileBackToWhatTheChangeLeftIsUndoneWithoutAKeep) {
  write_file(lib() / "SKILL.md", "old");
  auto j = begin(engine(), "Update skill").value();
  ASSERT_TRUE(write_step(engine(), j, lib() / "SKILL.md", "new"));
  write_file(lib() / "SKILL.md", "the user's edit");
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "the user's edit");
  write_file(lib() / "SKILL.md", "new");
  ASSERT_TRUE(recover_journals(engine()));
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "old");
  EXPECT_EQ(rows(), 0u);
}

// Something put at a kept path after the keep moved it aside, and before the
// refused step was settled, is refused in turn: nothing is restored over it.
TEST_F(JournalUndo, KeepThatFindsTheFileBackAgainRefusesInsteadOfRestoring) {
  write_file(lib() / "SKILL.md", "old");
  auto j = begin(engine(), "Update skill").value();
  const std::string id = j.record.id;
  ASSERT_TRUE(write_step(engine(), j, lib() / "SKILL.md", "new"));
  write_file(lib() / "SKILL.md", "first edit");
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  auto record = stored().at(0);
  // As a keep that was stopped right after its move left it.
  record.kept.push_back(Kept{lib() / "SKILL.md", journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e", false});
  record.resolving = lib() / "SKILL.md";
  ASSERT_TRUE(persist(engine(), record));
  fs::create_directories(journals() / id / "kept");
  fs::rename(lib() / "SKILL.md", journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e");
  write_file(lib() / "SKILL.md", "second edit");
  auto lines = recover_journals(engine());
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "second edit");
  EXPECT_EQ(stored().at(0).refused, lib() / "SKILL.md");
  EXPECT_FALSE(stored().at(0).resolving.has_value());
  ASSERT_FALSE(recover_journals(engine()));
  EXPECT_EQ(slurp(lib() / "SKILL.md"), "second edit");
}

// A skill folder the user moved away (or removed) before recovery ran is
// not made again at its old path for a backup to go back into: the backup is
// kept, named with the path it belongs at, and the undo finishes. A folder
// the change itself removed still comes back first for its files.
TEST_F(JournalUndo, BackupWhoseFolderIsGoneIsKeptAndTheFolderIsNotMadeAgain) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> before;   // the library before the change
    std::function<void(Journal&)> change;        // stopped after its last step
    std::string gone;                            // the folder the user then moves away
    std::vector<std::pair<std::string, std::string>> kept;  // path it belongs at, bytes
  };
  const std::vector<Case> cases = {
      {"rename then rewrite",
       {{"alpha/SKILL.md", "name: alpha"}},
       [&](Journal& j) {
         ASSERT_TRUE(step_rename(engine(), j, lib() / "alpha", lib() / "alpha-renamed"));
         ASSERT_TRUE(write_step(engine(), j, lib() / "alpha-renamed/SKILL.md", "name: alpha-renamed"));
       },
       "alpha-renamed",
       {{"alpha-renamed/SKILL.md", "name: alpha"}}},
      {"removed file",
       {{"s/SKILL.md", "skill"}, {"s/notes.txt", "notes"}},
       [&](Journal& j) { ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/notes.txt")); },
       "s",
       {{"s/notes.txt", "notes"}}},
      {"removed file and the folder it emptied",
       {{"s/SKILL.md", "skill"}, {"s/sub/f", "deep"}},
       [&](Journal& j) {
         ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/sub/f"));
         j.record.steps.push_back(RemoveDir{lib() / "s/sub", 0755u});
         ASSERT_TRUE(persist(engine(), j.record));
         fs::remove(lib() / "s/sub");
       },
       "s",
       {{"s/sub/f", "deep"}}},
      {"rewritten and removed files",
       {{"s/SKILL.md", "old"}, {"s/run.sh", "run"}},
       [&](Journal& j) {
         ASSERT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
         ASSERT_TRUE(step_remove_file(engine(), j, lib() / "s/run.sh"));
       },
       "s",
       {{"s/run.sh", "run"}, {"s/SKILL.md", "old"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lib());
    fs::remove_all(base_ / "away");
    fs::create_directories(base_ / "away");
    for (const auto& [rel, bytes] : c.before) write_file(lib() / rel, bytes);
    auto j = begin(engine(), "Update skill").value();
    const std::string id = j.record.id;
    const fs::path folder = j.dir;
    c.change(j);
    close_engine();  // the process stops here
    fs::rename(lib() / c.gone, base_ / "away/moved");
    const std::string away = tree_listing(base_ / "away").value();
    open_engine();

    auto lines = recover_journals(engine());
    ASSERT_TRUE(lines) << lines.error().text();
    EXPECT_FALSE(fs::exists(lib() / c.gone));
    for (const auto& [rel, bytes] : c.before) EXPECT_FALSE(fs::exists(lib() / rel)) << rel;
    EXPECT_EQ(tree_listing(base_ / "away").value(), away);  // the moved folder is untouched
    ASSERT_EQ(lines->size(), 1u);
    const std::string& line = (*lines)[0];
    EXPECT_EQ(line.rfind("Update skill (" + id + ") undone; what was there before the change was kept in ", 0), 0u)
        << line;
    for (const auto& [rel, bytes] : c.kept) {
      const std::string was = " (was " + (lib() / rel).string() + ", whose folder is gone)";
      const auto at = line.find(was);
      ASSERT_NE(at, std::string::npos) << line;
      const auto start = std::max(line.rfind(" kept in ", at) + 9, line.rfind("), ", at) + 3);
      EXPECT_EQ(slurp(line.substr(start, at - start)), bytes) << line;
    }
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"kept", "kept.json"}));
    EXPECT_EQ(entries(folder / "kept").size(), c.kept.size());
    EXPECT_EQ(rows(), 0u);
  }
}

// A keep that moved the user's edit aside and stopped, the skill folder then
// moved away: settling the refused step keeps the backup as well, and makes
// no folder.
TEST_F(JournalUndo, SettlingAKeepWhoseFolderIsGoneKeepsTheBackup) {
  write_file(lib() / "s/SKILL.md", "old");
  auto j = begin(engine(), "Update skill").value();
  const std::string id = j.record.id;
  ASSERT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
  write_file(lib() / "s/SKILL.md", "the user's edit");
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  auto record = stored().at(0);
  const fs::path edit = journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e";
  record.kept.push_back(Kept{lib() / "s/SKILL.md", edit, false});
  record.resolving = lib() / "s/SKILL.md";
  ASSERT_TRUE(persist(engine(), record));
  fs::create_directories(journals() / id / "kept");
  fs::rename(lib() / "s/SKILL.md", edit);
  fs::rename(lib() / "s", base_ / "moved");

  auto kept = keep_current(engine(), id, lib() / "s/SKILL.md");
  ASSERT_TRUE(kept) << kept.error().text();
  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_FALSE(fs::exists(lib() / "s"));
  EXPECT_EQ(slurp(edit), "the user's edit");
  ASSERT_EQ(lines->size(), 1u);
  const std::string was = " (was " + (lib() / "s/SKILL.md").string() + ")";
  EXPECT_EQ((*lines)[0], "Update skill (" + id + ") undone; what was there was kept in " + edit.string() + was +
                             "; what was there before the change was kept in " +
                             (journals() / id / "kept/file-0/SKILL.md").string() + " (was " +
                             (lib() / "s/SKILL.md").string() + ", whose folder is gone)");
  EXPECT_EQ(slurp(journals() / id / "kept/file-0/SKILL.md"), "old");
  EXPECT_EQ(rows(), 0u);
}

TEST_F(JournalUndo, LinksAreCheckedBeforeTheyAreTouched) {
  fs::create_directories(lib() / "skills/a");
  fs::create_directories(lib() / "agent");
  fs::create_symlink(lib() / "skills/a", lib() / "agent/old");
  auto j = begin(engine(), "Scoped agent availability").value();
  ASSERT_TRUE(link_step(engine(), j, lib() / "skills/a", lib() / "agent/a"));
  ASSERT_TRUE(step_remove_link(engine(), j, lib() / "agent/old"));
  // The user recreated the removed link with the same content: nothing to do.
  fs::create_symlink(lib() / "skills/a", lib() / "agent/old");
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib() / "agent/a")));
  EXPECT_EQ(fs::read_symlink(lib() / "agent/old"), lib() / "skills/a");

  // A made link whose content changed is the user's: refused.
  auto k = begin(engine(), "Scoped agent availability").value();
  ASSERT_TRUE(link_step(engine(), k, lib() / "skills/a", lib() / "agent/b"));
  fs::remove(lib() / "agent/b");
  fs::create_symlink(lib() / "elsewhere", lib() / "agent/b");
  EXPECT_EQ(rollback(engine(), std::move(k), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(fs::read_symlink(lib() / "agent/b"), lib() / "elsewhere");
}

TEST_F(JournalUndo, OwnedLinkReplacedByAnEqualLinkIsRefused) {
  fs::create_directories(lib() / "agent");
  auto j = begin(engine(), "Connect group skills to agents").value();
  j.record.steps.push_back(MakeOwnedLink{lib() / "agent/g", lib() / "skills/g", std::nullopt});
  ASSERT_TRUE(persist(engine(), j.record));
  fs::create_symlink(lib() / "skills/g", lib() / "agent/g");
  auto root = zevaved_platform::Root::open(lib() / "agent").value();
  std::get<MakeOwnedLink>(j.record.steps.back()).identity = root.child_identity("g").value()->text();
  ASSERT_TRUE(persist(engine(), j.record));
  fs::remove(lib() / "agent/g");
  write_file(lib() / "pad", "takes the freed inode number, if the system reuses it at once");
  fs::create_symlink(lib() / "skills/g", lib() / "agent/g");
  const Error error = rollback(engine(), std::move(j), Error::internal("x"));
  EXPECT_EQ(error.kind(), ErrorKind::RecoveryRequired);
  EXPECT_NE(error.message().find((lib() / "agent/g").string() + " changed after"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(lib() / "agent/g"));

  // Recorded without identity, and still its own link: removed.
  ASSERT_TRUE(keep_current(engine(), stored().at(0).id, lib() / "agent/g"));
  ASSERT_TRUE(recover_journals(engine()));
  auto k = begin(engine(), "Connect group skills to agents").value();
  fs::remove(lib() / "agent/g");
  k.record.steps.push_back(MakeOwnedLink{lib() / "agent/g", lib() / "skills/g", std::nullopt});
  ASSERT_TRUE(persist(engine(), k.record));
  fs::create_symlink(lib() / "skills/g", lib() / "agent/g");
  EXPECT_EQ(rollback(engine(), std::move(k), Error::internal("x")), Error::internal("x"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib() / "agent/g")));
}

TEST_F(JournalUndo, SplitAliasBecomesTheLinkAgainOnlyWhileItHoldsOnlyLinks) {
  fs::create_directories(lib() / "real");
  write_file(lib() / "real/one", "1");
  fs::create_directories(lib() / "alias");
  fs::create_symlink(lib() / "real/one", lib() / "alias/one");
  auto j = begin(engine(), "Library setup").value();
  j.record.steps.push_back(SplitAlias{lib() / "alias", lib() / "real"});
  ASSERT_TRUE(persist(engine(), j.record));
  write_file(lib() / "alias/user", "a real file");
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(slurp(lib() / "alias/user"), "a real file");

  fs::remove(lib() / "alias/user");
  ASSERT_TRUE(recover_journals(engine()));  // the refused kind is taken as it is now
  auto k = begin(engine(), "Library setup").value();
  k.record.steps.push_back(SplitAlias{lib() / "alias", lib() / "real"});
  ASSERT_TRUE(persist(engine(), k.record));
  EXPECT_EQ(rollback(engine(), std::move(k), Error::internal("x")), Error::internal("x"));
  EXPECT_EQ(fs::read_symlink(lib() / "alias"), lib() / "real");
}

TEST_F(JournalUndo, DatabaseStepIsReversedInTheSameTransactionAsTheRecord) {
  auto j = begin(engine(), "Rename skill").value();
  ASSERT_TRUE(db_step(engine(), j,
                      Sql{"INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)",
                          {json::Value("k"), json::Value("v")}},
                      Sql{"DELETE FROM settings WHERE key = ?1", {json::Value("k")}}));
  ASSERT_TRUE(db_step(engine(), j,
                      Sql{"INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, 0)",
                          {json::Value("k2"), json::Value("v")}},
                      Sql{"DELETE FROM nowhere WHERE key = ?1", {json::Value("k2")}}));
  const Error error = rollback(engine(), std::move(j), Error::internal("x"));
  EXPECT_EQ(error.kind(), ErrorKind::RecoveryRequired);
  EXPECT_NE(error.message().find("; undoing it stopped: internal error: state database: "), std::string::npos)
      << error.message();
  // Both rows stay, and so does the step whose undo failed.
  EXPECT_EQ(count_settings(), 2);
  ASSERT_EQ(stored().at(0).steps.size(), 2u);

  auto fixed = stored().at(0);
  std::get<journal::Db>(fixed.steps[1]).undo[0].statement = "DELETE FROM settings WHERE key = ?1";
  ASSERT_TRUE(persist(engine(), fixed));
  ASSERT_TRUE(recover_journals(engine()));
  EXPECT_EQ(count_settings(), 0);
}

TEST_F(JournalUndo, CodexEntryToggleComesBackByteForByte) {
  const fs::path home = lib() / "home";
  const fs::path config = manage::ops::codex_config_path(home);
  const fs::path skill = lib() / "skills/demo/SKILL.md";
  const std::string original = "# mine\r\n[[skills.config]]\r\npath = \"" + skill.parent_path().string() +
                               "\"   # the demo\r\nenabled = true\r\n\r\n[tui]\r\nnotifications = true\r\n";
  write_file(config, original);
  auto j = begin(engine(), "Scoped agent availability").value();
  ASSERT_TRUE(codex_entry_step(engine(), j, home, skill, false));
  ASSERT_NE(slurp(config), original);
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  EXPECT_EQ(slurp(config), original);
}

TEST_F(JournalUndo, CodexConfigTheChangeMadeIsRemovedNotLeftEmpty) {
  const fs::path home = lib() / "home";
  const fs::path config = manage::ops::codex_config_path(home);
  fs::create_directories(config.parent_path());
  auto j = begin(engine(), "Library setup").value();
  ASSERT_TRUE(codex_entry_step(engine(), j, home, lib() / "skills/demo/SKILL.md", false));
  ASSERT_TRUE(fs::exists(config));
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(config)));
  EXPECT_TRUE(fs::is_directory(config.parent_path()));
}

TEST_F(JournalUndo, CodexEditsComeBackWithTheSameEntriesAndUntouchedBytes) {
  const fs::path home = lib() / "home";
  const fs::path config = manage::ops::codex_config_path(home);
  const fs::path skill = lib() / "skills/demo/SKILL.md";
  const fs::path other = lib() / "skills/other/SKILL.md";
  const std::string head = "# my Codex settings\nmodel = \"o3\"   # keep this comment\n\n";
  const std::string tail = "\n[profiles.x]\nsandbox = 'read-only'  # and this\n";
  const std::string original = head + "[plugins.\"a@b\"]\nenabled = true\n\n[[skills.config]]\npath = \"" +
                               other.string() + "\"\nenabled = false\n" + tail;
  write_file(config, original);
  auto entries_of = [&](const std::string& text) {
    return std::vector<std::optional<bool>>{manage::ops::parse_codex_config(text, home, skill).value(),
                                            manage::ops::parse_codex_config(text, home, other).value(),
                                            manage::ops::codex_plugin_enabled(text, "a@b").value(),
                                            manage::ops::codex_plugin_enabled(text, "c@d").value()};
  };

  auto j = begin(engine(), "Scoped agent availability").value();
  ASSERT_TRUE(codex_entry_step(engine(), j, home, skill, false));
  ASSERT_TRUE(codex_entry_step(engine(), j, home, other, true));
  ASSERT_TRUE(plugin_step(engine(), j, config, "a@b", std::nullopt));
  ASSERT_TRUE(plugin_step(engine(), j, config, "c@d", false));
  EXPECT_NE(entries_of(slurp(config)), entries_of(original));
  EXPECT_EQ(rollback(engine(), std::move(j), Error::internal("x")), Error::internal("x"));
  const std::string back = slurp(config);
  EXPECT_EQ(entries_of(back), entries_of(original));
  EXPECT_EQ(back.rfind(head, 0), 0u) << back;
  EXPECT_NE(back.find(tail), std::string::npos) << back;

  // A value the user changed meanwhile is theirs: refused, not overwritten.
  auto k = begin(engine(), "Codex plugin availability").value();
  ASSERT_TRUE(plugin_step(engine(), k, config, "a@b", false));
  const std::string changed = manage::ops::set_codex_plugin_entry(slurp(config), "a@b", std::nullopt).value();
  write_file(config, changed);
  const Error error = rollback(engine(), std::move(k), Error::internal("x"));
  EXPECT_EQ(error.kind(), ErrorKind::RecoveryRequired);
  EXPECT_NE(error.message().find(config.string() + " changed after the interrupted change"), std::string::npos);
  EXPECT_EQ(slurp(config), changed);
}

// --- Recovery.

class JournalRecovery : public JournalFixture {};

// Stores a journal directly, as an interrupted process would have left it.
void store_journal(Engine& engine, const JournalRecord& record, std::int64_t created_at) {
  ASSERT_TRUE(engine.db().run("INSERT INTO file_journals (journal_id, title, document, created_at) VALUES (?1, ?2, ?3, ?4)",
                              record.id, record.title, record.to_document().value(), created_at));
}

TEST_F(JournalRecovery, UndoesEveryJournalOldestFirst) {
  EXPECT_TRUE(open_journals(engine()).value().empty());
  EXPECT_TRUE(recover_journals(engine()).value().empty());

  fs::create_directories(lib() / "one");
  fs::create_directories(lib() / "two");
  store_journal(engine(), JournalRecord{"b", "Move skill", {CreateDir{lib() / "two/x"}}, {}, {}, {}}, 20);
  store_journal(engine(),
                JournalRecord{"a", "Install skill", {NewTree{lib() / "one/t", {}}, NewTree{lib() / "two/t", {}}},
                              {}, {}, {}},
                10);
  write_file(lib() / "one/t/f", "1");
  write_file(lib() / "two/t/f", "2");
  fs::create_directory(lib() / "two/x");
  auto lines = recover_journals(engine());
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  const auto kept = entries(journals() / "a/kept");
  ASSERT_EQ(kept.size(), 2u);
  const std::string prefix = "Install skill (a) undone; what was there was kept in ";
  EXPECT_EQ((*lines)[0].rfind(prefix, 0), 0u);
  EXPECT_NE((*lines)[0].find(" (was " + (lib() / "two/t").string() + "), "), std::string::npos);
  EXPECT_NE((*lines)[0].find(" (was " + (lib() / "one/t").string() + ")"), std::string::npos);
  EXPECT_EQ((*lines)[1], "Move skill (b) undone");
  EXPECT_FALSE(fs::exists(lib() / "two/x"));
  EXPECT_EQ(rows(), 0u);
}

TEST_F(JournalRecovery, UnreadableDocumentFailsTheWholeListing) {
  ASSERT_TRUE(engine().db().run("INSERT INTO file_journals VALUES ('j', 't', ?1, 1)", std::string("{\"id\":1}")));
  auto lines = recover_journals(engine());
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(), "invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST_F(JournalRecovery, KeepCurrentNeedsTheJournalToHaveStoppedThere) {
  store_journal(engine(), JournalRecord{"j", "Update skill", {WriteFile{lib() / "f", {}, {}, "n"}}, {}, {}, {}}, 1);
  const auto before = stored();
  auto unknown = keep_current(engine(), "nope", lib() / "f");
  EXPECT_EQ(unknown.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(unknown.error().message(), "no interrupted library change nope");
  auto not_stopped = keep_current(engine(), "j", lib() / "f");
  EXPECT_EQ(not_stopped.error().message(),
            "recovery did not stop at " + (lib() / "f").string() + "; run recovery first and keep the path it names");
  EXPECT_EQ(stored(), before);
}

TEST_F(JournalRecovery, KeepCurrentOfAnUnchangedFileKeepsNothing) {
  write_file(lib() / "s/SKILL.md", "old");
  fs::create_directory_symlink(lib() / "s", lib() / "via");
  auto j = begin(engine(), "Update skill").value();
  ASSERT_TRUE(write_step(engine(), j, lib() / "s/SKILL.md", "new"));
  write_file(lib() / "s/SKILL.md", "edit");
  ASSERT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  write_file(lib() / "s/SKILL.md", "old");  // the user put the old bytes back
  auto kept = keep_current(engine(), stored().at(0).id, lib() / "via/SKILL.md");
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE(kept->empty());
  EXPECT_TRUE(stored().at(0).steps.empty());
  ASSERT_TRUE(recover_journals(engine()));
  EXPECT_EQ(slurp(lib() / "s/SKILL.md"), "old");
}

TEST_F(JournalRecovery, InterruptedKeepIsResumedAndAnotherPathWaits) {
  write_file(lib() / "a/SKILL.md", "renamed");
  auto j = begin(engine(), "Rename skill").value();
  const std::string id = j.record.id;
  ASSERT_TRUE(step_rename(engine(), j, lib() / "a", lib() / "b"));
  write_file(lib() / "a/SKILL.md", "new a");
  ASSERT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);

  // Interrupted as it starts to move: the record says what it is resolving.
  auto record = stored().at(0);
  record.kept.push_back(Kept{lib() / "a", journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e", false});
  record.resolving = lib() / "a";
  ASSERT_TRUE(persist(engine(), record));
  fs::create_directories(journals() / id / "kept");
  fs::copy(lib() / "a", journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e.partial",
           fs::copy_options::recursive);

  auto other = keep_current(engine(), id, lib() / "b");
  EXPECT_EQ(other.error().message(), "a resolution of another path is in progress; keep " + (lib() / "a").string() +
                                         " to finish it");
  auto kept = keep_current(engine(), id, lib() / "a");
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(slurp((*kept)[0].to / "SKILL.md"), "new a");
  EXPECT_FALSE(fs::exists(journals() / id / "kept/0f8fad5b-d9cb-469f-a165-70867728950e.partial"));
  ASSERT_TRUE(recover_journals(engine()));
  EXPECT_EQ(slurp(lib() / "a/SKILL.md"), "renamed");
}

TEST_F(JournalRecovery, KeptFolderThatCannotTakeFilesIsUnsupported) {
  write_file(lib() / "a/SKILL.md", "x");
  auto j = begin(engine(), "Rename skill").value();
  const std::string id = j.record.id;
  ASSERT_TRUE(step_rename(engine(), j, lib() / "a", lib() / "b"));
  write_file(lib() / "a/SKILL.md", "y");
  ASSERT_EQ(rollback(engine(), std::move(j), Error::internal("x")).kind(), ErrorKind::RecoveryRequired);
  const auto before = stored();
  zevaved_platform::fault::Scope faults;
  zevaved_platform::fault::inject(zevaved_platform::fault::Point::Open, ENOSPC, 0, 1000);
  auto kept = keep_current(engine(), id, lib() / "a");
  zevaved_platform::fault::reset();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(kept.error().message().rfind("the journal's kept folder cannot take files: ", 0), 0u);
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace zevaved_core::testing
