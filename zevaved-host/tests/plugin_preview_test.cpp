// The plugin preview report of a snapshot's contents, and the update check of
// an installed plugin against a marketplace checkout on disk.
#include <fstream>

#include "test_support.h"
#include "zevaved_contracts/json.h"
#include "zevaved_host/plugins.h"

namespace zevaved_host::plugins {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using agents::Agent;

const std::string kSkill = "---\nname: Lint\ndescription: Checks code.\n---\nBody\n";

std::string paths_of(const json::Value& list, std::string_view key = "path") {
  std::string out;
  for (const auto& item : list.as_array()) out += (out.empty() ? "" : ",") + item.find(key)->as_string();
  return out;
}

TEST(PluginPreview, EdgeCases) {
  using Contents = std::map<std::string, std::string>;
  Contents thirty_one;
  for (int i = 10; i <= 40; ++i) thirty_one["skills/s" + std::to_string(i) + "/SKILL.md"] = kSkill;
  Contents bad_utf8_first = thirty_one;
  bad_utf8_first["skills/s00/SKILL.md"] = "\xff\xfe";
  struct Case {
    std::string name;
    Contents contents;
    std::string components, documents, skills;
  };
  const Case cases[] = {
      {"empty", {}, "[]", "", ""},
      {"skills in byte order, readme first",
       {{"skills/a/SKILL.md", kSkill}, {"skills/b/skill.md", kSkill}, {"README.md", "# Read"}},
       R"(["Skills"])", "README.md,skills/a/SKILL.md,skills/b/skill.md", "skills/a/SKILL.md,skills/b/skill.md"},
      {"dot segments are no documents; manifests are",
       {{".claude-plugin/README.md", "x"}, {"x/.hidden/SKILL.md", kSkill}, {".claude-plugin/plugin.json", "{}"}},
       "[]", ".claude-plugin/plugin.json", ""},
      {"last segment compared in lower case", {{"Skill.MD", kSkill}, {"docs/ReadMe.md", "r"}}, "[]",
       "Skill.MD,docs/ReadMe.md", "Skill.MD"},
      {"a document over 300,000 bytes", {{"skills/big/SKILL.md", kSkill + std::string(300'001 - kSkill.size(), 'x')}},
       R"(["Skills"])", "", ""},
      {"only the first 30", thirty_one, R"(["Skills"])", "", ""},
      {"invalid UTF-8 takes a place", bad_utf8_first, R"(["Skills"])", "", ""},
      {"no front matter", {{"skills/a/SKILL.md", "just text"}}, R"(["Skills"])", "skills/a/SKILL.md", ""},
      {"hooks folder and root hooks.json", {{"hooks/hooks.json", "{}"}, {"hooks.json", "{}"}}, R"(["Hooks"])",
       "hooks/hooks.json", ""},
      {"root hooks.json alone", {{"hooks.json", "{}"}}, R"(["Hooks"])", "", ""},
      {"mcp at the root", {{".mcp.json", "{}"}}, R"(["MCP servers"])", ".mcp.json", ""},
      {"keys match from the root only", {{"x/skills/a.md", "a"}, {"agents/reviewer.md", "r"}, {"skillset", "s"}},
       R"(["Subagents"])", "", ""},
      {"every kind in table order",
       {{".lsp.json", "{}"}, {".app.json", "{}"}, {"commands/c.md", ""}, {"scripts/s.sh", ""}, {"skills/x", ""},
        {".codex-plugin/plugin.json", "\xff"}},
       R"(["Skills","Scripts","Commands","App connections","Language servers"])", "", ""},
  };
  for (const auto& c : cases) {
    const json::Value out = preview(c.contents);
    std::string documents = paths_of(*out.find("documents")), skills = paths_of(*out.find("includedSkills"));
    if (c.name == "only the first 30" || c.name == "invalid UTF-8 takes a place") {
      // Path order: s00 (when present) and s10..s38 or s10..s39.
      const auto& docs = out.find("documents")->as_array();
      const bool bad = c.contents.contains("skills/s00/SKILL.md");
      EXPECT_EQ(docs.size(), bad ? 29u : 30u) << c.name;
      EXPECT_EQ(docs.back().find("path")->as_string(), bad ? "skills/s38/SKILL.md" : "skills/s39/SKILL.md");
      EXPECT_EQ(out.find("includedSkills")->as_array().size(), docs.size()) << c.name;
      documents = skills = "";
    }
    EXPECT_EQ(json::write(*out.find("components")), c.components) << c.name;
    EXPECT_EQ(documents, c.documents) << c.name;
    EXPECT_EQ(skills, c.skills) << c.name;
  }
  // One document and one included skill in full.
  const json::Value one = preview({{"skills/a/SKILL.md", kSkill}});
  EXPECT_EQ(json::write(one),
            R"({"components":["Skills"],"documents":[{"path":"skills/a/SKILL.md","text":)" +
                json::write(json::Value(kSkill)) +
                R"(,"title":"skills/a/SKILL.md"}],"includedSkills":[{"name":"Lint","path":"skills/a/SKILL.md",)"
                R"("summary":"Checks code."}]})");
}

TEST(PluginUpdates, VersionParts) {
  using Parts = std::optional<std::vector<std::uint64_t>>;
  const std::pair<std::string, Parts> cases[] = {
      {"1.2.0", std::vector<std::uint64_t>{1, 2, 0}},
      {"v1.10", std::vector<std::uint64_t>{1, 10}},
      {"+1.+2", std::vector<std::uint64_t>{1, 2}},
      {"18446744073709551615", std::vector<std::uint64_t>{18446744073709551615u}},
      {"18446744073709551616", std::nullopt},
      {"1.0.0-beta", std::nullopt},
      {"1..2", std::nullopt},
      {"1.", std::nullopt},
      {"V1", std::nullopt},
      {"vv1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(version_parts(text), parts) << text;
}

class UpdateInspection : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    checkout = home / "checkout";
    fs::create_directories(checkout);
  }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, text);
  }
  // The Claude index listing one entry for "lint".
  void index(const std::string& entry, std::string_view file = ".claude-plugin/marketplace.json") {
    write(checkout / file, R"({"plugins":[7,)" + entry + "]}");
  }
  Plugin row(std::string version, Agent agent = Agent::Claude) {
    Plugin p;
    p.selector = "lint@tools";
    p.name = "lint";
    p.version = std::move(version);
    p.agent = agent;
    p.installed = true;
    return p;
  }
  std::string inspect(const Plugin& p, std::string source = "owner/tools") {
    Marketplace m{"tools", std::move(source), checkout.string(), p.agent, true};
    const json::Value out = inspect_update(p, &m, home);
    return out.find("status")->as_string() + " " + json::write(*out.find("latestVersion")) + " " +
           out.find("detail")->as_string();
  }
  fs::path checkout;
};

TEST_F(UpdateInspection, VersionsFromTheIndex) {
  index(R"({"name":"lint","version":"1.2.0","source":"plain/lint"})");
  const std::string refreshed = "Refreshed marketplace.";
  struct Case {
    std::string installed, expected;
  };
  const Case cases[] = {
      {"1.2", "current \"1.2.0\" Installed version is at or ahead of this catalogue. " + refreshed},
      {"v1.2.0", "current \"1.2.0\" Installed version is at or ahead of this catalogue. " + refreshed},
      {"1.1.9", "available \"1.2.0\" 1.1.9 → 1.2.0. " + refreshed},
      {"2.0", "current \"1.2.0\" Installed version is at or ahead of this catalogue. " + refreshed},
      {"1.2.0-rc1",
       "unknown \"1.2.0\" Published release 1.2.0 differs from 1.2.0-rc1; ordering cannot be verified. Review in the "
       "owning agent."},
      {"", "unknown \"1.2.0\" The source does not expose comparable installed and published versions."},
      // A plain relative source: no file comparison.
      {"1.2.0", "current \"1.2.0\" Matches published version. " + refreshed},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect(row(c.installed)), c.expected) << c.installed;

  index(R"({"name":"lint","version":"1.10"})");
  EXPECT_EQ(inspect(row("1.9")), "available \"1.10\" 1.9 → 1.10. " + refreshed);
  EXPECT_EQ(inspect(row("1.9"), "/srv/tools"),
            "available \"1.10\" 1.9 → 1.10. Local catalogue; remote releases are managed by the owning agent.");
  index(R"({"name":"lint"})");
  EXPECT_EQ(inspect(row("1.0")), "unknown null The source does not expose comparable installed and published versions.");
}

TEST_F(UpdateInspection, WhereTheEntryAndItsFolderAre) {
  const Plugin claude = row("1.0"), codex = row("1.0", Agent::Codex);
  const std::string missing = "unknown null Plugin is missing from the current marketplace index.";
  // Codex also reads Claude's index; Claude never reads Codex's.
  index(R"({"name":"lint","version":"1.0"})", ".agents/plugins/marketplace.json");
  EXPECT_EQ(inspect(claude), missing);
  EXPECT_EQ(inspect(codex), "current \"1.0\" Matches published version. Refreshed marketplace.");
  fs::remove_all(checkout / ".agents");
  index(R"({"name":"lint","version":"1.0"})");
  EXPECT_EQ(inspect(codex), "current \"1.0\" Matches published version. Refreshed marketplace.");
  // A file the JSON reader refuses is passed over.
  write(checkout / ".claude-plugin/marketplace.json", R"({"plugins":[{"name":"lint","version":"1.0"})");
  EXPECT_EQ(inspect(claude), missing);

  // The manifest beats the index.
  index(R"({"name":"lint","version":"1.0","source":"./plugins/lint"})");
  write(checkout / "plugins/lint/.claude-plugin/plugin.json", R"({"version":"1.1"})");
  EXPECT_EQ(inspect(claude), "available \"1.1\" 1.0 → 1.1. Refreshed marketplace.");
  // A manifest link out of the plugin folder is passed over.
  write(home / "outside/plugin.json", R"({"version":"9.0"})");
  fs::remove(checkout / "plugins/lint/.claude-plugin/plugin.json");
  fs::create_symlink(home / "outside/plugin.json", checkout / "plugins/lint/plugin.json");
  EXPECT_EQ(inspect(claude), "current \"1.0\" Matches published version. Refreshed marketplace.");

  index(R"({"name":"lint","version":"1.0","source":"./gone"})");
  EXPECT_EQ(inspect(claude), "unknown null The plugin's folder in the marketplace is missing.");
  fs::create_symlink(home / "outside", checkout / "escape");
  index(R"({"name":"lint","version":"1.0","source":"./escape"})");
  EXPECT_EQ(inspect(claude), "unknown null Plugin source escapes its marketplace folder.");
  // A local source without a path: no plugin folder.
  index(R"({"name":"lint","version":"1.0","source":{"source":"local"}})");
  EXPECT_EQ(inspect(claude), "current \"1.0\" Matches published version. Refreshed marketplace.");

  // No marketplace, a relative root, a missing root.
  EXPECT_EQ(json::write(*inspect_update(claude, nullptr, home).find("detail")),
            R"("This agent does not expose a refreshable marketplace source. Manage updates in the owning agent.")");
  fs::remove_all(checkout);
  EXPECT_EQ(inspect(claude), "unknown null The marketplace folder is missing.");
  const json::Value full = unknown_update(claude, "x");
  EXPECT_EQ(json::write(full), R"({"agent":"claude","detail":"x","id":"Claude:lint@tools:user",)"
                               R"("installedVersion":"1.0","latestVersion":null,"selector":"lint@tools","status":"unknown"})");
}

TEST_F(UpdateInspection, EqualVersionsCompareTheInstalledFiles) {
  index(R"({"name":"lint","version":"1.0","source":"./plugins/lint"})");
  write(checkout / "plugins/lint/SKILL.md", kSkill);
  Plugin p = row("1.0");
  // No installed folder, or the installed copy is the marketplace's own.
  EXPECT_EQ(inspect(p), "current \"1.0\" Matches published version. Refreshed marketplace.");
  p.local_path = (checkout / "plugins/lint").string();
  EXPECT_EQ(inspect(p), "current \"1.0\" Matches published version. Refreshed marketplace.");
  EXPECT_EQ(separate_installed_folder(checkout / "plugins/./lint", checkout / "plugins/lint"), std::nullopt);

  const fs::path installed = home / ".claude/plugins/cache/lint";
  write(installed / "SKILL.md", kSkill);
  p.local_path = installed.string();
  EXPECT_EQ(inspect(p), "current \"1.0\" Matches published version. Refreshed marketplace.");
  write(installed / "SKILL.md", kSkill + "changed");
  EXPECT_EQ(inspect(p),
            "unknown \"1.0\" Version matches, but package files differ. Review in the owning agent; the publisher may "
            "not have bumped its version.");
  write(installed / "SKILL.md", kSkill);
  for (int i = 0; i < 20'001; ++i) std::ofstream(installed / ("f" + std::to_string(i)));
  EXPECT_EQ(inspect(p),
            "unknown \"1.0\" Version matches, but the package files could not be compared completely. Review in the "
            "owning agent.");
}

}  // namespace
}  // namespace zevaved_host::plugins
