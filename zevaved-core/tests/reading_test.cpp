// Reading a recorded skill for editing and saving it back: revision tokens
// guard every save, replaced texts are kept and read back, and no id or path
// reaches outside the skill folder or its history folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include <functional>
#include <set>
#include <utility>

#include "library_fixture.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/ordinary_user.h"

namespace zevaved_core {
namespace {

using zevaved_testsupport::as_ordinary_user;
using zevaved_testsupport::unless_held_by;
using testing::failure;
using testing::LibraryTest;
using testing::read_bytes;
using testing::write_file;
using zevaved_contracts::sha256_hex;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;

std::string doc(const std::string& description) {
  return "---\nname: s\ndescription: " + description + "\n---\nBody\n";
}

class Reading : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    write_file(skill / "SKILL.md", doc("first"));
    id = adopt(lib, "s");
  }

  fs::path state() { return eng().path(); }
  fs::path history() { return state() / "library" / "history" / id; }

  // Every entry below the folder, as relative paths; empty when missing.
  static std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      out.insert(fs::relative(it->path(), folder).string());
    return out;
  }

  std::vector<std::string> revision_ids(std::string_view local_id) {
    std::vector<std::string> ids;
    for (const auto& entry : eng().skill_revisions(local_id)) ids.push_back(entry.find("revisionId")->as_string());
    return ids;
  }

  const fs::path skill = lib / "s";
  std::string id;
};

TEST_F(Reading, SkillViewListsEveryFileWithItsToken) {
  write_file(skill / "SKILL.md", doc("caf\xff"));
  write_file(skill / "scripts" / "run.sh", "echo hi\n");
  fs::permissions(skill / "scripts" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("scripts/run.sh", skill / "link.sh");

  auto view = eng().read_skill(skill);
  ASSERT_TRUE(view) << view.error().text();
  const std::string text = doc("caf\xff");
  const std::string expected =
      R"({"files":[{"executable":false,"path":"SKILL.md","sha256":")" + sha256_hex(text) +
      R"(","size":)" + std::to_string(text.size()) +
      R"(},{"executable":true,"path":"scripts/run.sh","sha256":")" + sha256_hex("echo hi\n") +
      R"(","size":8}],"folder":)" + json::write(json::Value(skill.string())) + R"(,"revision":")" +
      sha256_hex(text) + R"(","text":)" + json::write(json::Value(doc("caf\xEF\xBF\xBD"))) + "}";
  EXPECT_EQ(json::write(*view), expected);

  EXPECT_EQ(failure(eng().read_skill(lib / "none")), "invalid input: SKILL.md: No such file or directory");
}

// A SKILL.md that is no regular file is refused without being read: a pipe
// would hold the reader until a writer came, /dev/zero would never end.
TEST_F(Reading, ASkillMdThatIsNoRegularFileIsRefusedUnread) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string refusal;
  };
  const std::string special = "invalid input: SKILL.md: a special file (a pipe, socket or device), not a regular file";
  const Case cases[] = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, special},
      // The skill's folder is where its SKILL.md lies: a link put in its
      // place is not followed.
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "invalid input: SKILL.md: a link, which is not followed here"},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, "invalid input: SKILL.md: Is a directory"},
  };
  for (const auto& c : cases) {
    fs::remove(skill / "SKILL.md");
    c.plant(skill / "SKILL.md");
    auto read = unless_held_by(skill / "SKILL.md", [&] { return eng().read_skill(skill); });
    if (!read) {
      ADD_FAILURE() << c.name << " was opened for reading";
      continue;
    }
    EXPECT_EQ(failure(*read), c.refusal) << c.name;
    EXPECT_EQ(failure(Engine::read_skill_text(skill)), c.refusal) << c.name;
    fs::remove(skill / "SKILL.md");
  }
}

