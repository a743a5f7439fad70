// Whether a collection release may be used, and the name a SKILL.md
// declares for itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "zevaved_core/sync/releases.h"

namespace groups = zevaved_core::sync::groups;

namespace {

const std::string kRulesGroup = "1111aaaa-1111-4111-8111-111111111111";
const std::string kRulesCollection = "55555555-5555-4555-9555-555555555555";
const std::string kRulesRelease = "77777777-7777-4777-8777-777777777777";
const std::string kReview = "99999999-9999-4999-a999-999999999999";
const std::string kRulesOther = "0f0f0f0f-0000-4000-8000-000000000001";

// The i-th skill id: ascending with i.
std::string skill(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "aaaaaaaa-0000-4000-8000-%012d", i);
  return id;
}

groups::ReleaseEntry entry(int i, std::string name = "") {
  return {skill(i), "bbbbbbbb-0000-4000-8000-000000000001", name.empty() ? "skill-" + std::to_string(i) : name};
}

// A release that passes: two entries in ascending order.
groups::Release good() {
  groups::Release r;
  r.releaseId = kRulesRelease;
  r.groupId = kRulesGroup;
  r.collectionId = kRulesCollection;
  r.sequence = 3;
  r.entries = {entry(1), entry(2)};
  r.publishedAt = "2026-12-01T00:00:00Z";
  r.reviewId = kReview;
  return r;
}

}  // namespace

TEST(ReleaseRules, ChecksTheReleaseAgainstItsCollectionAndItsEntries) {
  struct Case {
    const char* name;
    std::function<void(groups::Release&)> change;
    bool passes;
  };
  const Case cases[] = {
      {"as published", [](groups::Release&) {}, true},
      {"another group", [](groups::Release& r) { r.groupId = kRulesOther; }, false},
      {"another collection", [](groups::Release& r) { r.collectionId = kRulesOther; }, false},
      {"another release", [](groups::Release& r) { r.releaseId = kRulesOther; }, false},
      {"review id not canonical", [](groups::Release& r) { r.reviewId = "review"; }, false},
      {"sequence 0", [](groups::Release& r) { r.sequence = 0; }, false},
      {"sequence 1", [](groups::Release& r) { r.sequence = 1; }, true},
      {"sequence 2147483647", [](groups::Release& r) { r.sequence = 2147483647; }, true},
      {"sequence 2147483648", [](groups::Release& r) { r.sequence = 2147483648; }, false},
      {"rollback of a canonical id", [](groups::Release& r) { r.rollbackOfReleaseId = kRulesOther; }, true},
      {"rollback of an upper-case id",
       [](groups::Release& r) { r.rollbackOfReleaseId = "0F0F0F0F-0000-4000-8000-000000000001"; }, false},
      {"no entries", [](groups::Release& r) { r.entries.clear(); }, false},
      {"100 entries",
       [](groups::Release& r) {
         r.entries.clear();
         for (int i = 0; i < 100; ++i) r.entries.push_back(entry(i));
       },
       true},
      {"101 entries",
       [](groups::Release& r) {
         r.entries.clear();
         for (int i = 0; i < 101; ++i) r.entries.push_back(entry(i));
       },
       false},
      {"descending skill ids", [](groups::Release& r) { std::swap(r.entries[0], r.entries[1]); }, false},
      {"one skill twice", [](groups::Release& r) { r.entries[1].skillId = r.entries[0].skillId; }, false},
      {"one install name twice", [](groups::Release& r) { r.entries = {entry(1, "tools"), entry(2, "tools")}; }, false},
      {"names differing in case", [](groups::Release& r) { r.entries = {entry(1, "tools"), entry(2, "Tools")}; }, false},
      {"skill id not canonical", [](groups::Release& r) { r.entries[1].skillId = "zzzz"; }, false},
      {"revision id not canonical", [](groups::Release& r) { r.entries[0].revisionId = ""; }, false},
      {"name a", [](groups::Release& r) { r.entries[0].installName = "a"; }, true},
      {"name of 64 bytes", [](groups::Release& r) { r.entries[0].installName = std::string(64, 'x'); }, true},
      {"name of 65 bytes", [](groups::Release& r) { r.entries[0].installName = std::string(65, 'x'); }, false},
      {"name with a doubled hyphen", [](groups::Release& r) { r.entries[0].installName = "my--skill"; }, false},
      {"name with a leading hyphen", [](groups::Release& r) { r.entries[0].installName = "-skill"; }, false},
      {"name with a trailing hyphen", [](groups::Release& r) { r.entries[0].installName = "skill-"; }, false},
      {"name with an underscore", [](groups::Release& r) { r.entries[0].installName = "my_skill"; }, false},
      {"empty name", [](groups::Release& r) { r.entries[0].installName = ""; }, false},
  };
  for (const auto& c : cases) {
    groups::Release release = good();
    c.change(release);
    const auto checked = groups::check_release_entries(release, {kRulesGroup, kRulesCollection}, kRulesRelease);
    EXPECT_EQ(checked.has_value(), c.passes) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().code(), "protocol_violation") << c.name;
      EXPECT_EQ(checked.error().message(), "release") << c.name;
    }
  }
}

