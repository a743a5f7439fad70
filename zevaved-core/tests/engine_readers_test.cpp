#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/manage/plugin_paths.h"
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