// A file that cannot be read is listed with the reason beside the others,
// so that the skill is still read for the editor and its other files shown.
TEST_F(Reading, AFileThatCannotBeReadIsListedWithTheReason) {
  write_file(skill / "notes.md", "readable");
  write_file(skill / "secret.md", "not for reading");
  fs::permissions(skill / "secret.md", fs::perms::none);
  write_file(skill / "sealed/inside.md", "not for listing");
  fs::permissions(skill / "sealed", fs::perms::none);
  // As root the mode would not keep the file from being read.
  const int status = as_ordinary_user(dir.path(), [&]() -> int {
    auto view = eng().read_skill(skill);
    if (!view) return 1;
    const json::Value* files = view->find("files");
    if (files->as_array().size() != 4) return 2;
    // A file, then a folder, that cannot be read.
    for (const auto& [at, path] : {std::pair{2, "sealed"}, std::pair{3, "secret.md"}}) {
      const json::Value& unread = files->as_array()[static_cast<std::size_t>(at)];
      if (unread.find("path")->as_string() != path || unread.find("sha256")) return 3;
      const json::Value* why = unread.find("unreadable");
      if (!why || why->as_string().find("Permission denied") == std::string::npos) return 4;
    }
    if (files->as_array()[1].find("sha256")->as_string() != sha256_hex("readable")) return 5;
    return 0;
  });
  fs::permissions(skill / "sealed", fs::perms::owner_all);
  EXPECT_EQ(status, 0);
}

// A pipe, a socket, a link to a device and a link to nothing are listed with
// why they are not read, beside the others; none is opened (a pipe would
// hold the reader). A link to a file of the folder is still left out.
TEST_F(Reading, SpecialFilesAndLinksToNothingAreListedWithTheReason) {
  write_file(skill / "notes.md", "readable");
  ASSERT_EQ(::mkfifo((skill / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(zevaved_testsupport::make_socket_file(skill / "sock"));
  fs::create_symlink("/dev/null", skill / "null");
  fs::create_symlink(skill / "pipe", skill / "to-pipe");
  fs::create_symlink(skill / "nowhere.md", skill / "gone.md");
  fs::create_symlink("notes.md", skill / "link.md");

  auto read = unless_held_by(skill / "pipe", [&] { return eng().read_skill(skill); });
  ASSERT_TRUE(read) << "the pipe was opened for reading";
  auto& view = *read;
  ASSERT_TRUE(view) << view.error().text();
  const std::string special = "a special file (a pipe, socket or device), not a regular file";
  const std::string linked_special = "a link to a special file (a pipe, socket or device)";
  const std::pair<std::string, std::string> expected[] = {
      {"SKILL.md", ""},           {"gone.md", "a link to nothing"}, {"notes.md", ""},
      {"null", linked_special},   {"pipe", special},                {"sock", special},
      {"to-pipe", linked_special},
  };
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& file : view->find("files")->as_array()) {
    const json::Value* why = file.find("unreadable");
    EXPECT_EQ(file.find("sha256") == nullptr, why != nullptr) << file.find("path")->as_string();
    listed.emplace_back(file.find("path")->as_string(), why ? why->as_string() : "");
  }
  EXPECT_EQ(listed, std::vector(std::begin(expected), std::end(expected)));
}

TEST_F(Reading, SavesKeepEveryEarlierTextAndListThemNewestFirst) {
  const std::string first = doc("first"), second = doc("second"), third = doc("third");
  auto token = eng().save_skill(id, second, sha256_hex(first));
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, sha256_hex(second));
  token = eng().save_skill(id, third, *token);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), third);

  // The text already on disk writes nothing and keeps nothing.
  EXPECT_EQ(eng().save_skill(id, third, *token), *token);

  const auto revisions = eng().skill_revisions(id);
  ASSERT_EQ(revisions.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& entry : revisions) {
    const std::string rev = entry.find("revisionId")->as_string();
    ASSERT_EQ(rev.size(), 16u + 1 + 36) << rev;
    EXPECT_EQ(entry.find("savedAt")->as_number().as_i64(), std::stoll(rev.substr(0, 16)));
    auto text = eng().skill_revision(id, rev);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(entry.find("bytes")->as_number().as_u64(), text->size());
    texts.push_back(*text);
  }
  EXPECT_GE(revisions[0].find("savedAt")->as_number().as_i64(), revisions[1].find("savedAt")->as_number().as_i64());
  // Two saves in one millisecond tie on savedAt; either order then holds.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), (std::set<std::string>{first, second}));
  if (revisions[0].find("savedAt")->as_number() != revisions[1].find("savedAt")->as_number()) {
    EXPECT_EQ(texts, (std::vector<std::string>{second, first}));
  }
  write_file(lib / "never-saved" / "SKILL.md", doc("never"));
  EXPECT_TRUE(eng().skill_revisions(adopt(lib, "never-saved")).empty());
}

