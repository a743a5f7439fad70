// Plugin previews read from folders: documents, components, limits, links,
// skipped folders, installed plugins, included skills and overlaps.
#include "ruroz_skill_core/plugin_preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "qtest_main.h"
#include "test_files.h"

using ruroz::PluginDocument;
using ruroz::PluginPreview;
using ruroz_test::put;
namespace fs = std::filesystem;

namespace {

std::string skillText(const std::string& name, const std::string& description = "d") {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n";
}

std::vector<std::string> titles(const PluginPreview& p) {
  std::vector<std::string> out;
  for (const auto& d : p.documents) out.push_back(d.title);
  return out;
}

PluginPreview preview(const fs::path& folder) {
  auto p = PluginPreview::read(folder);
  if (!p) qFatal("preview failed: %s", p.error().message.c_str());
  return std::move(*p);
}

}  // namespace

class PluginPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void documentsAndComponents() {
    QTemporaryDir dir;
    const fs::path base = fs::canonical(dir.path().toStdString());
    const fs::path plugin = base / "plugin";
    put(plugin / "skills/a/SKILL.md", skillText("a"));
    put(plugin / "skills/b/README.md", "# b");
    put(plugin / "docs/Readme.MD", "docs");
    put(plugin / "skills/c/notes.md", "not a document");
    put(plugin / "skills/d/README.md", "\xFF\xFE not UTF-8");
    put(plugin / "hooks/hooks.json", "{}");
    put(plugin / "hooks.json", "{}");
    put(plugin / ".mcp.json", R"({"servers":{}})");
    put(plugin / ".claude-plugin/plugin.json", R"({"name":"p"})");
    for (const char* hidden : {"node_modules/x/SKILL.md", "vendor/SKILL.md", ".github/SKILL.md", ".git/SKILL.md",
                               "skills/e/.git/SKILL.md", "skills/e/.hidden.md", "skills/f/node_modules/README.md"})
      put(plugin / hidden, skillText("hidden"));
    fs::create_symlink(plugin, base / "linked");

    // Read through a link: the documents live at the resolved place.
    const auto p = preview(base / "linked");
    QCOMPARE(titles(p), (std::vector<std::string>{"docs/Readme.MD", "skills/a/SKILL.md", "skills/b/README.md",
                                                  ".claude-plugin/plugin.json", ".mcp.json", "hooks/hooks.json"}));
    QCOMPARE(p.documents[1].file, plugin / "skills/a/SKILL.md");
    QCOMPARE(p.documents[1].text, skillText("a"));
    QCOMPARE(p.documents[4].file, plugin / ".mcp.json");
    QCOMPARE(p.documents[4].id(), (plugin / ".mcp.json").string());
    QCOMPARE(p.components, (std::vector<std::string>{"Skills", "Hooks", "MCP servers"}));

