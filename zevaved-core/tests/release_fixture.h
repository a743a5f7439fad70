#pragma once
// Collection releases built in memory from small skill folders on disk, as a
// verified download would hand them over: each skill's folder is written,
// read back as a bundle and listed as a release entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::testing {

// One skill of a release: its install name, the body of its SKILL.md (after
// a front matter that names it) and any further files (path, bytes).
struct ReleaseSkillFiles {
  std::string install_name;
  std::string body;
  std::vector<std::pair<std::string, std::string>> files = {};
};

// A canonical id whose last digits are `n`: ids made in ascending `n` sort
// in that order.
inline std::string release_test_id(char prefix, int n) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012d", n);
  return std::string(8, prefix) + "-0000-4000-8000-" + tail;
}

// The SKILL.md text of a release skill.
inline std::string release_skill_document(const ReleaseSkillFiles& skill) {
  return "---\nname: " + skill.install_name + "\ndescription: a test skill\n---\n" + skill.body + "\n";
}

// Writes each skill under `scratch/<release id>/<install name>` and makes
// the release of `key` for `account` from them; skill ids follow the order
// given, so entries stay ascending by skill id.
inline sync::groups::ReleaseContent release_from_folders(const std::filesystem::path& scratch,
                                                         const sync::wire::Account& account,
                                                         const sync::groups::CollectionKey& key,
                                                         const std::string& release_id,
                                                         const std::vector<ReleaseSkillFiles>& skills) {
  sync::groups::ReleaseContent content;
  content.account = account;
  content.key = key;
  sync::groups::Release& release = content.release;
  release.releaseId = release_id;
  release.groupId = key.groupId;
  release.collectionId = key.collectionId;
  release.sequence = 1;
  release.notes = "";
  release.publishedAt = "2026-01-01T00:00:00Z";
  release.reviewId = release_test_id('d', 1);
  int n = 0;
  for (const auto& skill : skills) {
    ++n;
    const std::filesystem::path folder = scratch / release_id / skill.install_name;
    std::filesystem::remove_all(folder);
    write_file(folder / "SKILL.md", release_skill_document(skill));
    for (const auto& [path, bytes] : skill.files) write_file(folder / path, bytes);
    auto bundle = zevaved_platform::read_bundle_dir(folder);
    EXPECT_TRUE(bundle.has_value()) << folder;
    if (!bundle) continue;
    sync::groups::ReleaseEntry entry{release_test_id('b', n), release_test_id('c', n), skill.install_name};
    release.entries.push_back(entry);
    content.skills.push_back({std::move(entry), std::move(*bundle), nullptr});
  }
  return content;
}

}  // namespace zevaved_core::testing