TEST_F(Reading, RevisionsSortByTheirStampAndSkipOtherNames) {
  fs::create_directories(history());
  for (const char* name : {"0000000000000005-a.md", "notes.txt", "0000000000000009-c.md", "0000000000000005-b.md"})
    write_file(history() / name, "x");
  const auto ids = revision_ids(id);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "0000000000000009-c");
  EXPECT_EQ(std::set<std::string>(ids.begin() + 1, ids.end()),
            (std::set<std::string>{"0000000000000005-a", "0000000000000005-b"}));
}

TEST_F(Reading, RefusedSavesLoseNeitherText) {
  const std::string on_disk = doc("edited elsewhere");
  const std::string stale_token = sha256_hex(doc("first"));
  write_file(skill / "SKILL.md", on_disk);
  write_file(lib / "elsewhere.md", doc("target"));

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string local_id, text, token, error;
  };
  const std::string draft = doc("draft");
  const Case cases[] = {
      {"stale token", [] {}, id, draft, stale_token,
       "review is stale: this skill changed on disk; your draft is kept. Reload before saving again"},
      {"not a document", [] {}, id, "no front matter", sha256_hex(on_disk),
       "invalid input: SKILL.md needs front matter between --- lines with non-empty name and description"},
      {"unknown skill", [] {}, "ghost", draft, sha256_hex(on_disk),
       "invalid input: unknown skill ghost; refresh the library"},
      {"linked SKILL.md",
       [&] {
         fs::rename(skill / "SKILL.md", lib / "kept.md");
         fs::create_symlink(lib / "elsewhere.md", skill / "SKILL.md");
       },
       id, draft, sha256_hex(doc("target")), "invalid input: this SKILL.md is a link; edit the file it points to"},
      {"moved away", [&] { fs::remove(skill / "SKILL.md"); }, id, draft, sha256_hex(on_disk),
       "review is stale: the skill moved or was removed: No such file or directory"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(failure(eng().save_skill(c.local_id, c.text, c.token)), c.error) << c.what;
    EXPECT_FALSE(fs::exists(history())) << c.what;
  }
  EXPECT_EQ(read_bytes(lib / "kept.md"), on_disk);
  EXPECT_EQ(read_bytes(lib / "elsewhere.md"), doc("target"));
}

TEST_F(Reading, PendingChangesBlockBothSaves) {
  const std::string token = sha256_hex(doc("first"));
  ASSERT_TRUE(eng().db().run("INSERT INTO file_journals (journal_id, title, document, created_at) "
                             "VALUES ('j', 'Install skill', '{}', 0)"));
  const std::string refusal =
      "recovery required: an interrupted library change needs recovery first (zevaved recover / recovery.run)";
  EXPECT_EQ(failure(eng().save_skill(id, doc("new"), token)), refusal);
  EXPECT_EQ(failure(eng().save_skill_file(id, "notes.txt", "n", std::nullopt)), refusal);
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("first"));
  EXPECT_FALSE(fs::exists(skill / "notes.txt"));
}

TEST_F(Reading, IdsThatCouldLeaveTheHistoryFolderFindNothing) {
  // Bait for every id that would reach past the skill's own history folder.
  const fs::path history_root = state() / "library" / "history";
  write_file(history_root / "0000000000000001-bait.md", "bait");
  write_file(state() / "library" / "0000000000000001-bait.md", "bait");
  write_file(history_root / "ghost" / "0000000000000001-bait.md", "bait");
  write_file(history_root / "a" / "b" / "0000000000000001-bait.md", "bait");
  write_file(state() / "library" / id / "0000000000000001-bait.md", "bait");
  fs::create_directories(history());
  fs::create_symlink(state() / "library" / "0000000000000001-bait.md", history() / "0000000000000002-link.md");

  const std::string nul_id("a\0b", 3);
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("..\\x"), nul_id, std::string("ghost"), "../" + id}) {
    EXPECT_TRUE(eng().skill_revisions(bad).empty()) << bad;
    EXPECT_EQ(failure(eng().skill_revision(bad, "0000000000000001-bait")), "invalid input: unknown revision") << bad;
  }
  // A link planted in the history folder is listed but never read through.
  EXPECT_EQ(revision_ids(id), (std::vector<std::string>{"0000000000000002-link"}));
  EXPECT_EQ(failure(eng().skill_revision(id, "0000000000000002-link")), "invalid input: unknown revision");

  struct Case {
    std::string revision, error;
  };
  const Case revisions[] = {
      {"../x", "invalid input: invalid revision"},   {"a/b", "invalid input: invalid revision"},
      {"a\\b", "invalid input: invalid revision"},   {"..", "invalid input: invalid revision"},
      {std::string("x\0y", 3), "invalid input: invalid revision"}, {"nope", "invalid input: unknown revision"},
  };
  for (const auto& c : revisions) EXPECT_EQ(failure(eng().skill_revision(id, c.revision)), c.error) << c.revision;
}

