// The update review on real folders and a real state database: the three-way
// matrix, every refusal, and the limits of the folder reader.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "update_fixture.h"
#include "zevaved_contracts/json_reader.h"

namespace zevaved_core {
namespace {

using testing::FileMap;
using testing::PathSet;
using testing::kDoc;
using testing::refusal;
using testing::with_doc;
using testing::write_file;
namespace updates = manage::updates;
namespace fs = std::filesystem;

// "<path>[<local path][~base path] <summary>[ !][ +base]": ! marks a
// conflict, +base a change that carries base bytes.
std::string describe(const updates::Change& c) {
  std::string out = c.path;
  if (c.local_path) out += "<" + *c.local_path;
  if (c.base_path) out += "~" + *c.base_path;
  out += " " + std::string(c.summary());
  if (c.conflict) out += " !";
  if (c.base) out += " +base";
  return out;
}

std::vector<std::string> describe(const std::vector<updates::Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(describe(c));
  return out;
}

using UpdateReview = testing::UpdateTest;

TEST_F(UpdateReview, ThreeWayMatrix) {
  const std::string doc(kDoc);
  struct Case {
    const char* name;
    FileMap local, upstream;
    std::optional<FileMap> baseline;
    std::vector<std::string> changes;
  } cases[] = {
      {"identical, no baseline", with_doc({{"a.md", "A"}}), with_doc({{"a.md", "A"}}), std::nullopt, {}},
      {"identical, baseline", with_doc({{"a.md", "A"}}), with_doc({{"a.md", "A"}}), with_doc({{"a.md", "old"}}), {}},
      {"local edit, no baseline", with_doc({{"README.md", "mine"}}), with_doc({{"README.md", "theirs"}}),
       std::nullopt, {"README.md Both copies changed !"}},
      {"upstream edit only", with_doc({{"a.md", "A"}}), with_doc({{"a.md", "B"}}), with_doc({{"a.md", "A"}}),
       {"a.md Updated upstream +base"}},
      {"both edited", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "U"}}), with_doc({{"a.md", "A"}}),
       {"a.md Both copies changed ! +base"}},
      {"local edit kept", with_doc({{"a.md", "L"}}), with_doc({{"a.md", "A"}}), with_doc({{"a.md", "A"}}), {}},
      {"local addition kept", with_doc({{"mine.md", "M"}}), with_doc({}), with_doc({}), {}},
      {"local addition without baseline", with_doc({{"mine.md", "M"}}), with_doc({}), std::nullopt,
       {"mine.md Removed upstream !"}},
      {"upstream removal", with_doc({{"old.md", "O"}}), with_doc({}), with_doc({{"old.md", "O"}}),
       {"old.md Removed upstream +base"}},
      {"upstream removal of a local edit", with_doc({{"old.md", "L"}}), with_doc({}), with_doc({{"old.md", "O"}}),
       {"old.md Removed upstream ! +base"}},
      {"local removal kept", with_doc({}), with_doc({{"a.md", "A"}}), with_doc({{"a.md", "A"}}), {}},
      {"local removal, upstream edit", with_doc({}), with_doc({{"a.md", "B"}}), with_doc({{"a.md", "A"}}),
       {"a.md New upstream file ! +base"}},
      {"new upstream file", with_doc({}), with_doc({{"new.md", "N"}}), std::nullopt, {"new.md New upstream file !"}},
      {"new upstream file, baseline", with_doc({}), with_doc({{"new.md", "N"}}), with_doc({}),
       {"new.md New upstream file"}},
      {"file renamed upstream, no baseline", with_doc({{"guide.md", "G"}}), with_doc({{"Guide.md", "G"}}),
       std::nullopt, {"Guide.md<guide.md Both copies changed !"}},
      {"file renamed upstream, baseline", with_doc({{"guide.md", "G"}}), with_doc({{"Guide.md", "G"}}),
       with_doc({{"guide.md", "G"}}), {"Guide.md<guide.md~guide.md Renamed upstream +base"}},
      // This file system tells case apart, so a renamed folder is a rename.
      {"folder renamed upstream", with_doc({{"Docs/a.md", "A"}}), with_doc({{"docs/a.md", "A"}}),
       with_doc({{"Docs/a.md", "A"}}), {"docs/a.md<Docs/a.md~Docs/a.md Renamed upstream +base"}},
      {"several changes sorted", with_doc({{"b.md", "L"}, {"z.md", "Z"}}),
       with_doc({{"a.md", "A"}, {"b.md", "U"}}), std::nullopt,
       {"a.md New upstream file !", "b.md Both copies changed !", "z.md Removed upstream !"}},
      {"ignored entries", with_doc({{".DS_Store", "x"}, {".git/config", "x"}, {"a.md", "A"}}),
       with_doc({{"a.md", "A"}}), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_local(c.local);
    set_meta(c.baseline);
    auto preview = review(c.upstream);
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_EQ(describe(preview->changes), c.changes);
    EXPECT_EQ(preview->baseline.has_value(), c.baseline.has_value());
  }
}

