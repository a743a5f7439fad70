// Plugin snapshots of fixture folders and bundles, and where an installed
// plugin's folder is found.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/plugins.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace fault = zevaved_platform::fault;
using agents::Agent;

const std::string kEmptyHash = zevaved_contracts::sha256_hex(std::string_view());

void file(const fs::path& path, const std::string& bytes = "", fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  testing::write_file(path, bytes);
  fs::permissions(path, mode);
}

// `count` empty files in a new folder.
void many(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) ::close(::open((folder / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
}

std::string hash_or_none(const Snapshot& s) { return s.hash().value_or("none"); }

class PluginSnapshots : public testing::Sandbox {
 protected:
  fault::Scope faults;
};

TEST_F(PluginSnapshots, FolderTable) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> skipped;  // "{}" stands for the folder
    std::function<void(const Snapshot&)> check = nullptr;
  };
  const std::string big(1'000'001, 'b');
  const Case cases[] = {
      {"empty and .git folders", [](const fs::path& d) {
         fs::create_directories(d / "a/b/.git/objects");
         file(d / ".git/HEAD", "ref");
         fs::create_directories(d / "c");
       }, {}, [](const Snapshot& s) {
         EXPECT_EQ(hash_or_none(s), kEmptyHash);
         EXPECT_EQ(json::write(s.report()),
                   R"({"snapshotComplete":true,"snapshotHash":")" + kEmptyHash + R"(","snapshotSkipped":[]})");
       }},
      {"20000 entries", [](const fs::path& d) {
         many(d / "many", 19'999);
       }, {}},
      {"20001 entries", [](const fs::path& d) {
         many(d / "many", 20'000);
       }, {"more than 20000 entries"}},
      {"kept and hashed files", [&](const fs::path& d) {
         file(d / "kept", std::string(1'000'000, 'k'));
         file(d / "big", big, fs::perms(0641));
         file(d / "sub/.git", "gitdir: x");
       }, {}, [&](const Snapshot& s) {
         EXPECT_EQ(s.contents.size(), 2u);
         EXPECT_EQ(s.contents.at("kept").size(), 1'000'000u);
         EXPECT_EQ(s.contents.at("sub/.git"), "gitdir: x");
         EXPECT_EQ(s.entries.at("big"), "file x " + zevaved_contracts::sha256_hex(big));
         EXPECT_EQ(s.entries.at("kept").substr(0, 7), "file - ");
       }},
      {"over the byte limit", [](const fs::path& d) {
         file(d / "a");
         std::filesystem::resize_file(d / "a", 200'000'001);
       }, {"more than 200000000 bytes"}},
      {"links are recorded, not followed", [](const fs::path& d) {
         fs::create_directories(d / "real/inner");
         file(d / "real/inner/f", "x");
         fs::create_symlink("real", d / "to-folder");
         fs::create_symlink("/nowhere/\xff", d / "dangling");
       }, {}, [](const Snapshot& s) {
         EXPECT_EQ(s.entries.at("to-folder"), "link real");
         EXPECT_EQ(s.entries.at("dangling"), "link /nowhere/\xEF\xBF\xBD");
         EXPECT_EQ(s.entries.size(), 3u);
       }},
      {"special files, at most 20 messages", [](const fs::path& d) {
         fs::create_directories(d);
         for (int i = 0; i < 25; ++i) ::mkfifo((d / ("p" + std::to_string(i))).c_str(), 0644);
       }, std::vector<std::string>(20, "*: not a file, folder or link")},
      {"a repeated relative path", [](const fs::path& d) {
         file(d / "a/b", "one");
         file(d / "a\\b", "two");
       }, {"a/b: duplicate path"}},
      {"an unlistable subfolder", [](const fs::path& d) {
         file(d / "top", "t");
         file(d / "sub/f", "f");
         fault::inject(fault::Point::List, EACCES, 1);
       }, {"{}/sub: Permission denied (os error 13)"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = root / ("case" + std::to_string(n++));
    c.make(dir);
    auto s = folder_snapshot(dir);
    fault::reset();
    ASSERT_TRUE(s) << c.name;
    std::vector<std::string> skipped = s->skipped;
    for (auto& m : skipped) {
      if (m.starts_with(dir.string())) m = "{}" + m.substr(dir.string().size());
      if (m.ends_with(": not a file, folder or link")) m = "*: not a file, folder or link";
    }
    EXPECT_EQ(skipped, c.skipped) << c.name;
    EXPECT_EQ(s->hash().has_value(), c.skipped.empty()) << c.name;
    EXPECT_EQ(s->report().find("snapshotComplete")->as_bool(), c.skipped.empty()) << c.name;
    if (c.check) c.check(*s);
    fs::remove_all(dir);
  }
}

TEST_F(PluginSnapshots, RootsThatAreNotFoldersAndHashesThatMatch) {
  auto missing = folder_snapshot(root / "missing/..");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code + " " + missing.error().message,
            "not_found " + (root / "missing/..").string() + ": No such file or directory (os error 2)");

  file(root / "plain", "x");
  fs::create_symlink(root / "plain", root / "to-plain");
  auto plain = folder_snapshot(root / "to-plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->skipped, std::vector<std::string>{(root / "plain").string() + ": Not a directory (os error 20)"});
  EXPECT_EQ(json::write(plain->report()),
            R"({"snapshotComplete":false,"snapshotHash":null,"snapshotSkipped":[")" + plain->skipped[0] + R"("]})");

  // Walked below the resolved root, whatever way it was named; the same
  // files as a bundle share the hash, whatever their order.
  file(root / "p/SKILL.md", "doc");
  file(root / "p/bin/run", "#!/bin/sh\n", fs::perms(0755));
  fs::create_symlink("bin/run", root / "p/alias");
  fs::create_directories(root / "other");
  auto folder = folder_snapshot(root / "other/../p");
  ASSERT_TRUE(folder);
  EXPECT_EQ((std::vector<std::string>{"SKILL.md", "bin/run"}),
            (std::vector<std::string>{folder->contents.begin()->first, std::next(folder->contents.begin())->first}));
  Snapshot bundle = Snapshot::from_bundle(std::vector<zevaved_contracts::BundleFile>{
      {"bin/run", "#!/bin/sh\n", true}, {"SKILL.md", "doc", false}});
  bundle.entries["alias"] = "link bin/run";
  EXPECT_EQ(hash_or_none(bundle), hash_or_none(*folder));
  EXPECT_EQ(folder_hash(root / "p"), folder->hash());

  fs::permissions(root / "p/bin/run", fs::perms(0754));
  EXPECT_EQ(folder_hash(root / "p"), folder->hash());  // still executable
  fs::permissions(root / "p/bin/run", fs::perms(0644));
  EXPECT_NE(folder_hash(root / "p"), folder->hash());
  EXPECT_EQ(folder_hash(root / "missing"), std::nullopt);
}

TEST_F(PluginSnapshots, WhereAnInstalledPluginLives) {
  const fs::path cache = home / ".codex/plugins/cache/tools/lint/1.0";
  fs::create_directories(cache);
  fs::create_directories(home / "local/lint");
  file(home / "local/file");
  fs::create_directories(root / "outside/lint");
  fs::create_symlink(root / "outside", home / "escape");
  const fs::path extra = root / "extra";
  fs::create_directories(extra / "lint");

  struct Case {
    Agent agent;
    bool installed;
    std::string version;
    std::string local_path;
    std::optional<fs::path> expected;
  };
  const std::string local = (home / "local/lint").string();
  const Case cases[] = {
      {Agent::Codex, true, "1.0", local, cache},
      {Agent::Codex, true, "..", local, home / "local/lint"},
      {Agent::Codex, false, "1.0", local, home / "local/lint"},
      {Agent::Claude, true, "1.0", local, home / "local/lint"},
      {Agent::Codex, true, "2.0", "", std::nullopt},
      {Agent::Codex, true, "1.0/..", local, home / "local/lint"},
      {Agent::Claude, true, "", (home / "escape/lint").string(), std::nullopt},
      {Agent::Claude, true, "", (home / "local/file").string(), std::nullopt},
      {Agent::Claude, true, "", (extra / "lint").string(), extra / "lint"},
      {Agent::Claude, true, "", "local/lint", std::nullopt},
  };
  const std::vector<fs::path> extras{extra};
  for (const auto& c : cases) {
    Plugin row{.selector = "lint@tools", .name = "lint", .version = c.version, .local_path = c.local_path,
               .agent = c.agent, .installed = c.installed};
    EXPECT_EQ(local_folder(row, home, extras), c.expected) << c.version << " " << c.local_path;
  }
  // The first root that holds the candidate decides.
  const std::vector<fs::path> roots{root / "nowhere", home, root};
  EXPECT_EQ(existing_folder_within(home / "local/file", roots), std::nullopt);
  EXPECT_EQ(existing_folder_within(home / "local/../local/lint", roots), home / "local/lint");
}

TEST_F(PluginSnapshots, PluginFolderInAMarketplaceCheckout) {
  const fs::path checkout = root / "market";
  fs::create_directories(checkout / "plugins/lint");
  fs::create_directories(root / "outside");
  file(checkout / ".claude-plugin/marketplace.json",
       R"({"plugins":[{"name":"lint","source":"../outside"},{"name":"fmt","source":{"path":"./plugins/lint"}}]})");
  file(checkout / ".agents/plugins/marketplace.json", R"({"plugins":[7,{"name":"lint","source":"plugins/lint"}]})");
  const std::vector<Marketplace> known{{.name = "other", .root = (root / "outside").string()},
                                       {.name = "tools", .root = checkout.string()}};
  struct Case {
    std::optional<fs::path> known;
    std::string selector;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {std::nullopt, "lint@tools", checkout / "plugins/lint"},  // the first manifest's entry leads out
      {std::nullopt, "fmt@tools", checkout / "plugins/lint"},
      {std::nullopt, "none@tools", std::nullopt},
      {std::nullopt, "lint@unknown", std::nullopt},
      {std::nullopt, "lint", std::nullopt},
      {root / "given", "lint@unknown", root / "given"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::local_marketplace_plugin(c.known, known, c.selector), c.expected) << c.selector;

  EXPECT_EQ(json::write(update_json(json::Value(), "current", std::nullopt, "d")),
            R"({"detail":"d","latestVersion":null,"status":"current"})");
  EXPECT_EQ(json::write(update_json(*json::parse(R"({"z":1,"status":"old","a":2})"), "newer", "2.0", "")),
            R"({"a":2,"detail":"","latestVersion":"2.0","status":"newer","z":1})");
}

}  // namespace
}  // namespace zevaved_host::plugins