TEST_F(Reading, SupportingFilePathsOutsideTheSkillAreRefused) {
  const std::string refusal = "invalid input: only supporting files inside this skill can be saved here";
  for (const std::string& path : {std::string(), std::string("SKILL.md"), std::string("skill.md"),
                                  std::string("Skill.MD"), std::string("/a"), std::string("a/"), std::string("a//b"),
                                  std::string("a/./b"), std::string("a/../b"), std::string(".."), std::string("c:x"),
                                  std::string("a\\b"), std::string("a\0b", 3)}) {
    EXPECT_EQ(failure(eng().save_skill_file(id, path, "x", std::nullopt)), refusal) << path;
  }

  // Links and non-folders on the way, and non-files at the end.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, skill / "out");
  fs::create_symlink(outside / "f.txt", skill / "dangling.txt");
  write_file(skill / "notes.txt", "n");
  fs::create_directories(skill / "folder");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {"out/f.txt", "invalid input: out is a link; links inside a skill are not followed"},
      {"new/out/f.txt", "invalid input: out is a link; links inside a skill are not followed"},
      {"notes.txt/f.txt", "invalid input: notes.txt is a file, not a folder"},
      {"dangling.txt", "invalid input: links are not edited"},
      {"folder", "invalid input: only files can be saved"},
  };
  // "new/out" needs "new" to hold a link, so make it first.
  fs::create_directories(skill / "new");
  fs::create_symlink(outside, skill / "new" / "out");
  const auto before = tree(skill);
  for (const auto& c : cases) {
    EXPECT_EQ(failure(eng().save_skill_file(id, c.path, "x", std::nullopt)), c.error) << c.path;
    EXPECT_EQ(tree(skill), before) << c.path;
  }
  EXPECT_TRUE(tree(outside).empty());
  EXPECT_FALSE(fs::exists(state() / "library" / "file-history"));
}

TEST_F(Reading, NewFilesAndTheirFolders) {
  const std::string stale = "review is stale: this file changed on disk; your draft is kept. Reload before saving";
  EXPECT_EQ(failure(eng().save_skill_file(id, "new/dir/file.txt", "x", sha256_hex("x"))), stale);
  EXPECT_FALSE(fs::exists(skill / "new"));

  EXPECT_EQ(eng().save_skill_file(id, "new/dir/file.txt", "hello", std::nullopt), sha256_hex("hello"));
  EXPECT_EQ(read_bytes(skill / "new" / "dir" / "file.txt"), "hello");
  EXPECT_EQ(eng().save_skill_file(id, "docs/SKILL.md", "inner", std::nullopt), sha256_hex("inner"));
  EXPECT_EQ(read_bytes(skill / "docs" / "SKILL.md"), "inner");
  // New files keep no history: there was nothing to replace.
  EXPECT_FALSE(fs::exists(state() / "library" / "file-history"));
}

// The earlier texts a save keeps are written into the state folder through
// its root, as every file of the state folder is: a link put in place of a
// history folder is never followed, so nothing lands outside the state
// folder, and the save is refused with the files as they were.
TEST_F(Reading, EarlierTextsAreKeptOnlyInsideTheStateFolder) {
  write_file(skill / "docs" / "notes.md", "v1");
  const fs::path outside = dir / "outside";
  const std::string first = sha256_hex(doc("first"));
  struct Case {
    const char* what;
    fs::path folder;  // the history folder a link replaces
    std::function<std::expected<std::string, Error>()> save;
  };
  const Case cases[] = {
      {"SKILL.md", state() / "library" / "history", [&] { return eng().save_skill(id, doc("draft"), first); }},
      {"a supporting file", state() / "library" / "file-history",
       [&] { return eng().save_skill_file(id, "docs/notes.md", "v2", std::string_view(sha256_hex("v1"))); }},
  };
  for (const auto& c : cases) {
    fs::create_directories(outside);
    fs::create_directories(c.folder.parent_path());
    fs::remove_all(c.folder);
    fs::create_directory_symlink(outside, c.folder);
    const auto saved = c.save();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().text(), "internal error: " + state().string() + ": create directory library/" +
                                        c.folder.filename().string() +
                                        ": Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(tree(outside).empty()) << c.what;
    EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("first")) << c.what;
    EXPECT_EQ(read_bytes(skill / "docs" / "notes.md"), "v1") << c.what;
    fs::remove(c.folder);
  }
  // Without the links both saves keep their earlier texts again.
  ASSERT_TRUE(eng().save_skill(id, doc("draft"), first));
  ASSERT_TRUE(eng().save_skill_file(id, "docs/notes.md", "v2", std::string_view(sha256_hex("v1"))));
  EXPECT_EQ(revision_ids(id).size(), 1u);
  EXPECT_EQ(tree(state() / "library" / "file-history").size(), 2u);
}

