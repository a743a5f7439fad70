#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

#include "zevaved_contracts/json.h"
#include "zevaved_core/agents/plugin_paths.h"
#include "zevaved_core/skills/revisions.h"
#include "zevaved_core/sync/shares.h"

namespace json = zevaved_contracts::json;
using zevaved_core::manage::plugin_cache_origin;
using zevaved_core::manage::PluginCacheOrigin;

TEST(EngineReaders, PluginCacheOrigin) {
  struct Case { std::string path; std::optional<PluginCacheOrigin> expect; };
  const Case cases[] = {
      {"/home/u/.claude/plugins/cache/m/p/1.0.0/skills/s", PluginCacheOrigin{"claude", "m", "p", "1.0.0"}},
      {"/home/u/.codex/plugins/cache/m/p", PluginCacheOrigin{"codex", "m", "p", std::nullopt}},
      {"/home/u/.codex//plugins/./cache/m/p/", PluginCacheOrigin{"codex", "m", "p", std::nullopt}},
      {".claude/plugins/cache/a/b/c", PluginCacheOrigin{"claude", "a", "b", "c"}},
      {"/home/u/.claude/plugins/cache/m", std::nullopt},
      {"/home/u/.Claude/plugins/cache/m/p", std::nullopt},
      {"/x/.claude/plugins/cache/\xff/p", PluginCacheOrigin{"claude", "\xEF\xBF\xBD", "p", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin_cache_origin(c.path), c.expect) << c.path;
}

TEST(EngineReaders, InstalledPluginPathsTakeOnlyStrings) {
  json::Array records;
  records.push_back(json::Value::object().add("installPath", 3));
  records.push_back(json::Value::object().add("installPath", "/p/one"));
  records.push_back("x");
  records.push_back(json::Value::object().add("other", "/no"));
  records.push_back(json::Value::object().add("installPath", "/p/two"));
  auto paths = zevaved_core::manage::installed_plugin_paths(&records);
  std::vector<std::string> got;
  while (auto p = paths.next()) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"/p/one", "/p/two"}));
  EXPECT_FALSE(zevaved_core::manage::installed_plugin_paths(nullptr).next());
}

TEST(EngineReaders, ShareTargetsProjectFourMembers) {
  json::Array live;
  live.push_back(json::Value::object().add("collectionId", "c").add("extra", 1));
  live.push_back("text");
  live.push_back(json::Value::object().add("number", 1.0).add("releaseId", json::Value::object().add("b", 1).add("a", 2)));
  auto targets = zevaved_core::sync::shares::read_share_target(&live);
  std::vector<std::string> got;
  while (auto t = targets.next()) got.push_back(json::write(*t));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"collectionId":"c","number":null,"releaseId":null,"sequence":null})",
                     R"({"collectionId":null,"number":null,"releaseId":null,"sequence":null})",
                     R"({"collectionId":null,"number":1.0,"releaseId":{"a":2,"b":1},"sequence":null})",
                 }));
  EXPECT_FALSE(zevaved_core::sync::shares::read_share_target(nullptr).next());
}

TEST(EngineReaders, RevisionEntriesFromTheListing) {
  zevaved_core::testing::TempDir dir;
  auto write = [&](const std::string& name, std::size_t size) {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
  };
  write("42-abc.md", 3);
  write("notes.md", 1);
  write("-1-x.md", 1);
  write("+7-y.md.md", 5);
  write("99999999999999999999-big.md", 1);
  write("12", 0);
  std::filesystem::create_symlink("42-abc.md", dir / "8-link");
  auto listing = zevaved_core::manage::DirectoryListing::open(dir.path());
  ASSERT_TRUE(listing);
  auto entries = zevaved_core::manage::revision_entries(std::move(*listing));
  std::set<std::string> got;
  while (auto e = entries.next()) got.insert(json::write(*e));
  const std::string link_size = std::to_string(std::string("42-abc.md").size());
  EXPECT_EQ(got, (std::set<std::string>{
                     R"({"bytes":3,"revisionId":"42-abc","savedAt":42})",
                     R"({"bytes":5,"revisionId":"+7-y","savedAt":7})",
                     R"({"bytes":0,"revisionId":"12","savedAt":12})",
                     R"({"bytes":)" + link_size + R"(,"revisionId":"8-link","savedAt":8})",
                 }));
}

TEST(EngineReaders, FoldedParentPaths) {
  const std::vector<std::string> paths = {"A/B/c.md", "top.md", "\xc3\x89t\xc3\xa9/x"};
  auto folded = zevaved_core::manage::updates::folded_parent_paths(paths);
  std::vector<std::string> got;
  while (auto p = folded.next()) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a/b", "\xc3\xa9t\xc3\xa9"}));
}