TEST_F(UpdateReview, PreviewCarriesTheTreesAndTheBytesOfEachSide) {
  set_local(with_doc({{"a.md", "L"}, {"tool.sh", "#!"}}));
  ::chmod((skill / "tool.sh").c_str(), 0755);
  set_meta(with_doc({{"a.md", "A"}}));
  const PathSet executable{"tool.sh"};
  auto preview = review(with_doc({{"a.md", "U"}, {"tool.sh", "#!"}}), executable);
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->local_id, local_id);
  EXPECT_EQ(preview->local, with_doc({{"a.md", "L"}, {"tool.sh", "#!"}}));
  EXPECT_EQ(preview->upstream, with_doc({{"a.md", "U"}, {"tool.sh", "#!"}}));
  EXPECT_EQ(preview->upstream_executable, executable);
  EXPECT_EQ(preview->baseline, with_doc({{"a.md", "A"}}));
  ASSERT_EQ(preview->changes.size(), 1u);
  const updates::Change& c = preview->changes[0];
  EXPECT_EQ(c.local, "L");
  EXPECT_EQ(c.upstream, "U");
  EXPECT_EQ(c.base, "A");

  auto modes = updates::folder_contents_with_modes(skill);
  ASSERT_TRUE(modes);
  EXPECT_EQ(modes->executable, PathSet{"tool.sh"});
}

TEST_F(UpdateReview, DamagedBaselineMembersAreDropped) {
  set_local(with_doc({{"a.md", "A"}, {"b.md", "B"}}));
  // a.md's entry is not a string and b.md's is not Base64: both files then
  // have no base entry, so local files upstream lacks are not offered.
  set_meta_document(R"({"agents":null,"source":null,"baseline":{"a.md":1,"b.md":"*"}})");
  auto preview = review(with_doc({}));
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_TRUE(preview->changes.empty());
  EXPECT_EQ(preview->baseline, FileMap{});
}

TEST_F(UpdateReview, PersonalCopyKeepsItsOwnName) {
  const std::string upstream_doc = "---\nname: tool\ndescription: d\n---\nBody\n";
  const std::string local_doc = "---\nname: demo\ndescription: d\n---\nBody\n";
  set_local({{"SKILL.md", local_doc}});
  for (const char* source : {R"({"personalCopy":"true"})", R"({"duplicateOf":null})"}) {
    set_meta(std::nullopt, source);
    auto preview = review({{"SKILL.md", upstream_doc}});
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_TRUE(preview->changes.empty()) << source;
    EXPECT_EQ(preview->upstream.at("SKILL.md"), local_doc);
  }
  // Not a personal copy: the name line is a difference.
  set_meta(std::nullopt, R"({"personalCopy":true})");
  auto preview = review({{"SKILL.md", upstream_doc}});
  ASSERT_TRUE(preview);
  EXPECT_EQ(describe(preview->changes), std::vector<std::string>{"SKILL.md Both copies changed !"});
}