TEST_F(Reading, ReplacingAFileNeedsItsTokenAndKeepsTheOldBytes) {
  write_file(skill / "scripts" / "run.sh", "v1");
  fs::permissions(skill / "scripts" / "run.sh", fs::perms(0755));
  const std::string stale = "review is stale: this file changed on disk; your draft is kept. Reload before saving";
  const std::string older = sha256_hex("v0");
  for (const std::optional<std::string_view> token : {std::optional<std::string_view>(), std::optional<std::string_view>(older)}) {
    EXPECT_EQ(failure(eng().save_skill_file(id, "scripts/run.sh", "draft", token)), stale);
    EXPECT_EQ(read_bytes(skill / "scripts" / "run.sh"), "v1");
  }
  EXPECT_FALSE(fs::exists(state() / "library" / "file-history"));

  const std::string v1 = sha256_hex("v1");
  auto token = eng().save_skill_file(id, "scripts/run.sh", "v2", v1);
  ASSERT_TRUE(token) << token.error().text();
  token = eng().save_skill_file(id, "scripts/run.sh", "v3", *token);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, sha256_hex("v3"));
  EXPECT_EQ(read_bytes(skill / "scripts" / "run.sh"), "v3");
  EXPECT_EQ(mode_of(skill / "scripts" / "run.sh"), 0755u);

  std::set<std::string> kept;
  for (const auto& entry : fs::directory_iterator(state() / "library" / "file-history")) {
    EXPECT_EQ(entry.path().filename().string().size(), 36u);
    kept.insert(read_bytes(entry.path() / "run.sh"));
  }
  EXPECT_EQ(kept, (std::set<std::string>{"v1", "v2"}));
}

// A folder of the skill that refuses writes (the superuser's too) is named in
// an unwritable refusal by both saves, where an internal error would ask the
// user to try again; the files keep their bytes.
TEST_F(Reading, AFolderThatRefusesWritesIsNamed) {
  write_file(skill / "docs" / "notes.md", "v1");
  struct Case {
    const char* what;
    fs::path locked;
    std::function<std::expected<std::string, Error>()> save;
    fs::path file;
    std::string before;
  };
  const Case cases[] = {
      {"SKILL.md", skill, [&] { return eng().save_skill(id, doc("draft"), sha256_hex(doc("first"))); },
       skill / "SKILL.md", doc("first")},
      {"supporting file", skill / "docs",
       [&] { return eng().save_skill_file(id, "docs/notes.md", "v2", std::string_view(sha256_hex("v1"))); },
       skill / "docs" / "notes.md", "v1"},
      {"new folder", skill, [&] { return eng().save_skill_file(id, "new/notes.md", "v1", std::nullopt); },
       skill / "new", ""},
  };
  for (const auto& c : cases) {
    zevaved_testsupport::UnwritableFolder locked(c.locked);
    if (!locked.locked()) GTEST_SKIP() << "this file system lets the folder be written";
    const auto saved = c.save();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().reason(), Reason::Unwritable) << c.what;
    EXPECT_TRUE(saved.error().text().starts_with("invalid input: " + fs::canonical(c.locked).string() +
                                                 " cannot be written: "))
        << c.what << ": " << saved.error().text();
    EXPECT_EQ(fs::exists(c.file) ? read_bytes(c.file) : "", c.before) << c.what;
  }
}