TEST(ReleaseRules, RequestedIdMustBeCanonicalEvenWhenTheReleaseAgrees) {
  groups::Release release = good();
  release.releaseId = "77777777-7777-4777-8777-77777777777";  // 35 characters
  EXPECT_FALSE(groups::check_release_entries(release, {kRulesGroup, kRulesCollection}, release.releaseId));
}

TEST(ReleaseRules, FrontMatterName) {
  struct Case {
    const char* name;
    std::string document;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", "---\nname: demo\n---\n", "demo"},
      {"CR LF line ends", "---\r\nname: demo\r\n---\r\n", "demo"},
      {"byte order mark", "\xEF\xBB\xBF---\nname: demo\n---\n", "demo"},
      {"last line without a line feed", "---\nname: demo", "demo"},
      {"other keys first", "---\ndescription: x\nname: demo\n---\nbody\n", "demo"},
      {"first line with a trailing blank", "--- \nname: demo\n---\n", std::nullopt},
      {"no fence", "name: demo\n", std::nullopt},
      {"only a fence without a line feed", "---", std::nullopt},
      {"empty", "", std::nullopt},
      {"name after the closing fence", "---\ndescription: x\n---\nname: demo\n", std::nullopt},
      {"indented name", "---\n  name: demo\n---\n", std::nullopt},
      {"capital N", "---\nName: demo\n---\n", std::nullopt},
      {"apostrophes and blanks", "---\nname:   'demo'  \n---\n", "demo"},
      {"apostrophes inside double quotes", "---\nname: \"'demo'\"\n---\n", "demo"},
      {"double quotes inside apostrophes", "---\nname: '\"demo\"'\n---\n", "\"demo\""},
      {"opening quote only", "---\nname: \"demo\n---\n", "\"demo"},
      {"a lone quote", "---\nname: \"\n---\n", "\""},
      {"two quotes", "---\nname: \"\"\n---\n", ""},
      {"nothing after the key", "---\nname:\n---\n", ""},
      {"no blank after the colon", "---\nname:demo\n---\n", "demo"},
      {"Unicode white space around", "---\nname:\xC2\xA0\xE2\x80\x83" "demo\xE3\x80\x80\n---\n", "demo"},
      {"escape kept as written", "---\nname: \"de\\u006do\"\n---\n", "de\\u006do"},
      {"comment kept", "---\nname: demo # the name\n---\n", "demo # the name"},
      {"first name wins", "---\nname: one\nname: two\n---\n", "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(groups::front_matter_name(c.document), c.expected) << c.name;
}

namespace {

// A manifest of files at these paths, each of `size` bytes.
zevaved_contracts::Manifest manifest_of(std::vector<std::string> paths, std::uint64_t size = 1) {
  std::vector<zevaved_contracts::FileEntry> entries;
  for (auto& path : paths) entries.push_back({std::move(path), size, std::string(64, 'a'), false});
  return zevaved_contracts::Manifest::from_entries(std::move(entries)).value();
}

}  // namespace

TEST(StagingBudget, CountsEachSkillFolderAndEveryDistinctFolderOnItsPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::size_t folders;  // the skill's share
  };
  const Case cases[] = {
      {"files at the top", {"SKILL.md", "notes.txt"}, 1},
      {"a folder shared by two files", {"SKILL.md", "a/b/c.txt", "a/d.txt"}, 3},
      {"one deep file", {"SKILL.md", "docs/ref/deep/x.md"}, 4},
      {"sibling folders", {"SKILL.md", "a/x", "b/x", "c/x"}, 4},
  };
  for (const auto& c : cases) {
    groups::StagingBudget budget;
    ASSERT_TRUE(budget.add(manifest_of(c.paths))) << c.name;
    EXPECT_EQ(budget.folders, 1 + c.folders) << c.name;
    EXPECT_EQ(budget.files, c.paths.size()) << c.name;
    EXPECT_EQ(budget.bytes, c.paths.size()) << c.name;
  }
}

TEST(StagingBudget, RefusesAsSoonAsATotalPassesItsLimit) {
  struct Case {
    const char* name;
    groups::StagingBudget start;  // what the earlier skills took
    bool passes;
  };
  // The skill added: SKILL.md and a/b/c.txt, 2 files, 2 bytes, 3 folders.
  const Case cases[] = {
      {"up to every limit", {29997, 67108862, 4094}, true},
      {"one folder more", {29998, 0, 0}, false},
      {"one byte more", {1, 67108863, 0}, false},
      {"one file more", {1, 0, 4095}, false},
  };
  for (const auto& c : cases) {
    groups::StagingBudget budget = c.start;
    const auto added = budget.add(manifest_of({"SKILL.md", "a/b/c.txt"}));
    EXPECT_EQ(added.has_value(), c.passes) << c.name;
    if (!added) {
      EXPECT_EQ(added.error().text(),
                "invalid bundle: the whole collection exceeds the local staging budget; no files were changed")
          << c.name;
    }
  }
}