TEST_F(UpdateReview, Refusals) {
  const std::string doc(kDoc);
  const std::string swap = " is a file on one side and a folder on the other; update this skill by hand|file_folder_swap";
  struct Case {
    const char* name;
    FileMap local, upstream;
    std::string baseline_json;
    std::string expected;
  } cases[] = {
      {"empty upstream", with_doc({}), {}, "null", "invalid input: upstream has no readable SKILL.md|missing_skill_md"},
      {"lower-case skill.md", with_doc({}), {{"skill.md", doc}}, "null",
       "invalid input: upstream has no readable SKILL.md|missing_skill_md"},
      {"SKILL.md not text", with_doc({}), {{"SKILL.md", "\xff"}}, "null",
       "invalid input: upstream has no readable SKILL.md|missing_skill_md"},
      {"front matter", with_doc({}), {{"SKILL.md", "no front matter"}}, "null",
       "invalid input: SKILL.md needs front matter between --- lines with non-empty name and description"
       "|invalid_front_matter"},
      {"case twins upstream", with_doc({}), with_doc({{"README.md", "a"}, {"readme.md", "b"}}), "null",
       "invalid input: upstream has files that differ only by case (readme.md)|non_portable_name"},
      {"upstream file over a local folder", with_doc({{"docs/a.md", "A"}}), with_doc({{"docs", "D"}}), "null",
       "invalid input: docs" + swap},
      {"local file under an upstream folder", with_doc({{"Docs", "D"}}), with_doc({{"docs/a.md", "A"}}), "null",
       "invalid input: Docs" + swap},
      {"upstream path not portable", with_doc({}), with_doc({{"a:b", "x"}}), "null",
       R"(invalid input: "a:b" is not a portable file path inside a skill; it is not updated|non_portable_name)"},
      {"baseline path not portable", with_doc({}), with_doc({}), R"({"x/../y":"eA=="})",
       R"(invalid input: "x/../y" is not a portable file path inside a skill; it is not updated|non_portable_name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_local(c.local);
    set_meta_document(R"({"agents":null,"source":null,"baseline":)" + c.baseline_json + "}");
    EXPECT_EQ(refusal(review(c.upstream)), c.expected);
  }
}

TEST_F(UpdateReview, FolderRefusals) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string expected;
  } cases[] = {
      {"link to a file inside", [](const fs::path& s) { fs::create_symlink("SKILL.md", s / "alias.md"); },
       "invalid input: updates require a self-contained skill folder without links|link"},
      {"link deep down",
       [](const fs::path& s) {
         fs::create_directories(s / "a/b");
         fs::create_directory_symlink("/", s / "a/b/up");
       },
       "invalid input: updates require a self-contained skill folder without links|link"},
      {"name not text", [](const fs::path& s) { write_file(s / "bad\xff", "x"); },
       "invalid input: a file name in this folder is not valid text|non_portable_name"},
      {"name not portable", [](const fs::path& s) { write_file(s / "sub/con.txt", "x"); },
       R"(invalid input: "sub/con.txt" is not a portable file path inside a skill; it is not updated)"
       "|non_portable_name"},
      {"link under an ignored entry",
       [](const fs::path& s) { fs::create_directories(s / ".git"), fs::create_symlink("/", s / ".git/x"); }, "<ok>"},
      {"named pipe", [](const fs::path& s) { ::mkfifo((s / "pipe").c_str(), 0600); }, "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_local(with_doc({}));
    c.make(skill);
    EXPECT_EQ(refusal(updates::folder_contents(skill)), c.expected);
    EXPECT_EQ(refusal(review(with_doc({}))), c.expected);
  }
  fs::remove_all(skill);
  auto gone = updates::folder_contents(skill);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::Internal);
}

TEST_F(UpdateReview, FolderLimitsAtAndPastTheirBounds) {
  struct Case {
    const char* name;
    std::size_t files;
    std::size_t each;
    std::size_t last;  // the size of one more file, 0 for none
    bool passes;
  } cases[] = {
      {"1000 files", 1000, 1, 0, true},
      {"1001 files", 1001, 1, 0, false},
      {"one file of the whole budget", 1, 30'000'000, 0, true},
      {"one file a byte over", 1, 30'000'001, 0, false},
      {"two files a byte over together", 1, 15'000'000, 15'000'001, false},
      {"two files exactly at the budget", 1, 15'000'000, 15'000'000, true},
  };
  const fs::path folder = dir / "limits";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder / "d");
    for (std::size_t i = 0; i < c.files; ++i)
      write_file(folder / "d" / ("f" + std::to_string(i)), std::string(c.each, 'x'));
    if (c.last) write_file(folder / "last", std::string(c.last, 'y'));
    auto read = updates::folder_contents(folder);
    if (c.passes) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->size(), c.files + (c.last ? 1 : 0));
    } else {
      EXPECT_EQ(refusal(read), "invalid input: this skill is too large for a safe update preview|too_large");
    }
  }
}

TEST_F(UpdateReview, WaitsForRecoveryAndNeedsAKnownSkill) {
  ASSERT_TRUE(engine->db().exec("INSERT INTO file_journals VALUES ('j', 'Install skill', '{}', 1)"));
  EXPECT_EQ(refusal(review(with_doc({}))),
            "recovery required: an interrupted library change needs recovery first (zevaved recover / recovery.run)");
  ASSERT_TRUE(engine->db().exec("DELETE FROM file_journals"));
  EXPECT_EQ(refusal(engine->review_update("nobody", with_doc({}), {})),
            "invalid input: unknown skill nobody; refresh the library");
}

}  // namespace
}  // namespace zevaved_core