// Every refused save says what refused it, so that a client can name the
// cause: a full disk or quota (whether the kept copy or the file itself meets
// it), a draft whose front matter does not read, SKILL.md or the skill
// folder swapped for a link, and an immutable SKILL.md in a folder that takes
// writes. No file changes, and the history gains no entry: it holds only the
// texts a save replaced.
TEST_F(Reading, ARefusedSaveNamesItsCauseAndKeepsNoHistory) {
  namespace fault = zevaved_platform::fault;
  fault::Scope faults;
  write_file(skill / "docs" / "notes.md", "v1");
  const std::string first = sha256_hex(doc("first"));
  const auto save = [&] { return eng().save_skill(id, doc("draft"), first); };
  const auto save_file = [&] {
    return eng().save_skill_file(id, "docs/notes.md", "v2", std::string_view(sha256_hex("v1")));
  };
  const auto refused = [&](const std::string& what, const std::expected<std::string, Error>& saved, ErrorKind kind,
                           Reason reason, std::string_view says) {
    fault::reset();
    ASSERT_FALSE(saved) << what;
    EXPECT_EQ(saved.error().kind(), kind) << what;
    EXPECT_EQ(saved.error().reason(), reason) << what << ": " << saved.error().text();
    EXPECT_NE(saved.error().message().find(says), std::string::npos) << what << ": " << saved.error().text();
    EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("first")) << what;
    EXPECT_EQ(read_bytes(skill / "docs" / "notes.md"), "v1") << what;
    EXPECT_TRUE(revision_ids(id).empty()) << what;
    EXPECT_TRUE(tree(history()).empty()) << what;
    EXPECT_TRUE(tree(state() / "library" / "file-history").empty()) << what;
  };

  struct Full {
    const char* what;
    int error;
    unsigned skip;  // writes that succeed first: the kept copy's is the first
    bool supporting;
    const char* says;
  };
  const Full full[] = {
      {"disk full at the kept copy", ENOSPC, 0, false, "No space left on device"},
      {"disk full at SKILL.md", ENOSPC, 1, false, "No space left on device"},
      {"quota at SKILL.md", EDQUOT, 1, false, "Disk quota exceeded"},
      {"disk full at a supporting file's kept copy", ENOSPC, 0, true, "No space left on device"},
      {"disk full at a supporting file", ENOSPC, 1, true, "No space left on device"},
      {"quota at the flush of a supporting file", EDQUOT, 0, true, "Disk quota exceeded"},
  };
  for (const auto& c : full) {
    const bool at_flush = c.skip == 0 && c.supporting && c.error == EDQUOT;
    fault::inject(at_flush ? fault::Point::Fsync : fault::Point::Write, c.error, c.skip, 1000);
    refused(c.what, c.supporting ? save_file() : save(), ErrorKind::Internal, Reason::DiskFull, c.says);
  }

  refused("front matter after a character", eng().save_skill(id, "x" + doc("draft"), first), ErrorKind::InvalidInput,
          Reason::InvalidFrontMatter, manage::kDocumentUnreadable);

  const fs::path aside = dir / "aside";
  fs::rename(skill / "SKILL.md", aside);
  fs::create_symlink(aside, skill / "SKILL.md");
  refused("SKILL.md swapped for a link", save(), ErrorKind::InvalidInput, Reason::Link,
          "this SKILL.md is a link; edit the file it points to");
  fs::remove(skill / "SKILL.md");
  fs::rename(aside, skill / "SKILL.md");

  fs::rename(skill, aside);
  fs::create_symlink(aside, skill);
  for (const auto& [what, saved] : {std::pair{"SKILL.md", save()}, std::pair{"supporting file", save_file()}})
    refused(std::string(what) + " in a folder swapped for a link", saved, ErrorKind::InvalidInput, Reason::Link,
            "this skill's folder is a link; edit the skill in the folder it points to");
  fs::remove(skill);
  fs::rename(aside, skill);

  {
    zevaved_testsupport::UnwritableFolder locked(skill / "SKILL.md");
    if (!locked.locked()) GTEST_SKIP() << "only the superuser can make a file immutable";
    refused("immutable SKILL.md", save(), ErrorKind::InvalidInput, Reason::UnwritableFile,
            (skill / "SKILL.md").string() + " cannot be written: ");
  }
  ASSERT_TRUE(save()) << "the same save once nothing refuses it";
  EXPECT_EQ(revision_ids(id).size(), 1u);
}