    put(plugin / "agents/x.md", "");
    put(plugin / ".lsp.json", "{}");
    put(plugin / "scripts", "");
    QCOMPARE(preview(plugin).components,
             (std::vector<std::string>{"Skills", "Hooks", "MCP servers", "Scripts", "Subagents", "Language servers"}));
    const auto missing = preview(base / "missing");
    QVERIFY(missing.documents.empty() && missing.components.empty());
  }

  void sizeLimit() {
    struct Case {
      const char* file;
      std::size_t size;
      bool read;
    };
    const Case cases[] = {
        {"skills/a/SKILL.md", 300'000, true},
        {"skills/a/SKILL.md", 300'001, false},
        {".mcp.json", 300'000, true},
        {".mcp.json", 300'001, false},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path plugin = dir.path().toStdString();
      put(plugin / c.file, std::string(c.size, 'x'));
      const auto p = preview(plugin);
      QVERIFY2(p.documents.size() == (c.read ? 1u : 0u), c.file);
      if (c.read) QCOMPARE(p.documents[0].text.size(), c.size);
    }
  }

  void documentLimit() {
    // Each folder is walked in name order, so which 30 are kept is stable.
    for (int count : {30, 31}) {
      QTemporaryDir dir;
      const fs::path plugin = dir.path().toStdString();
      for (int i = count - 1; i >= 0; --i)
        put(plugin / "skills" / QString::asprintf("s%02d", i).toStdString() / "SKILL.md", "x");
      put(plugin / ".mcp.json", "{}");
      const auto t = titles(preview(plugin));
      QCOMPARE(t.size(), 31u);
      QCOMPARE(t[0], std::string("skills/s00/SKILL.md"));
      QCOMPARE(t[29], std::string("skills/s29/SKILL.md"));
      QCOMPARE(t[30], std::string(".mcp.json"));
    }
    // A document over the size limit is never collected, so it takes no place.
    QTemporaryDir dir;
    const fs::path plugin = dir.path().toStdString();
    put(plugin / "a/SKILL.md", std::string(300'001, 'x'));
    for (int i = 0; i < 30; ++i) put(plugin / "b" / std::to_string(i) / "README.md", "x");
    QCOMPARE(preview(plugin).documents.size(), 30u);
  }

  void entryLimit() {
    // "a", its files, then "readme.md": the document is the 2,000th entry
    // looked at with 1,998 files, the 2,001st with 1,999. Hidden entries
    // are no part of the walk and do not count.
    for (int files : {1998, 1999}) {
      QTemporaryDir dir;
      const fs::path plugin = dir.path().toStdString();
      fs::create_directories(plugin / "a");
      for (int i = 0; i < files; ++i) std::ofstream(plugin / "a" / std::to_string(i));
      for (int i = 0; i < 5; ++i) put(plugin / ".cache" / std::to_string(i), "");
      put(plugin / "readme.md", "r");
      QCOMPARE(preview(plugin).documents.size(), files == 1998 ? 1u : 0u);
    }
  }

  void links() {
    QTemporaryDir dir;
    const fs::path base = fs::canonical(dir.path().toStdString());
    const fs::path plugin = base / "plugin";
    put(plugin / "skills/real/SKILL.md", skillText("real"));
    put(plugin / "config/mcp.json", R"({"inside":true})");
    put(base / "outside/plugin.json", R"({"outside":true})");
    put(base / "outside/skills/x/SKILL.md", skillText("x"));
    fs::create_directories(plugin / "skills/linked-file");
    fs::create_symlink("../real/SKILL.md", plugin / "skills/linked-file/SKILL.md");
    fs::create_symlink(base / "outside/skills", plugin / "skills/linked-folder");
    fs::create_symlink("config/mcp.json", plugin / ".mcp.json");
    fs::create_directories(plugin / ".claude-plugin");
    fs::create_symlink(base / "outside/plugin.json", plugin / ".claude-plugin/plugin.json");
    fs::create_symlink(base / "outside", plugin / ".codex-plugin");

    const auto p = preview(plugin);
    QCOMPARE(titles(p), (std::vector<std::string>{"skills/real/SKILL.md", ".mcp.json"}));
    QCOMPARE(p.documents[1].file, plugin / ".mcp.json");
    QCOMPARE(p.documents[1].text, std::string(R"({"inside":true})"));
  }

  void unreadableFolderIsPassedOver() {
    if (::geteuid() == 0) QSKIP("root reads every folder");
    QTemporaryDir dir;
    const fs::path plugin = dir.path().toStdString();
    put(plugin / "a/SKILL.md", "a");
    put(plugin / "b/SKILL.md", "b");
    ::chmod((plugin / "a").c_str(), 0);
    auto p = PluginPreview::read(plugin);
    ::chmod((plugin / "a").c_str(), 0755);
    QVERIFY(p);
    QCOMPARE(titles(*p), std::vector<std::string>{"b/SKILL.md"});
  }

  void installedPlugins() {
    QTemporaryDir dir;
    const fs::path home = fs::canonical(dir.path().toStdString());
    put(home / ".codex/plugins/cache/tools/lint/1.0/README.md", "cached");
    put(home / "local/README.md", "local");
    ruroz::AgentPlugin codex;
    codex.agent = ruroz::AgentTool::codex;
    codex.selector = "lint@tools";
    codex.version = "1.0";
    codex.installed = true;
    codex.localPath = (home / "local").string();
    struct Case {
      const char* name;
      ruroz::AgentPlugin plugin;
      std::optional<std::string> text;
    };
    auto with = [&](auto change) {
      auto p = codex;
      change(p);
      return p;
    };
    const Case cases[] = {
        {"codex cache", codex, "cached"},
        {"missing version falls back", with([](auto& p) { p.version = "2.0"; }), "local"},
        {"not installed", with([](auto& p) { p.installed = false; }), "local"},
        {"claude", with([](auto& p) { p.agent = ruroz::AgentTool::claude; }), "local"},
        {"relative local path", with([](auto& p) {
           p.installed = false;
           p.localPath = "local";
         }),
         std::nullopt},
        {"empty local path", with([](auto& p) {
           p.installed = false;
           p.localPath.clear();
         }),
         std::nullopt},
    };
    for (const auto& c : cases) {
      auto p = PluginPreview::read(c.plugin, home);
      QVERIFY2(p, c.name);
      QVERIFY2(p->documents.size() == (c.text ? 1u : 0u), c.name);
      if (c.text) QVERIFY2(p->documents[0].text == *c.text, c.name);
    }
  }

  void includedSkills() {
    PluginPreview p;
    auto doc = [](const char* file, std::string text) { return PluginDocument{file, std::move(text), file}; };
    p.documents = {doc("/p/skills/lint/SKILL.md", skillText("lint", "Lints")),
                   doc("/p/skills/nodesc/SKILL.md", "---\nname: nodesc\n---\n"),
                   doc("/p/skills/empty/SKILL.md", "---\nname: \"\"\ndescription: d\n---\n"),
                   doc("/p/skills/fmt/skill.MD", skillText("fmt", "Formats")),
                   doc("/p/skills/readme/README.md", skillText("readme")),
                   doc("/p/SKILL.md.bak", skillText("bak"))};
    const auto included = p.includedSkills();
    QCOMPARE(included.size(), 2u);
    QCOMPARE(included[0].name, std::string("lint"));
    QCOMPARE(included[0].summary, std::string("Lints"));
    QCOMPARE(included[0].document, p.documents[0]);
    QCOMPARE(included[1].id(), std::string("/p/skills/fmt/skill.MD"));
  }

  void overlaps() {
    QTemporaryDir dir;
    const fs::path home = fs::canonical(dir.path().toStdString());
    const fs::path shared = home / "real-shared";
    fs::create_directories(home / ".agents");
    fs::create_symlink(shared, home / ".agents/skills");
    const std::string lint = skillText("lint", "Caf\u00E9");
    put(shared / "lint/SKILL.md", lint);
    put(shared / "LINT2/SKILL.md", skillText("lint", "Cafe\u0301"));  // canonically equivalent
    put(shared / "lint3/SKILL.md", lint + "changed");
    put(shared / "managed/SKILL.md", lint);
    put(home / ".claude/skills/lint/SKILL.md", lint);

    auto local = [&](const fs::path& file, const char* name, bool managed = false) {
      ruroz::Skill s;
      s.file = file;
      s.name = name;
      s.managed = managed;
      return s;
    };
    const std::vector<ruroz::Skill> skills{
        local(home / ".agents/skills/lint/SKILL.md", "lint"),
        local(home / ".claude/skills/lint/SKILL.md", "lint"),
        local(shared / "managed/SKILL.md", "lint", true),
        local(shared / "LINT2/SKILL.md", "LINT"),
        local(shared / "lint3/SKILL.md", "Lint"),
        local(shared / "gone/SKILL.md", "lint"),
        local(shared / "other/SKILL.md", "other"),
    };
    PluginPreview p;
    p.documents = {{"/p/skills/lint/SKILL.md", lint, "skills/lint/SKILL.md"},
                   {"/p/skills/x/SKILL.md", skillText("x"), "skills/x/SKILL.md"}};
    const auto found = p.overlaps(skills, home / ".agents/skills");
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& o : found)
      got.emplace_back(o.local.file.lexically_relative(home).string(), o.identicalInstructions);
    QCOMPARE(got, (std::vector<std::pair<std::string, bool>>{{".agents/skills/lint/SKILL.md", true},
                                                             {"real-shared/LINT2/SKILL.md", true},
                                                             {"real-shared/lint3/SKILL.md", false},
                                                             {"real-shared/gone/SKILL.md", false}}));
    QCOMPARE(found[0].id(), std::string("/p/skills/lint/SKILL.md") + (home / ".agents/skills/lint/SKILL.md").string());
  }
};

RUROZ_TEST(PluginPreviewTest)
#include "plugin_preview_test.moc"