// Another host's save of the same skill (another profile managing the same
// library home) holds the skill folder's lock from its check through its
// write. A save meanwhile waits for it and is then checked against the bytes
// that save wrote: refused as changed on disk, with nothing of either lost.
// A lock held past the wait is refused as busy, and nothing is written.
TEST_F(Reading, ASaveWaitsForAnotherWriterOfTheFolderAndChecksWhatItWrote) {
  using namespace std::chrono_literals;
  write_file(skill / "docs" / "notes.md", "v1");
  struct Case {
    const char* what;
    fs::path file;
    std::string theirs;
    std::function<std::expected<std::string, Error>()> save;
    std::string stale;
  };
  const Case cases[] = {
      {"SKILL.md", skill / "SKILL.md", doc("theirs"),
       [&] { return eng().save_skill(id, doc("mine"), sha256_hex(doc("first"))); },
       "review is stale: this skill changed on disk; your draft is kept. Reload before saving again"},
      {"supporting file", skill / "docs" / "notes.md", "theirs",
       [&] { return eng().save_skill_file(id, "docs/notes.md", "mine", std::string_view(sha256_hex("v1"))); },
       "review is stale: this file changed on disk; your draft is kept. Reload before saving"},
  };
  const auto hold = [&] {
    const int fd = ::open(skill.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  };
  for (const auto& c : cases) {
    const std::string before = read_bytes(c.file);
    const auto kept = tree(state() / "library");
    const int held = hold();
    auto saving = std::async(std::launch::async, c.save);
    EXPECT_EQ(saving.wait_for(300ms), std::future_status::timeout) << c.what << ": the save did not wait";
    write_file(c.file, c.theirs);
    ::close(held);
    EXPECT_EQ(failure(saving.get()), c.stale) << c.what;
    EXPECT_EQ(read_bytes(c.file), c.theirs) << c.what;
    EXPECT_EQ(tree(state() / "library"), kept) << c.what;

    write_file(c.file, before);
    ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
    const int still = hold();
    const auto busy = c.save();
    ::close(still);
    ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
    EXPECT_EQ(failure(busy), "busy: another zevaved host is saving this skill; try again") << c.what;
    EXPECT_EQ(read_bytes(c.file), before) << c.what;
    EXPECT_EQ(tree(state() / "library"), kept) << c.what;
    ASSERT_TRUE(c.save()) << c.what << ": the same save once the lock is free";
  }
  EXPECT_EQ(revision_ids(id).size(), 1u);
}

// A folder lock held by a program that is no zevaved (here a child of the
// test, which no zevaved runs as) is refused as such, with its reason, and
// not as another host's save; nothing is written.
TEST_F(Reading, AFolderHeldByAnotherProgramIsSaidToBeHeldByIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(skill.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char status = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char status = 0;
  EXPECT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(status, 'y');
  const std::string before = read_bytes(skill / "SKILL.md");
  ::setenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS", "50", 1);
  const auto busy = eng().save_skill(id, doc("mine"), sha256_hex(doc("first")));
  ::unsetenv("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(),
            "busy: another program holds this skill's folder, so nothing was changed; try again once it lets go");
  EXPECT_EQ(busy.error().reason(), Reason::FolderHeld);
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), before);
  EXPECT_TRUE(revision_ids(id).empty());
}

// A new supporting file in new folders whose write the disk refuses leaves
// nothing: neither the file nor the folders made for it.
TEST_F(Reading, ARefusedNewFileLeavesNoFolderBehind) {
  namespace fault = zevaved_platform::fault;
  fault::Scope faults;
  struct Case {
    const char* what;
    fault::Point point;
    int error;
  };
  const Case cases[] = {
      {"disk full at the write", fault::Point::Write, ENOSPC},
      {"quota at the flush", fault::Point::Fsync, EDQUOT},
  };
  write_file(skill / "docs" / "notes.md", "v1");
  const auto before = tree(skill);
  for (const auto& c : cases) {
    fault::inject(c.point, c.error, 0, 1000);
    const auto saved = eng().save_skill_file(id, "newdir/sub/new.txt", "x", std::nullopt);
    const auto beside = eng().save_skill_file(id, "docs/deeper/new.txt", "x", std::nullopt);
    fault::reset();
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().reason(), Reason::DiskFull) << c.what << ": " << saved.error().text();
    ASSERT_FALSE(beside) << c.what;
    EXPECT_EQ(tree(skill), before) << c.what;
  }
  ASSERT_TRUE(eng().save_skill_file(id, "newdir/sub/new.txt", "x", std::nullopt));
  EXPECT_EQ(read_bytes(skill / "newdir" / "sub" / "new.txt"), "x");
}

// A write whose last step, the folder's flush, fails has replaced the file
// all the same: the earlier text stays in the history, where a refused write
// would have taken it away.
TEST_F(Reading, AFailedFlushAfterTheReplaceKeepsTheEarlierText) {
  namespace fault = zevaved_platform::fault;
  fault::Scope faults;
  // The kept copy's file and folder are flushed first, then SKILL.md's
  // temporary; the fourth flush is the skill folder's, after the rename.
  fault::inject(fault::Point::Fsync, EIO, 3, 1);
  const auto saved = eng().save_skill(id, doc("draft"), sha256_hex(doc("first")));
  ASSERT_FALSE(saved);
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("draft"));
  const auto kept = revision_ids(id);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(eng().skill_revision(id, kept[0]), doc("first"));
}

// What an outside program does to the skill's folder at the moment a save
// has written its new bytes beside the file and is about to replace it.
std::function<void()> g_outside_change;

void change_at_the_replace(std::string_view point) {
  if (point == "skill-save-replace" && g_outside_change) std::exchange(g_outside_change, nullptr)();
}

// A plain `mv` (or a file manager) takes no lock: the folder moves away
// while a save holds it. The save is refused as moved or removed, and it
// makes nothing at the old path: no ghost folder holding only the saved
// file, no overwriting of a new skill made there since. The folder it had
// checked keeps its files and gets no folder of the refused save.
TEST_F(Reading, AFolderMovedAwayDuringASaveIsNeverMadeAgain) {
  write_file(skill / "docs" / "notes.md", "v1");
  zevaved_platform::fault::on_crash_point(change_at_the_replace);
  const fs::path moved = lib / "s-moved";
  struct Case {
    const char* what;
    std::function<std::expected<std::string, Error>()> save;
    bool new_skill_there;
  };
  const Case cases[] = {
      {"SKILL.md, folder moved", [&] { return eng().save_skill(id, doc("mine"), sha256_hex(doc("first"))); }, false},
      {"SKILL.md, a new skill made at the path",
       [&] { return eng().save_skill(id, doc("mine"), sha256_hex(doc("first"))); }, true},
      {"a file in new folders, folder moved",
       [&] { return eng().save_skill_file(id, "newdir/sub/new.txt", "mine", std::nullopt); }, false},
      {"a supporting file, a new skill made at the path",
       [&] { return eng().save_skill_file(id, "docs/notes.md", "mine", std::string_view(sha256_hex("v1"))); }, true},
  };
  const auto files = tree(skill);
  for (const auto& c : cases) {
    g_outside_change = [&] {
      fs::rename(skill, moved);
      if (c.new_skill_there) write_file(skill / "SKILL.md", doc("a new skill"));
    };
    const auto saved = c.save();
    EXPECT_TRUE(g_outside_change == nullptr) << c.what << ": the save never came to its replace";
    EXPECT_EQ(failure(saved),
              "review is stale: the skill moved or was removed: its folder is no longer at its place")
        << c.what;
    if (c.new_skill_there) {
      EXPECT_EQ(tree(skill), std::set<std::string>{"SKILL.md"}) << c.what;
      EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("a new skill")) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(skill)) << c.what << ": the old folder was made again";
    }
    EXPECT_EQ(tree(moved), files) << c.what;
    EXPECT_EQ(read_bytes(moved / "SKILL.md"), doc("first")) << c.what;
    EXPECT_EQ(read_bytes(moved / "docs" / "notes.md"), "v1") << c.what;
    EXPECT_TRUE(revision_ids(id).empty()) << c.what << ": a refused save kept a text";
    EXPECT_TRUE(tree(state() / "library" / "file-history").empty()) << c.what << ": a refused save kept a file";
    fs::remove_all(skill);
    fs::rename(moved, skill);
  }
  zevaved_platform::fault::on_crash_point(nullptr);
  // Unmoved, the same saves land, new subfolders inside the skill included.
  ASSERT_TRUE(eng().save_skill_file(id, "newdir/sub/new.txt", "mine", std::nullopt));
  EXPECT_EQ(read_bytes(skill / "newdir" / "sub" / "new.txt"), "mine");
  ASSERT_TRUE(eng().save_skill(id, doc("mine"), sha256_hex(doc("first"))));
  EXPECT_EQ(read_bytes(skill / "SKILL.md"), doc("mine"));
}

}  // namespace
}  // namespace zevaved_core
